// A terminal's row in the first-run window: its icon, what it does here and
// the permission flow of a system that has one.
#include "onboarding/TerminalRow.h"
#include "platform/Dispatch.h"
#include "terminals/TerminalApp.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QAtomicInt>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QPushButton>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using Permission = TerminalApp::Permission;
using Trailing = TerminalRow::Trailing;

namespace {

const TerminalApp& catalogApp(const QString& name)
{
    for (const TerminalApp& app : TerminalApp::catalog()) {
        if (app.name == name)
            return app;
    }
    static const TerminalApp none;
    return none;
}

} // namespace

TEST(TerminalRowContent, EachPermissionState)
{
    const TerminalApp& iterm = catalogApp(QStringLiteral("iTerm2"));
    const TerminalApp& ghostty = catalogApp(QStringLiteral("Ghostty"));
    const QString allowHelp = QStringLiteral("Lets Quorbel open a session's own tab in iTerm2. macOS asks you once.");
    const QString settingsHelp
        = QStringLiteral("macOS was told no. Turn on iTerm2 under Quorbel in Privacy & Security → Automation.");
    const QString notNeededHelp
        = QStringLiteral("Linux has no Automation permission: Quorbel reaches iTerm2 without asking.");
    struct Case
    {
        const TerminalApp& app;
        Permission permission;
        bool asking;
        TerminalRow::Content content;
    } cases[] = {
        {iterm, Permission::allowed, false,
            {"checkmark.circle.fill", true, Trailing::allowed, {}, true, {}, "Allowed"}},
        {iterm, Permission::denied, false,
            {"circle.dashed", false, Trailing::openSettings, "Turn on in Settings", true, settingsHelp, {}}},
        {iterm, Permission::notAsked, false, {"circle.dashed", false, Trailing::allow, "Allow", true, allowHelp, {}}},
        {iterm, Permission::unknown, false, {"circle.dashed", false, Trailing::allow, "Allow", true, allowHelp, {}}},
        {iterm, Permission::unknown, true, {"circle.dashed", false, Trailing::allow, "Asking…", false, allowHelp, {}}},
        {iterm, Permission::notAsked, true, {"circle.dashed", false, Trailing::allow, "Asking…", false, allowHelp, {}}},
        // This system: no permission, no button, and it says so.
        {iterm, Permission::notNeeded, false,
            {"checkmark.circle.fill", true, Trailing::notNeeded, {}, true, notNeededHelp, "Not needed on Linux"}},
        // Apps without Apple Events features never show a permission.
        {ghostty, Permission::unknown, false, {"checkmark.circle.fill", true, Trailing::none, {}, true, {}, {}}},
        {ghostty, Permission::denied, true, {"checkmark.circle.fill", true, Trailing::none, {}, true, {}, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(TerminalRow::content(c.app, c.permission, c.asking) == c.content)
            << c.app.name.toStdString() << " " << int(c.permission) << " " << c.asking;
    }
    for (const char* name : {"checkmark.circle.fill", "circle.dashed", "checkmark"})
        EXPECT_TRUE(Symbol::isAvailable(QString::fromUtf8(name))) << name;
}

namespace {

// Rows with a scripted permission: the check answers what the test sets and
// counts its calls; requests wait until the test answers them.
class TerminalRowTest : public ::testing::Test
{
protected:
    TerminalRowTest()
    {
        // The permission flow of a system that has one.
        services.gate = true;
        services.automation = [this](const QString&, bool ask) {
            EXPECT_FALSE(ask);
            checks.fetchAndAddOrdered(1);
            return Permission(current.loadAcquire());
        };
        services.request = [this](const TerminalApp& app, std::function<void(Permission)> done) {
            requested.append(app.id);
            pending = std::move(done);
        };
        services.openSettings = [this](const QUrl& link) { workspace.openAppLink(link); };
    }

    std::unique_ptr<TerminalRow> row(const QString& name) { return row(name, services); }
    static std::unique_ptr<TerminalRow> row(const QString& name, const TerminalRow::Services& with)
    {
        auto r = std::make_unique<TerminalRow>(catalogApp(name), with);
        r->setAutoFillBackground(true);
        QPalette p = r->palette();
        p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
        r->setPalette(p);
        r->resize(520, 44);
        return r;
    }
    void setPermission(Permission p) { current.storeRelease(int(p)); }

    static QPushButton* button(TerminalRow& r) { return r.findChild<QPushButton*>(); }
    static QStringList texts(TerminalRow& r)
    {
        QStringList out;
        for (Text* t : r.findChildren<Text*>()) {
            if (t->isVisibleTo(&r))
                out << t->text();
        }
        return out;
    }
    static QString icon(TerminalRow& r) { return r.findChildren<SymbolView*>().first()->name(); }
    static void snapshot(QWidget& widget, const QString& name)
    {
        widget.show();
        QCoreApplication::processEvents();
        const QString dir = qEnvironmentVariable("QUORBEL_SNAPSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        widget.grab().save(dir + QStringLiteral("/terminals-row-") + name + QStringLiteral(".png"));
    }

    TerminalRow::Services services;
    QAtomicInt current {int(Permission::unknown)};
    QAtomicInt checks {0};
    QStringList requested;
    std::function<void(Permission)> pending;
    TestSupport::FakeWorkspace workspace;
};

} // namespace

TEST_F(TerminalRowTest, AppWithoutAutomationNeverChecks)
{
    auto r = row(QStringLiteral("Ghostty"));
    r->show();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    Dispatch::utility().waitForDone();
    TestSupport::drainEvents();
    EXPECT_EQ(checks.loadAcquire(), 0);
    EXPECT_EQ(icon(*r), QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(button(*r)->isVisibleTo(r.get()));
    EXPECT_EQ(texts(*r), (QStringList {"Ghostty", "Starts agents · brings its window forward"}));
    snapshot(*r, QStringLiteral("ghostty"));
}

TEST_F(TerminalRowTest, SaysThisSystemNeedsNoPermission)
{
    // The row's own services: the platform's permission layer, which has no gate.
    auto r = row(QStringLiteral("Terminal"), TerminalRow::Services {});
    EXPECT_EQ(r->permission(), Permission::notNeeded);
    r->show();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    Dispatch::utility().waitForDone();
    TestSupport::drainEvents();
    EXPECT_EQ(r->permission(), Permission::notNeeded);
    EXPECT_EQ(icon(*r), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(texts(*r),
        (QStringList {"Terminal", "Starts agents and sign-ins · brings its window forward", "Not needed on Linux"}));
    EXPECT_FALSE(button(*r)->isVisibleTo(r.get()));
    snapshot(*r, QStringLiteral("not-needed"));
}

TEST_F(TerminalRowTest, AllowThenRefuseThenTurnedOnInSettings)
{
    setPermission(Permission::notAsked);
    auto r = row(QStringLiteral("iTerm2"));
    EXPECT_EQ(checks.loadAcquire(), 0); // not before it is shown
    r->show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return r->permission() == Permission::notAsked; }));
    EXPECT_GE(checks.loadAcquire(), 1); // showing, and the window's activation
    QPushButton* b = button(*r);
    EXPECT_TRUE(b->isVisibleTo(r.get()));
    EXPECT_EQ(b->text(), QStringLiteral("Allow"));
    EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(b->toolTip(), QStringLiteral("Lets Quorbel open a session's own tab in iTerm2. macOS asks you once."));
    EXPECT_EQ(icon(*r), QStringLiteral("circle.dashed"));
    snapshot(*r, QStringLiteral("allow"));

    b->click();
    EXPECT_EQ(requested, QStringList {QStringLiteral("com.googlecode.iterm2")});
    EXPECT_TRUE(r->isAsking());
    EXPECT_EQ(b->text(), QStringLiteral("Asking…"));
    EXPECT_FALSE(b->isEnabled());
    snapshot(*r, QStringLiteral("asking"));

    // Coming back to the app while the question is open leaves the row asking.
    Dispatch::utility().waitForDone();
    TestSupport::drainEvents();
    const int before = checks.loadAcquire();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    Dispatch::utility().waitForDone();
    TestSupport::drainEvents();
    EXPECT_EQ(checks.loadAcquire(), before);
    EXPECT_TRUE(r->isAsking());
    b->click(); // disabled: no second request
    EXPECT_EQ(requested.size(), 1);

    pending(Permission::denied);
    EXPECT_FALSE(r->isAsking());
    EXPECT_EQ(r->permission(), Permission::denied);
    EXPECT_EQ(b->text(), QStringLiteral("Turn on in Settings"));
    EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(b->toolTip(),
        QStringLiteral("macOS was told no. Turn on iTerm2 under Quorbel in Privacy & Security → Automation."));
    snapshot(*r, QStringLiteral("denied"));
    b->click();
    EXPECT_EQ(requested.size(), 1);
    EXPECT_EQ(workspace.actions(), QStringList {QStringLiteral("link ") + TerminalApp::automationSettings()});

    // Turned on in the system's settings, then back to the app.
    setPermission(Permission::allowed);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return r->permission() == Permission::allowed; }));
    EXPECT_FALSE(b->isVisibleTo(r.get()));
    EXPECT_TRUE(texts(*r).contains(QStringLiteral("Allowed")));
    EXPECT_EQ(icon(*r), QStringLiteral("checkmark.circle.fill"));
    snapshot(*r, QStringLiteral("allowed"));
}

TEST_F(TerminalRowTest, AnswerAfterTheRowIsGoneIsDropped)
{
    setPermission(Permission::unknown);
    auto r = row(QStringLiteral("Terminal"));
    r->show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return checks.loadAcquire() >= 1; }));
    Dispatch::utility().waitForDone();
    button(*r)->click();
    ASSERT_TRUE(pending);
    r.reset();
    pending(Permission::allowed); // must not touch the destroyed row
    TestSupport::drainEvents();
}
