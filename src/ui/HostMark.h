#pragma once

#include "sessions/CodeHost.h"

#include <QColor>
#include <QWidget>

// The mark of a code host, `size` points square, drawn in the foreground
// colour it is given (the colour of its surroundings).
class HostMark final : public QWidget
{
    Q_OBJECT
public:
    HostMark(CodeHost host, double size, QColor color = Qt::white, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setHost(CodeHost host);
    QSize sizeHint() const override;

    static QString symbolName(CodeHost host);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CodeHost m_host;
    double m_size;
    QColor m_color;
};
