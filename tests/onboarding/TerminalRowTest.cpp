// A terminal's row in the first-run window: its icon, what it does here and
// that this system asks no automation permission.
#include "onboarding/TerminalRow.h"
#include "terminals/TerminalApp.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QPalette>

#include <gtest/gtest.h>

#include <memory>

using Trailing = TerminalRow::Trailing;

namespace {

// Matches the whole name, case included. The reference is used after the loop has ended, so it
// relies on the catalogue staying in memory between calls.
const TerminalApp& catalogApp(const QString& name)
{
    for (const TerminalApp& app : TerminalApp::catalog()) {
        if (app.name == name)
            return app;
    }
    // An unknown name gets this blank entry, so a misspelt one shows up as a failed comparison. It
    // is static because a reference to it leaves the function.
    static const TerminalApp none;
    return none;
}

} // namespace

TEST(TerminalRowContent, OnlyAppsThatNeedThePermissionElsewhereSayItIsNotNeeded)
{
    const QString notNeededHelp
        = QStringLiteral("Linux has no Automation permission: Quorbel reaches iTerm2 without asking.");
    EXPECT_TRUE(TerminalRow::content(catalogApp(QStringLiteral("iTerm2")))
        == (TerminalRow::Content {QStringLiteral("checkmark.circle.fill"), Trailing::notNeeded, notNeededHelp,
            QStringLiteral("Not needed on Linux")}));
    // Apps without Apple Events features never show a permission.
    EXPECT_TRUE(TerminalRow::content(catalogApp(QStringLiteral("Ghostty")))
        == (TerminalRow::Content {QStringLiteral("checkmark.circle.fill"), Trailing::none, {}, {}}));
    // Comparing content only proves the strings equal; this asks whether the symbols behind such
    // names can be drawn.
    for (const char* name : {"checkmark.circle.fill", "checkmark"})
        EXPECT_TRUE(Symbol::isAvailable(QString::fromUtf8(name))) << name;
}

namespace {

// Returned hidden, with a fixed background and a size of 520 by 44, so that pictures of different
// rows can be compared.
std::unique_ptr<TerminalRow> row(const QString& name)
{
    auto r = std::make_unique<TerminalRow>(catalogApp(name));
    r->setAutoFillBackground(true);
    QPalette p = r->palette();
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    r->setPalette(p);
    r->resize(520, 44);
    return r;
}

// Reads the labels in child order, not by their place on screen, so the expected lists depend on
// the order the row creates them. isVisibleTo leaves out labels hidden within the row and works
// even before the row itself is shown.
QStringList texts(TerminalRow& r)
{
    QStringList out;
    for (Text* t : r.findChildren<Text*>()) {
        if (t->isVisibleTo(&r))
            out << t->text();
    }
    return out;
}

void snapshot(QWidget& widget, const QString& name)
{
    widget.show();
    QCoreApplication::processEvents();
    // The variable is optional: without it the row is still shown and its events handled, but no
    // picture is written.
    const QString dir = qEnvironmentVariable("QUORBEL_SNAPSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    widget.grab().save(dir + QStringLiteral("/terminals-row-") + name + QStringLiteral(".png"));
}

} // namespace

TEST(TerminalRowView, AppWithoutAutomation)
{
    auto r = row(QStringLiteral("Ghostty"));
    r->show();
    EXPECT_EQ(r->findChildren<SymbolView*>().first()->name(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(texts(*r),
        (QStringList {QStringLiteral("Ghostty"), QStringLiteral("Starts agents · brings its window forward")}));
    snapshot(*r, QStringLiteral("ghostty"));
}

// Unlike Ghostty's row, this one ends in a third text, which stands in the permission's place.
TEST(TerminalRowView, SaysThisSystemNeedsNoPermission)
{
    auto r = row(QStringLiteral("Terminal"));
    r->show();
    EXPECT_EQ(r->findChildren<SymbolView*>().first()->name(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(texts(*r),
        (QStringList {QStringLiteral("Terminal"),
            QStringLiteral("Starts agents and sign-ins · brings its window forward"),
            QStringLiteral("Not needed on Linux")}));
    snapshot(*r, QStringLiteral("not-needed"));
}
