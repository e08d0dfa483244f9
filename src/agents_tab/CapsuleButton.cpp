/*
 * Draws a text button whose look and response both depend on an active flag. The base button takes
 * the fills and one action, set in the constructor; that action checks the flag on each click
 * before running the caller's function. setActive() therefore only flips the flag and recolours.
 */
#include "agents_tab/CapsuleButton.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

CapsuleButton::CapsuleButton(const QString& title, Style style, std::function<void()> action, QWidget* parent)
    : PlainButton(parent)
    , m_style(style)
    , m_run(std::move(action))
{
    setObjectName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setHoverFill(SystemColor::white(fillOpacity(style, false)), SystemColor::white(fillOpacity(style, true)));
    auto* row = Stack::h(this, 0);
    Stack::pad(row, 12, 6, 12, 6);
    m_text = new Text(title, this);
    m_text->setFont(Fonts::system(11, Fonts::Weight::semibold));
    m_text->setColor(style == Style::primary ? Qt::black : Qt::white);
    m_text->setFixedToNaturalSize(true);
    row->addWidget(m_text);
    // An empty function is accepted: the click then does nothing.
    setAction([this] {
        if (m_active && m_run)
            m_run();
    });
}

QString CapsuleButton::title() const
{
    return m_text->text();
}

double CapsuleButton::fillOpacity(Style style, bool hovering)
{
    if (style == Style::primary)
        return hovering ? 1.0 : 0.92;
    return hovering ? 0.18 : 0.1;
}

void CapsuleButton::setActive(bool on)
{
    if (on == m_active)
        return;
    m_active = on;
    // Faded through its colours: an opacity effect here would sit inside the
    // notch's own fades, and nested effects cannot paint.
    const double alpha = on ? 1.0 : 0.4;
    // Both fills are scaled from fillOpacity(), not from the current colour, so repeated switching
    // does not add up. An inactive secondary button gets 0.1 × 0.4 = 0.04, or 0.072 under the
    // pointer.
    setHoverFill(SystemColor::white(fillOpacity(m_style, false) * alpha),
        SystemColor::white(fillOpacity(m_style, true) * alpha));
    QColor text = m_style == Style::primary ? QColor(Qt::black) : QColor(Qt::white);
    text.setAlphaF(float(alpha));
    m_text->setColor(text);
}
