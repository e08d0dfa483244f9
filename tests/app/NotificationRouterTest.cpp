/*
 * Checks where a click on a notification leads: to the fixer, to a web page, to an agent session
 * or nowhere. A made-up response goes into the router, which calls one of three routes on a later
 * turn of the queue, and each route writes a line of text. The tests therefore run the pending
 * events before they compare the lines.
 */
#include "app/NotificationRouter.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A router whose routes write down where each click went.
struct RecordedRoutes
{
    // The routes hold a pointer to this object and append here, so a recorder must stay where it
    // was made and cannot be copied or moved for use.
    QStringList calls;
    NotificationRouter router {NotificationRouter::Routes {
        [this](const QString& repo, const QString& branch) {
            calls << QStringLiteral("fix ") + repo + QLatin1Char(' ') + branch;
        },
        [this](const QUrl& url) { calls << QStringLiteral("open ") + url.toString(); },
        [this](const QString& id) { calls << QStringLiteral("session ") + id; },
    }};
};

Notifier::Response click(const QVariantMap& info, const QString& action = Notifier::defaultActionIdentifier())
{
    return {QStringLiteral("n-1"), action, info};
}

const QString kPage = QStringLiteral("https://github.com/me/app/pull/7");

} // namespace

TEST(NotificationRouter, EachClickTakesItsRoute)
{
    // Carries an address as well as a repository and a branch, so in the first two cases only the
    // action decides the route.
    const QVariantMap github {{QStringLiteral("url"), kPage}, {QStringLiteral("repo"), QStringLiteral("me/app")},
        {QStringLiteral("branch"), QStringLiteral("main")}};
    const struct
    {
        const char* name;
        QVariantMap info;
        QString action;
        QStringList expected;
    } cases[] = {
        {"a click on a GitHub event opens its page", github, Notifier::defaultActionIdentifier(),
            {QStringLiteral("open ") + kPage}},
        {"its fix action starts the fixer and opens nothing", github, QStringLiteral("fix"),
            {QStringLiteral("fix me/app main")}},
        {"a fix action without repository falls through to the page", {{QStringLiteral("url"), kPage}},
            QStringLiteral("fix"), {QStringLiteral("open ") + kPage}},
        {"a finished turn brings its session forward", {{QStringLiteral("session"), QStringLiteral("claude:abc")}},
            Notifier::defaultActionIdentifier(), {QStringLiteral("session claude:abc")}},
        {"an address that is not a web page falls through to the session",
            {{QStringLiteral("url"), QStringLiteral("file:///etc/passwd")},
                {QStringLiteral("session"), QStringLiteral("codex:t1")}},
            Notifier::defaultActionIdentifier(), {QStringLiteral("session codex:t1")}},
        {"a session that is not text goes nowhere", {{QStringLiteral("session"), 42}},
            Notifier::defaultActionIdentifier(), {}},
        {"nothing usable: nothing happens", {}, Notifier::defaultActionIdentifier(), {}},
    };
    for (const auto& c : cases) {
        // A new recorder for each case keeps one case's calls out of the next.
        RecordedRoutes r;
        r.router.didReceive(click(c.info, c.action));
        // Routed on a later turn of the main queue, not inside the delegate call.
        EXPECT_TRUE(r.calls.isEmpty()) << c.name;
        TestSupport::drainEvents();
        // The whole list is compared, so a second route called for the same click would fail too.
        EXPECT_EQ(r.calls, c.expected) << c.name;
    }
}

TEST(NotificationRouter, OnlyWebAddressesAreOpened)
{
    RecordedRoutes r;
    const char* refused[] = {"file:///etc/passwd", "ssh://host/x", "x-custom:run", "https://", "not a url", ""};
    for (const char* address : refused)
        r.router.didReceive(click({{QStringLiteral("url"), QString::fromUtf8(address)}}));
    // A URL that is not text is no address either.
    r.router.didReceive(click({{QStringLiteral("url"), 42}}));
    TestSupport::drainEvents();
    EXPECT_TRUE(r.calls.isEmpty());

    // The same router still opens a proper address, which shows that the clicks before it were
    // refused and not just lost. Plain http is accepted as well as https.
    r.router.didReceive(click({{QStringLiteral("url"), QStringLiteral("http://example.com/a")}}));
    TestSupport::drainEvents();
    EXPECT_EQ(r.calls, QStringList {QStringLiteral("open http://example.com/a")});
}
