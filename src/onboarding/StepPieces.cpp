/*
 * Builds the small views that steps are put together from, along with a helper that carries the
 * keyboard focus over a rebuild. Texts come from styled() or wrapping(), except for the failure
 * line. Inner layouts are made without a widget and added to an outer one, so the widgets in them
 * are given their parent explicitly. The views keep no settings: ToggleRow reads and writes
 * through its two callbacks, and the others show what they are handed. Several take their title or
 * text as object name, so a lookup by name depends on the wording.
 */
#include "onboarding/StepPieces.h"

#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/ProgressSpinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPalette>

#include <utility>

namespace {

Text* styled(const QString& text, double size, Fonts::Weight weight, const QColor& color, QWidget* parent)
{
    auto* t = new Text(text, parent);
    t->setFont(Fonts::system(size, weight));
    t->setColor(color);
    return t;
}

// Text that wraps onto as many lines as it needs and keeps its whole height.
Text* wrapping(const QString& text, double size, const QColor& color, QWidget* parent)
{
    Text* t = styled(text, size, Fonts::Weight::regular, color, parent);
    t->setLineLimit(0);
    // Minimum makes the height of the wrapped text the least the layout should give, so lines are
    // not squeezed away.
    t->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return t;
}

} // namespace

// Notes the focused control as an index, since the widget itself may be deleted. The index stays
// -1, and restore() does nothing, when the focus is outside the area, on the area itself or on a
// widget that Tab does not reach.
FocusPlace::FocusPlace(QWidget* area)
    : m_area(area)
{
    if (QWidget* focus = QApplication::focusWidget(); focus && area->isAncestorOf(focus))
        m_index = controls().indexOf(focus);
}

// Lists the controls as the child tree is walked, not in tab order, so a saved index fits only if
// the rebuild makes its widgets in the same order. Strong focus counts, as it includes TabFocus;
// click-only focus does not.
QList<QWidget*> FocusPlace::controls() const
{
    QList<QWidget*> out;
    for (QWidget* w : m_area->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus)
            out << w;
    return out;
}

// Counts the controls afresh, as the old ones may be gone. If fewer are left, the last one takes
// the focus: a saved index of 3 with two controls left gives qMin(3, 1), the second control.
void FocusPlace::restore() const
{
    if (m_index < 0)
        return;
    const QList<QWidget*> now = controls();
    if (!now.isEmpty())
        now.at(qMin(m_index, now.size() - 1))->setFocus(Qt::OtherFocusReason);
}

Text* makeFailureLine(const QString& name, QWidget* parent)
{
    auto* line = new Text(QString(), parent);
    line->setObjectName(name);
    line->setFont(Fonts::system(11));
    line->setColor(SystemColor::orange());
    line->setLineLimit(0);
    // An explicit hide outlasts the showing of the parent, so the line takes no room until its
    // user calls setVisible(true).
    line->setVisible(false);
    return line;
}

StepHeader::StepHeader(const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent)
{
    auto* column = Stack::v(this, 4);
    auto* top = Stack::h(nullptr, 8);
    Text* titleText = styled(title, 20, Fonts::Weight::bold, SystemColor::primary(), this);
    titleText->setObjectName(QStringLiteral("heading"));
    titleText->setFixedToNaturalSize(true);
    top->addWidget(titleText, 0, Qt::AlignVCenter);
    m_spinner = new ProgressSpinner(12, this);
    m_spinner->setVisible(false);
    top->addWidget(m_spinner, 0, Qt::AlignVCenter);
    top->addStretch();
    column->addLayout(top);
    column->addWidget(wrapping(detail, 13, SystemColor::secondary(), this));
}

void StepHeader::setChecking(bool checking)
{
    m_spinner->setVisible(checking);
}

// isHidden() tells what setChecking() last set; isVisible() would also be false while the window
// is not on screen.
bool StepHeader::isChecking() const
{
    return !m_spinner->isHidden();
}

StepSection::StepSection(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    auto* column = Stack::v(this, 8);
    column->addWidget(styled(title.toUpper(), 10, Fonts::Weight::semibold, SystemColor::secondary(), this));
    // The title stays outside this layout, so emptying content() for a rebuild leaves the title in
    // place.
    m_content = Stack::v(nullptr, 8);
    column->addLayout(m_content);
}

// Takes over the action, if there is one, so that it is deleted with the row. State and texts are
// fixed here; showing a change takes a new row.
CheckRow::CheckRow(bool ok, const QString& title, const QString& detail, const std::optional<QString>& tag,
    QWidget* action, QWidget* parent)
    : QWidget(parent)
    , m_ok(ok)
{
    setObjectName(title);
    auto* row = Stack::h(this, 10);
    row->addWidget(new SymbolView(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed"), 16,
                       ok ? SystemColor::green() : SystemColor::secondary(), Symbol::Weight::regular, this),
        0, Qt::AlignVCenter);
    auto* lines = Stack::v(nullptr, 1);
    auto* first = Stack::h(nullptr, 6);
    m_title = styled(title, 13, Fonts::Weight::medium, SystemColor::primary(), this);
    m_title->setFixedToNaturalSize(true);
    first->addWidget(m_title, 0, Qt::AlignVCenter);
    if (tag) {
        Text* tagText = styled(*tag, 10, Fonts::Weight::regular, SystemColor::secondary(), this);
        tagText->setObjectName(QStringLiteral("tag"));
        tagText->setFixedToNaturalSize(true);
        first->addWidget(tagText, 0, Qt::AlignVCenter);
    }
    first->addStretch();
    lines->addLayout(first);
    m_detail = styled(detail, 11, Fonts::Weight::regular, SystemColor::secondary(), this);
    m_detail->setLineLimit(1);
    // Ignored keeps a long path from widening the row: the detail gets whatever width is left.
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(m_detail);
    // The stretch gives the spare width to the texts, which pushes the action to the end.
    row->addLayout(lines, 1);
    if (action) {
        action->setParent(this);
        row->addWidget(action, 0, Qt::AlignVCenter);
    }
}

QString CheckRow::title() const
{
    return m_title->text();
}

QString CheckRow::detail() const
{
    return m_detail->text();
}

// The result belongs to the given parent, but the caller still has to put it into a layout.
QWidget* makeFeature(const QString& systemImage, const QString& title, const QString& detail, QWidget* parent)
{
    auto* feature = new QWidget(parent);
    feature->setObjectName(title);
    auto* row = Stack::h(feature, 12);
    auto* symbolColumn = new QWidget(feature);
    // A fixed width, larger than the symbol size of 18, lets the titles of several features start
    // at the same place whatever symbol stands before them.
    symbolColumn->setFixedWidth(26);
    Stack::h(symbolColumn, 0)
        ->addWidget(new SymbolView(systemImage, 18, Palette::blue(), Symbol::Weight::regular, symbolColumn), 0,
            Qt::AlignCenter);
    row->addWidget(symbolColumn, 0, Qt::AlignTop);
    auto* lines = Stack::v(nullptr, 2);
    lines->addWidget(styled(title, 13, Fonts::Weight::semibold, SystemColor::primary(), feature));
    lines->addWidget(wrapping(detail, 12, SystemColor::secondary(), feature));
    row->addLayout(lines, 1);
    return feature;
}

ToggleLabel::ToggleLabel(const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent)
{
    auto* lines = Stack::v(this, 2);
    m_title = styled(title, 13, Fonts::Weight::medium, SystemColor::primary(), this);
    lines->addWidget(m_title);
    m_detail = wrapping(detail, 11, SystemColor::secondary(), this);
    lines->addWidget(m_detail);
}

void ToggleLabel::setDetail(const QString& detail)
{
    m_detail->setText(detail);
}

QString ToggleLabel::title() const
{
    return m_title->text();
}

QString ToggleLabel::detail() const
{
    return m_detail->text();
}

// Both callbacks have to be callable from the start, as construction ends with a read, and what
// they capture has to live as long as the row.
ToggleRow::ToggleRow(const QString& title, std::function<bool()> read, std::function<void(bool)> write, QWidget* parent)
    : QWidget(parent)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    setObjectName(title);
    auto* row = Stack::h(this, 12);
    m_label = new ToggleLabel(title, QString(), this);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
    m_switch = new ToggleSwitch(this);
    m_switch->setAccessibleName(title);
    // Return presses the window's button that goes on.
    m_switch->setFlipsOnReturn(false);
    row->addWidget(m_switch, 0, Qt::AlignTop);
    // The switch shows the setting again after every flip: one the setting
    // refuses (a login item the system would not take) moves back by itself.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        // The write comes before the read. If the user flips to on and the setting stays off,
        // refresh() puts the switch back to off; that does not run this handler again, as
        // setChecked() does not emit clicked().
        m_write(on);
        refresh();
    });
    refresh();
}

void ToggleRow::refresh()
{
    // Keeps toggled() from going out, so that listeners do not take showing the setting for a flip
    // by the user.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(m_read());
}

void ToggleRow::setSwitchEnabled(bool on)
{
    // Has to come before setEnabled(false), because Qt moves the focus of a widget being disabled
    // on to another one. A second disabling finds the focus on the row already and leaves the flag
    // as it is.
    if (!on && m_switch->hasFocus()) {
        m_keyboardWaits = true;
        setFocus(Qt::OtherFocusReason);
    }
    m_switch->setEnabled(on);
    // The first enabling uses up the flag. If the user has moved elsewhere meanwhile, hasFocus()
    // is false and the focus stays where they put it.
    if (on && std::exchange(m_keyboardWaits, false) && hasFocus())
        m_switch->setFocus(Qt::OtherFocusReason);
}

// Acts on release and only inside the row, so a press dragged off it changes nothing.
void ToggleRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The label is part of the control, as with any labelled switch.
    if (event->button() == Qt::LeftButton && m_switch->isEnabled() && rect().contains(event->position().toPoint())) {
        // click() emits clicked(), so a press on the label takes the same path of write and
        // refresh as one on the switch.
        m_switch->click();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Shows a green check without a word until set() is called.
StatusLabel::StatusLabel(QWidget* parent)
    : QWidget(parent)
{
    auto* row = Stack::h(this, 4);
    m_symbol = new SymbolView(
        QStringLiteral("checkmark.circle.fill"), 12, SystemColor::green(), Symbol::Weight::regular, this);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    m_text = styled(QString(), 12, Fonts::Weight::regular, SystemColor::green(), this);
    m_text->setFixedToNaturalSize(true);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusLabel::set(const QString& systemImage, const QString& text, const QColor& color)
{
    setObjectName(text);
    m_symbol->setName(systemImage);
    m_symbol->setColor(color);
    m_text->setText(text);
    m_text->setColor(color);
    // The size policy is fixed, so the layout goes by the size hint, which changes with the text
    // and has to be asked for again.
    updateGeometry();
}

QString StatusLabel::text() const
{
    return m_text->text();
}

StepButton::StepButton(const QString& title, Style style, QWidget* parent)
    : PlainButton(parent, HoverSource::widget)
    , m_style(style)
{
    setObjectName(title);
    setShape(Fill::Shape::rounded);
    setCornerRadius(6);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* l = Stack::h(this, 0);
    Stack::pad(l, 14, 5, 14, 5);
    m_text = styled(title, 13, Fonts::Weight::medium, SystemColor::primary(), this);
    m_text->setFixedToNaturalSize(true);
    l->addWidget(m_text);
    // Comes last because it colours m_text.
    restyle();
}

QString StepButton::text() const
{
    return m_text->text();
}

// The object name changes too, so a lookup by name has to use the current text.
void StepButton::setText(const QString& text)
{
    setObjectName(text);
    m_text->setText(text);
    updateGeometry();
}

// Qt also sends EnabledChange when a parent is disabled or enabled, so the look follows that as
// well.
void StepButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        restyle();
    PlainButton::changeEvent(event);
}

// darker(150) divides the brightness by 1.5 and darker(125) by 1.25, so hovering lightens a
// primary button. While disabled, both styles use one colour for resting and hovering, so the
// pointer changes nothing: the primary fill at 0.35 alpha, or white at 0.06.
void StepButton::restyle()
{
    const bool on = isEnabled();
    if (m_style == Style::primary) {
        QColor fill = Palette::blue().darker(150);
        QColor hover = Palette::blue().darker(125);
        if (!on) {
            fill.setAlphaF(0.35f);
            hover = fill;
        }
        setHoverFill(fill, hover);
    } else {
        setHoverFill(SystemColor::white(on ? 0.12 : 0.06), SystemColor::white(on ? 0.2 : 0.06));
    }
    m_text->setColor(on ? SystemColor::primary() : SystemColor::tertiary());
}
