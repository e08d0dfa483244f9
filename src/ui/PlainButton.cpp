/*
 * Turns mouse and keyboard events into one click path, and hover changes into a fill colour and a
 * signal. A left press arms the button; its release inside the button, or an activation key while
 * it is enabled, ends in click(), which runs the action and then emits clicked(). Hover comes from
 * the one source picked at construction, and both sources meet in setHovering().
 */
#include "ui/PlainButton.h"

#include "ui/FocusRing.h"
#include "ui/HoverRegistry.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

PlainButton::PlainButton(QWidget* parent, HoverSource source)
    : Fill(Shape::capsule, Qt::transparent, parent)
    , m_source(source)
{
    setCursor(Qt::ArrowCursor);
    if (m_source == HoverSource::registry)
        trackHover(this, [this](bool on) { setHovering(on); });
    // Tab only: a click leaves the keyboard where it was (a text being typed).
    setFocusPolicy(Qt::TabFocus);
}

void PlainButton::paintEvent(QPaintEvent* event)
{
    Fill::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(FocusRing::color(), FocusRing::width));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so moving the path in by half the pen's width keeps the whole ring
    // inside the widget, where it is not clipped.
    const double inset = FocusRing::width / 2.0;
    painter.drawPath(outline(QRectF(rect()).adjusted(inset, inset, -inset, -inset)));
    // On a light fill the ring would hardly show inside: a dark line parts them.
    if (color().alpha() > 128 && color().lightnessF() > 0.6) {
        painter.setPen(QPen(Qt::black, 1));
        // Centred half a pixel past the ring's inner edge, the 1-pixel line touches the ring
        // without covering it.
        const double inner = FocusRing::width + 0.5;
        painter.drawPath(outline(QRectF(rect()).adjusted(inner, inner, -inner, -inner)));
    }
}

void PlainButton::keyPressEvent(QKeyEvent* event)
{
    if (FocusRing::isActivation(event) && isEnabled()) {
        event->accept();
        click();
        return;
    }
    Fill::keyPressEvent(event);
}

void PlainButton::setHoverFill(const QColor& normal, const QColor& hovered)
{
    // Applied at once for the current hover state, so new colours show under a resting pointer
    // without another enter event.
    m_normalFill = normal;
    m_hoverFill = hovered;
    setColor(m_hovering ? m_hoverFill : m_normalFill);
}

void PlainButton::click()
{
    if (m_action)
        m_action();
    Q_EMIT clicked();
}

void PlainButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    Fill::mousePressEvent(event);
}

void PlainButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        // Disarmed whether or not the release lands inside: letting go outside cancels the click.
        m_pressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint()))
            click();
        return;
    }
    Fill::mouseReleaseEvent(event);
}

void PlainButton::enterEvent(QEnterEvent* event)
{
    if (m_source == HoverSource::widget)
        setHovering(true);
    Fill::enterEvent(event);
}

void PlainButton::leaveEvent(QEvent* event)
{
    if (m_source == HoverSource::widget)
        setHovering(false);
    Fill::leaveEvent(event);
}

void PlainButton::setHovering(bool on)
{
    if (on == m_hovering)
        return;
    m_hovering = on;
    // Two transparent colours mean no hover fill was set, so a colour given through setColor()
    // survives hovering; the signal is still sent.
    if (m_normalFill != m_hoverFill || m_normalFill.alpha() != 0)
        setColor(on ? m_hoverFill : m_normalFill);
    Q_EMIT hoveringChanged(on);
}
