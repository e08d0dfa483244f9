// GitHub events as desktop notifications: the model, the D-Bus notifier and a
// notification service on a private bus, and the router that takes the clicks.
#include "app/NotificationRouter.h"
#include "github/GitHubActions.h"
#include "platform/Notifier.h"
#include "platform/linux/DBusNotifier.h"

#include "FakeNotificationService.h"
#include "GitHubTestKit.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// Takes one pull request through failed checks and then a merge, and follows each change to a
// notification service on a private D-Bus and back through the router. dbusPR builds the same PR_1
// each time with only its checks differing, so successive applyForTesting calls read as changes to
// one pull request. The router's callbacks write into local lists, which is how the test sees what
// a click led to. Messages cross the bus asynchronously, so each stage waits for its effect before
// anything is read or the next signal is sent.
PullRequest dbusPR(const QString& checks)
{
    PullRequest p;
    p.id = QStringLiteral("PR_1");
    p.repo = QStringLiteral("acme/app");
    p.number = 7;
    p.title = QStringLiteral("Fix <login> & co");
    p.url = QUrl(QStringLiteral("https://github.com/acme/app/pull/7"));
    p.branch = QStringLiteral("fix-login");
    p.author = QStringLiteral("ann");
    p.login = QStringLiteral("ann");
    p.checks = PullRequest::checksFrom(checks);
    p.updated = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
    return p;
}

} // namespace

TEST(GitHubNotificationsDBus, AFailedRunAndAMergeOnTheDesktop)
{
    // Declared first, so it is destroyed last: the service and the notifier that use the bus are
    // gone before it is.
    TestSupport::PrivateBus bus;
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    TestSupport::FakeNotificationService service;
    ASSERT_TRUE(service.serveOn(bus.connect()));
    DBusNotifier notifier(bus.connect());
    QList<std::pair<QString, QString>> fixes;
    QList<QUrl> opened;
    // The callbacks hold references to fixes and opened, so both lists are declared before the
    // router and outlive it.
    NotificationRouter router({[&](const QString& repo, const QString& branch) {
                                   fixes.append({repo, branch});
                               },
        [&](const QUrl& url) { opened.append(url); }, [](const QString&) {}});
    notifier.setDelegate(&router);

    GitHubKit kit;
    kit.clone(QStringLiteral("acme/app"));
    kit.runs(QStringLiteral("acme/app"), {});
    GitHubActions::Services services;
    services.defaults = &kit.defaults;
    services.notifier = &notifier;
    services.clock = &kit.timers.clock;
    services.after = [&](int ms, std::function<void()> fn) { return kit.timers.after(ms, std::move(fn)); };
    services.fixTitle = [] { return QStringLiteral("Fix with Codex"); };
    services.client = kit.config();
    GitHubActions ci(services);
    ci.setEnabled(true);
    // The initial load must have finished, so that its result cannot land between the states
    // applied by hand below.
    ASSERT_TRUE(waitUntil([&] { return ci.isLoaded() && !ci.isRefreshing(); }));

    const GitHubClient::Result result {{}, {QStringLiteral("acme/app")}, {QStringLiteral("ann")}, std::nullopt};
    // PENDING sets the starting point and FAILURE is the change to report; the single notification
    // expected after both shows that the pending state announced nothing.
    ci.applyForTesting(result, GitHubClient::PullRequests {{dbusPR(QStringLiteral("PENDING"))}, {}, {}, {}});
    ci.applyForTesting(result, GitHubClient::PullRequests {{dbusPR(QStringLiteral("FAILURE"))}, {}, {}, {}});
    ASSERT_TRUE(waitUntil([&] { return service.received.size() == 1; }));
    const TestSupport::ShownNotification failed = service.received[0];
    EXPECT_EQ(failed.app, QStringLiteral("Quorbel"));
    EXPECT_EQ(failed.summary, QStringLiteral("\u2717 Checks failed"));
    // The service reads markup: the title from GitHub is escaped.
    EXPECT_EQ(failed.body, QStringLiteral("<b>GitHub · app · fix-login</b>\n#7 Fix &lt;login&gt; &amp; co"));
    // Actions are a flat list of key and label pairs: "default" is labelled "Open", and "fix"
    // takes its label from services.fixTitle.
    EXPECT_EQ(failed.actions,
        QStringList({QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("fix"),
            QStringLiteral("Fix with Codex")}));
    EXPECT_TRUE(failed.hints.contains(QStringLiteral("sound-name")));

    // The fix action starts the fixer for the run's repository and branch.
    ASSERT_TRUE(waitUntil([&] {
        return notifier
            .shownId(ci.unseen()[0].id.toString(QUuid::WithoutBraces).toUpper().prepend(QStringLiteral("gh-")))
            .has_value();
    }));
    service.emitSignal(QStringLiteral("ActionInvoked"), {service.nextId, QStringLiteral("fix")});
    ASSERT_TRUE(waitUntil([&] { return !fixes.isEmpty(); }));
    EXPECT_EQ(fixes, (QList<std::pair<QString, QString>> {{QStringLiteral("acme/app"), QStringLiteral("fix-login")}}));
    EXPECT_TRUE(opened.isEmpty());

    // A merge: no sound, no fix action; a click opens the pull request.
    PullRequest merged = dbusPR(QStringLiteral("FAILURE"));
    merged.state = PullRequest::State::merged;
    merged.mergedBy = QStringLiteral("bob");
    // The pull request moves from the first list to the second under the same id, its checks still
    // FAILURE, yet the next notification is about the merge.
    ci.applyForTesting(result, GitHubClient::PullRequests {{}, {merged}, {}, {}});
    ASSERT_TRUE(waitUntil([&] { return service.received.size() == 2; }));
    const TestSupport::ShownNotification done = service.received[1];
    EXPECT_EQ(done.summary, QStringLiteral("\u2713 Merged by bob"));
    EXPECT_EQ(done.actions, QStringList({QStringLiteral("default"), QStringLiteral("Open")}));
    EXPECT_EQ(done.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    // Read again after the merge is applied, because the first unseen event is no longer the
    // failed run.
    const QString mergedID = QStringLiteral("gh-") + ci.unseen()[0].id.toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(waitUntil([&] { return notifier.shownId(mergedID).has_value(); }));
    service.emitSignal(QStringLiteral("ActionInvoked"), {*notifier.shownId(mergedID), QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl> {QUrl(QStringLiteral("https://github.com/acme/app/pull/7"))});
}
