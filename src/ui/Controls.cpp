#include "ui/Controls.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QEvent>
#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    return {26, 15};
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor on = Palette::blue();
    QColor off = SystemColor::white(0.16);
    if (!isEnabled()) {
        on.setAlphaF(0.4);
        off.setAlphaF(0.08);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 3;
    const double x = isChecked() ? track.right() - 1.5 - d : track.left() + 1.5;
    p.setBrush(SystemColor::white(isEnabled() ? 1.0 : 0.6));
    p.drawEllipse(QRectF(x, track.top() + 1.5, d, d));
}

LinkButton::LinkButton(const QString& text, QWidget* parent)
    : PlainButton(parent, HoverSource::widget)
{
    setObjectName(text);
    setShape(Fill::Shape::rectangle);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* l = Stack::h(this, 0);
    m_text = new Text(text, this);
    m_text->setFont(Fonts::system(10));
    m_text->setColor(Palette::blue());
    m_text->setFixedToNaturalSize(true);
    l->addWidget(m_text);
}

QString LinkButton::text() const
{
    return m_text->text();
}

void LinkButton::setText(const QString& text)
{
    setObjectName(text);
    m_text->setText(text);
}

void LinkButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        m_text->setColor(isEnabled() ? Palette::blue() : SystemColor::tertiary());
    PlainButton::changeEvent(event);
}

Text* SmallButton::styleButton(PlainButton* button, const QString& text)
{
    button->setShape(Fill::Shape::rounded);
    button->setCornerRadius(4);
    button->setHoverFill(SystemColor::white(0.14), SystemColor::white(0.22));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* l = Stack::h(button, 0);
    Stack::pad(l, 8, 2, 8, 2);
    auto* title = new Text(text, button);
    title->setFont(Fonts::system(11));
    title->setColor(SystemColor::primary());
    title->setFixedToNaturalSize(true);
    l->addWidget(title);
    return title;
}

SmallButton::SmallButton(const QString& text, QWidget* parent)
    : PlainButton(parent, HoverSource::widget)
{
    setObjectName(text);
    m_text = styleButton(this, text);
}

QString SmallButton::text() const
{
    return m_text->text();
}

void applyWindowLook(QWidget* window)
{
    window->setAutoFillBackground(true);
    QPalette p = window->palette();
    p.setColor(QPalette::Window, SystemColor::windowBackground());
    p.setColor(QPalette::WindowText, SystemColor::primary());
    p.setColor(QPalette::Base, QColor(22, 22, 24));
    p.setColor(QPalette::Text, SystemColor::primary());
    p.setColor(QPalette::PlaceholderText, SystemColor::tertiary());
    p.setColor(QPalette::Button, QColor(58, 58, 62));
    p.setColor(QPalette::ButtonText, SystemColor::primary());
    p.setColor(QPalette::Highlight, Palette::blue().darker(150));
    p.setColor(QPalette::HighlightedText, SystemColor::primary());
    window->setPalette(p);
}
