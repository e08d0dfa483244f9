/*
 * Draws a rounded square badge with a symbol for an agent tool, as a widget or directly through a
 * painter. The widget keeps the tool and size and hands them to the static paint function, so both
 * ways give the same picture. The tooltip follows the tool.
 */
#include "ui/ToolBadge.h"

#include "ui/Symbol.h"

#include <QLinearGradient>
#include <QPainter>

ToolBadge::ToolBadge(AgentSession::Tool tool, double size, QWidget* parent)
    : QWidget(parent)
    , m_tool(tool)
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(helpText(tool));
}

void ToolBadge::setTool(AgentSession::Tool tool)
{
    if (tool == m_tool)
        return;
    m_tool = tool;
    // The tooltip is stored text, so it has to be set again with every change of tool.
    setToolTip(helpText(tool));
    update();
}

QSize ToolBadge::sizeHint() const
{
    const int side = qRound(m_size);
    return QSize(side, side);
}

QString ToolBadge::helpText(AgentSession::Tool tool)
{
    return AgentSession::toolText(tool);
}

void ToolBadge::paint(QPainter& painter, const QRectF& rect, AgentSession::Tool tool)
{
    const double side = qMin(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // Radius and symbol scale with the side, so the badge keeps its proportions at any size: a
    // side of 20 gives a radius of 5.6.
    const double radius = 0.28 * side;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    double symbolSide = 0;
    QString symbol;
    QColor symbolColor;
    // Every tool other than claude takes the second branch, so a newly added one would get the
    // grey gradient and the code symbol.
    if (tool == AgentSession::Tool::claude) {
        painter.setBrush(QColor::fromRgbF(0.85f, 0.47f, 0.34f));
        symbol = QStringLiteral("asterisk");
        symbolSide = 0.58 * side;
        symbolColor = Qt::white;
    } else {
        QLinearGradient g(square.topLeft(), square.bottomLeft());
        g.setColorAt(0, QColor::fromRgbF(0.95f, 0.95f, 0.95f));
        g.setColorAt(1, QColor::fromRgbF(0.75f, 0.75f, 0.75f));
        painter.setBrush(g);
        symbol = QStringLiteral("chevron.left.forwardslash.chevron.right");
        symbolSide = 0.42 * side;
        symbolColor = Qt::black;
    }
    painter.drawRoundedRect(square, radius, radius);
    // Centres the symbol before it is enlarged by a tenth on each side. At a side of 20 the
    // asterisk's box is 0.58 * 20 = 11.6 and grows to 13.92, still inside the badge.
    const QRectF symbolRect(
        square.center().x() - symbolSide / 2, square.center().y() - symbolSide / 2, symbolSide, symbolSide);
    // The icons leave a margin inside their box; a slightly larger box matches the glyph's size.
    Symbol::paint(painter,
        symbolRect.adjusted(-symbolSide * 0.1, -symbolSide * 0.1, symbolSide * 0.1, symbolSide * 0.1), symbol,
        symbolColor, Symbol::Weight::bold);
    painter.restore();
}

void ToolBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_tool);
}
