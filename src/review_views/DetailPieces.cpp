/*
 * Builds the small widgets of the detail pane from plain values handed to their constructors.
 * CheckChip derives its symbol, colour, tooltip and click from the check through its static
 * helpers, so the same rules can be asked without making a widget. Section adopts a content widget
 * made elsewhere, while ActionButton and CheckChip lay out a symbol and a label inside a
 * PlainButton and give it the click action.
 */
#include "review_views/DetailPieces.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/TabPieces.h"
#include "ui/Text.h"

namespace DetailPane {

Section::Section(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_content(content)
{
    auto* row = Stack::h(this, 10);
    auto* label = Text::label(shownTitle(title), 9, Fonts::Weight::semibold, SystemColor::tertiary(), this);
    label->setObjectName(QStringLiteral("sectionTitle"));
    label->setFixedWidth(52);
    // The title sits on the first line of the content, whose font is larger.
    auto* column = Stack::v(nullptr, 0);
    column->addSpacing(2);
    column->addWidget(label);
    column->addStretch(1);
    row->addLayout(column);
    // The content may arrive without a parent, as the views made in PRDetailView::buildSections()
    // do; from here the section owns it and deletes it with itself.
    content->setParent(this);
    content->setFont(Fonts::system(10.5));
    // Stretched over the rest of the row, leading-aligned, whatever it asks for.
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    row->addWidget(content, 1);
}

QString CheckChip::symbol(Check::State state)
{
    switch (state) {
    case Check::State::passed:
        return QStringLiteral("checkmark");
    case Check::State::failed:
        return QStringLiteral("xmark");
    case Check::State::running:
        return QStringLiteral("circle.dotted");
    case Check::State::skipped:
        // Skipped leaves the switch and shares the minus sign below with any value outside the
        // enum, so the function has a result on every path.
        break;
    }
    return QStringLiteral("minus");
}

QColor CheckChip::color(Check::State state)
{
    switch (state) {
    case Check::State::passed:
        return Palette::green();
    case Check::State::failed:
        return Palette::red();
    case Check::State::running:
        return Palette::amber();
    case Check::State::skipped:
        break;
    }
    return Palette::gray();
}

// True only when the check has a URL and that URL passes the page test. The constructor relies on
// this before it dereferences check.url.
bool CheckChip::opens(const Check& check)
{
    // A check's page may be a third party's: https or http, nothing else.
    return check.url && TabPages::isCheckPage(*check.url);
}

QString CheckChip::help(const Check& check)
{
    return opens(check) ? QStringLiteral("Open ") + check.name : check.name;
}

CheckChip::CheckChip(const Check& check, Open open, QWidget* parent)
    : PlainButton(parent)
    , m_check(check)
{
    setObjectName(QStringLiteral("check"));
    const QColor tint = color(check.state);
    QColor fill = tint;
    // Only the copy is made translucent; tint stays as it was for the symbol and the name drawn on
    // top.
    fill.setAlphaF(0.13f);
    setColor(fill);
    auto* row = Stack::h(this, 3);
    Stack::pad(row, 6, 2, 6, 2);
    row->addWidget(new SymbolView(symbol(check.state), 7, tint, Symbol::Weight::bold, this), 0, Qt::AlignVCenter);
    row->addWidget(Text::label(check.name, 9.5, Fonts::Weight::medium, tint, this), 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(help(check));
    // A check that cannot be opened gets no action here, and its tooltip is the bare name. The URL
    // is copied into the handler, so a click does not depend on the caller's check still existing.
    if (opens(check))
        setAction([open = std::move(open), url = *check.url] { open(url); });
}

Chip* tag(const QString& text, const QColor& color, QWidget* parent)
{
    auto* chip = new Chip(text, color, parent, 9.5, Fonts::Weight::medium);
    chip->setObjectName(QStringLiteral("tag"));
    return chip;
}

ActionButton::ActionButton(
    const QString& title, const QString& systemImage, std::function<void()> action, QWidget* parent)
    : PlainButton(parent)
    , m_title(title)
{
    setObjectName(QStringLiteral("action"));
    setHoverFill(SystemColor::white(0.1), SystemColor::white(0.18));
    auto* row = Stack::h(this, 4);
    Stack::pad(row, 8, 4, 8, 4);
    // The platform's label: the symbol, then the title.
    row->addWidget(
        new SymbolView(systemImage, 11, SystemColor::primary(), Symbol::Weight::semibold, this), 0, Qt::AlignVCenter);
    auto* label = Text::label(title, 11, Fonts::Weight::semibold, SystemColor::primary(), this);
    label->setObjectName(QStringLiteral("title"));
    row->addWidget(label, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAction(std::move(action));
}

} // namespace DetailPane
