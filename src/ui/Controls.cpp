#include "ui/Controls.h"

#include "platform/Words.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>

namespace {

// Between the switch's track and its edge, where the focus ring goes.
constexpr int kRingRoom = 3;

// The most of a text a tooltip shows.
constexpr qsizetype kTipCharacters = 1000;
constexpr qsizetype kTipLines = 24;

// Qt shows a tooltip that looks like HTML as HTML, and its <img> tags read
// local files on the main thread (a FIFO blocks it, /dev/zero fills memory).
// Tooltips carry other people's text (pull-request titles, session names,
// review findings), so every one is shown as the characters it holds.
class PlainToolTips : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        auto* help = static_cast<QHelpEvent*>(event);
        int duration = widget->toolTipDuration();
        QString tip = widget->toolTip();
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            const QAction* action = menu->toolTipsVisible() ? menu->actionAt(help->pos()) : nullptr;
            if (!action)
                return false;
            tip = action->toolTip();
            duration = -1;
            // An action without a tooltip of its own reports its title, which a menu never shows as one.
            QAction untitled;
            untitled.setText(action->text());
            if (Qt::mightBeRichText(tip) && tip == untitled.toolTip()) {
                QToolTip::hideText();
                event->accept();
                return true;
            }
        }
        // A tooltip holding a whole pasted log would take seconds to lay out.
        const QString cut = Words::shortened(tip, kTipCharacters, kTipLines);
        if (cut == tip && !Qt::mightBeRichText(tip))
            return false;
        // Escaped, and laid out as a plain tooltip is: its own line breaks only.
        const QString shown
            = QStringLiteral("<p style=\"white-space:pre\">") + cut.toHtmlEscaped() + QStringLiteral("</p>");
        QToolTip::showText(help->globalPos(), shown, widget, QRect(), duration);
        event->accept();
        return true;
    }
};

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

QSize ToggleSwitch::sizeHint() const
{
    // Room around the track for the focus ring.
    return {26 + 2 * kRingRoom, 15 + 2 * kRingRoom};
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event)
{
    // Space is the button's own (pressed, then clicked on release).
    if (FocusRing::isActivation(event) && event->key() != Qt::Key_Space) {
        if (!m_flipsOnReturn) {
            event->ignore();
            return;
        }
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(kRingRoom, kRingRoom, -kRingRoom, -kRingRoom);
    if (hasFocus()) {
        p.setPen(QPen(FocusRing::color(), FocusRing::width));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    const QRectF track = outer.adjusted(0.5, 0.5, -0.5, -0.5);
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

QPalette darkPalette(QPalette p)
{
    p.setColor(QPalette::Window, SystemColor::windowBackground());
    p.setColor(QPalette::WindowText, SystemColor::primary());
    p.setColor(QPalette::Base, QColor(22, 22, 24));
    p.setColor(QPalette::Text, SystemColor::primary());
    p.setColor(QPalette::PlaceholderText, SystemColor::tertiary());
    p.setColor(QPalette::Button, QColor(58, 58, 62));
    p.setColor(QPalette::ButtonText, SystemColor::primary());
    p.setColor(QPalette::Highlight, Palette::blue().darker(150));
    p.setColor(QPalette::HighlightedText, SystemColor::primary());
    p.setColor(QPalette::ToolTipBase, QColor(44, 44, 48));
    p.setColor(QPalette::ToolTipText, SystemColor::primary());
    p.setColor(QPalette::AlternateBase, QColor(36, 36, 40));
    p.setColor(QPalette::Link, Palette::blue());
    // The style draws sunken lines and frames from these: left light, they are
    // white strokes on the dark windows.
    p.setColor(QPalette::Light, QColor(72, 72, 78));
    p.setColor(QPalette::Midlight, QColor(58, 58, 62));
    p.setColor(QPalette::Mid, QColor(48, 48, 52));
    p.setColor(QPalette::Dark, QColor(16, 16, 18));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, SystemColor::tertiary());
    return p;
}

QString choiceStyleSheet()
{
    // Chosen: a white fill with black text or tick (16:1 on the background);
    // focus: the blue ring (4.6:1); an open box's edge: white at 60 % (6.8:1).
    // The colours of the text are named here: a style sheet sets aside the
    // window's palette for the widget it is set on.
    const QString ring = FocusRing::color().name();
    return QStringLiteral("QCheckBox { color: white; spacing: 6px; }"
                          "QCheckBox:disabled { color: rgba(235, 235, 245, 0.6); }"
                          "QCheckBox::indicator { width: 14px; height: 14px; border-radius: 3px;"
                          " border: 1px solid rgba(255, 255, 255, 0.6); background: transparent; }"
                          "QCheckBox::indicator:checked { background: white; border: 1px solid white;"
                          " image: url(:/symbols/checkbox-mark.svg); }"
                          "QCheckBox::indicator:disabled { border: 1px solid rgba(255, 255, 255, 0.3); }"
                          "QCheckBox::indicator:focus { border: 2px solid %1; }"
                          "QToolButton { background: transparent; color: white; padding: 3px 10px;"
                          " border: 1px solid rgba(255, 255, 255, 0.4); border-radius: 4px; }"
                          "QToolButton:checked { background: white; color: black; border: 1px solid white; }"
                          "QToolButton:focus { border: 2px solid %1; padding: 2px 9px; }")
        .arg(ring);
}

void applyChoiceLook(QWidget* choice)
{
    choice->setStyleSheet(choiceStyleSheet());
}

void applyScrollBarLook(QWidget* root)
{
    static const QString sheet = QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px; }"
        "QScrollBar::handle { background: rgba(255, 255, 255, 0.32); border-radius: 3px; }"
        "QScrollBar::handle:hover { background: rgba(255, 255, 255, 0.5); }"
        "QScrollBar::handle:vertical { min-height: 24px; margin: 2px; }"
        "QScrollBar::handle:horizontal { min-width: 24px; margin: 2px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
    for (QScrollBar* bar : root->findChildren<QScrollBar*>())
        bar->setStyleSheet(sheet);
}

void applyWindowLook(QWidget* window)
{
    window->setAutoFillBackground(true);
    window->setPalette(darkPalette(window->palette()));
}

void applyApplicationLook(QObject& application)
{
    // Menus and tooltips are windows of their own, made by Qt: they would take
    // its light defaults over the dark notch and windows.
    QPalette menus = darkPalette(QApplication::palette("QMenu"));
    // An entry that cannot be chosen reads dimmer than any enabled text (under
    // 4.5:1) and stays legible (3.9:1 on the menu), with no etched copy beside it.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        menus.setColor(QPalette::Disabled, role, QColor(118, 118, 124));
    menus.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    QApplication::setPalette(menus, "QMenu");
    QToolTip::setPalette(darkPalette(QToolTip::palette()));
    const QString filterName = QStringLiteral("plainToolTips");
    if (!application.findChild<QObject*>(filterName, Qt::FindDirectChildrenOnly)) {
        auto* filter = new PlainToolTips(&application);
        filter->setObjectName(filterName);
        application.installEventFilter(filter);
    }
}
