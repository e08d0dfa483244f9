#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

// A shape filled with a colour behind the widget's own children: capsules,
// rounded rectangles and circles. Padding is the layout's margins.
class Fill : public QWidget
{
    Q_OBJECT
public:
    enum class Shape { rectangle, rounded, capsule, circle };

    explicit Fill(Shape shape = Shape::capsule, QColor color = Qt::transparent, QWidget* parent = nullptr);

    Shape shape() const { return m_shape; }
    void setShape(Shape shape);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    void setCornerRadius(double radius); // for `rounded`

protected:
    void paintEvent(QPaintEvent* event) override;
    // The outline of the shape in `r` (the widget's rectangle, or one inside it).
    QPainterPath outline(const QRectF& r) const;

private:
    Shape m_shape;
    QColor m_color;
    double m_radius = 0;
};
