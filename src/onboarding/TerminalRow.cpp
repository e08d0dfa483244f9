/*
 * Shows one terminal or editor as a row with a green check, its name, its abilities and, for some
 * apps, a note at the end. content() decides what the row says without making a widget. The
 * constructor lays out that result once, and nothing here changes it afterwards.
 */
#include "onboarding/TerminalRow.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <utility>

// The check is the same for each app; needsAutomation alone decides on the note. When it is false,
// label and help stay empty and the constructor adds nothing at the end.
TerminalRow::Content TerminalRow::content(const TerminalApp& app)
{
    Content c {QStringLiteral("checkmark.circle.fill"), Trailing::none, {}, {}};
    if (!app.needsAutomation)
        return c;
    c.trailing = Trailing::notNeeded;
    c.label = QStringLiteral("Not needed on Linux");
    c.help = QStringLiteral("Linux has no Automation permission: Quorbel reaches ") + app.name
        + QStringLiteral(" without asking.");
    return c;
}

TerminalRow::TerminalRow(TerminalApp app, QWidget* parent)
    : QWidget(parent)
    , m_app(std::move(app))
{
    // Reads m_app, as the parameter has been moved from.
    const Content c = content(m_app);
    auto* row = Stack::h(this, 10);
    row->setAlignment(Qt::AlignVCenter);

    row->addWidget(new SymbolView(c.icon, 16, SystemColor::green()), 0, Qt::AlignVCenter);

    // Made without a parent; adding it to the row's layout hands it over to this widget.
    auto* column = new QWidget;
    auto* lines = Stack::v(column, 1);
    auto* name = new Text(m_app.name);
    name->setFont(Fonts::system(13, Fonts::Weight::medium));
    name->setColor(SystemColor::primary());
    auto* abilities = new Text(m_app.abilities);
    abilities->setFont(Fonts::system(11));
    abilities->setColor(SystemColor::secondary());
    abilities->setLineLimit(1);
    lines->addWidget(name, 0, Qt::AlignLeft);
    lines->addWidget(abilities, 0, Qt::AlignLeft);
    row->addWidget(column, 1, Qt::AlignVCenter);
    Stack::addFlexible(row);

    if (c.trailing == Trailing::notNeeded) {
        auto* notNeeded = new QWidget;
        auto* trailing = Stack::h(notNeeded, 3);
        trailing->addWidget(new SymbolView(QStringLiteral("checkmark"), 11, SystemColor::green()), 0, Qt::AlignVCenter);
        auto* label = new Text(c.label);
        label->setFont(Fonts::system(11));
        label->setColor(SystemColor::secondary());
        label->setFixedToNaturalSize(true);
        trailing->addWidget(label, 0, Qt::AlignVCenter);
        // Set on the container, so it shows over the symbol as well as the label.
        notNeeded->setToolTip(c.help);
        row->addWidget(notNeeded, 0, Qt::AlignVCenter);
    }
}
