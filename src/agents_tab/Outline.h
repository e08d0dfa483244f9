#pragma once

#include <QColor>
#include <QWidget>

// A rounded rectangle (or capsule) drawn as a 1-point line inside the widget's
// bounds, over an optional fill: the frames of the cards, the terminal screen
// and the outlined buttons. Padding is the layout's margins.
class Outline : public QWidget
{
    Q_OBJECT
public:
    // A negative radius draws a capsule.
    Outline(double radius, QColor stroke, QColor fill = Qt::transparent, QWidget* parent = nullptr);

    QColor stroke() const { return m_stroke; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    QColor m_stroke;
    QColor m_fill;
};
