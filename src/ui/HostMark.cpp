/*
 * Paints a code host's symbol in one colour, as a square of the given size. The symbol's name is
 * looked up at each paint, so a new host or colour needs only a repaint.
 */
#include "ui/HostMark.h"

#include "ui/Symbol.h"

#include <QPainter>

HostMark::HostMark(CodeHost host, double size, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
    , m_size(size)
    , m_color(color)
{
    // Fixed both ways, so layouts keep to sizeHint() and do not stretch the mark.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("GitHub"));
    setAccessibleName(QStringLiteral("GitHub"));
}

void HostMark::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void HostMark::setHost(CodeHost host)
{
    if (m_host == host)
        return;
    m_host = host;
    update();
}

QSize HostMark::sizeHint() const
{
    const int side = qRound(m_size);
    // Rounded to whole pixels: a size of 12.5 gives a side of 13.
    return QSize(side, side);
}

QString HostMark::symbolName(CodeHost host)
{
    switch (host) {
    case CodeHost::github:
        break;
    }
    // The mark, and the code glyph should the mark ever be missing.
    return Symbol::isAvailable(QStringLiteral("github.mark"))
        ? QStringLiteral("github.mark")
        : QStringLiteral("chevron.left.forwardslash.chevron.right");
}

void HostMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Symbol::paint(painter, QRectF(rect()), symbolName(m_host), m_color);
}
