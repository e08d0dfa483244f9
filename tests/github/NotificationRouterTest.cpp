#include "github/NotificationRouter.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeNotifier.h"

#include <QDesktopServices>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Stands in for the browser: every opened address ends up here.
class Browser : public QObject
{
    Q_OBJECT
public:
    Browser()
    {
        for (const char* scheme : {"http", "https", "file", "ssh", "x-custom"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~Browser() override
    {
        for (const char* scheme : {"http", "https", "file", "ssh", "x-custom"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

Notifier::Response click(const QVariantMap& info, const QString& action = Notifier::defaultActionIdentifier())
{
    return {QStringLiteral("gh-1"), action, info};
}

} // namespace

TEST(NotificationRouter, AClickOpensTheEventsWebPage)
{
    Browser browser;
    FakeNotifier notifier;
    notifier.setDelegate(&NotificationRouter::shared());
    Notifier::Request r;
    r.identifier = QStringLiteral("gh-7");
    r.userInfo = {{QStringLiteral("url"), QStringLiteral("https://github.com/me/app/pull/7")},
        {QStringLiteral("repo"), QStringLiteral("me/app")}, {QStringLiteral("branch"), QStringLiteral("main")}};
    notifier.deliver(r);
    notifier.click(QStringLiteral("gh-7"));
    // Opened on a later turn of the main queue, not inside the delegate call.
    EXPECT_TRUE(browser.opened.isEmpty());
    TestSupport::drainEvents();
    EXPECT_EQ(browser.opened, QList<QUrl> {QUrl(QStringLiteral("https://github.com/me/app/pull/7"))});
}

TEST(NotificationRouter, OnlyWebAddressesAreOpened)
{
    Browser browser;
    const char* refused[] = {"file:///etc/passwd", "ssh://host/x", "x-custom:run", "https://", "not a url", ""};
    for (const char* address : refused)
        NotificationRouter::shared().didReceive(click({{QStringLiteral("url"), QString::fromUtf8(address)}}));
    // A URL that is not text is no address either.
    NotificationRouter::shared().didReceive(click({{QStringLiteral("url"), 42}}));
    TestSupport::drainEvents();
    EXPECT_TRUE(browser.opened.isEmpty());

    NotificationRouter::shared().didReceive(click({{QStringLiteral("url"), QStringLiteral("http://example.com/a")}}));
    TestSupport::drainEvents();
    EXPECT_EQ(browser.opened.size(), 1);
}

TEST(NotificationRouter, TheFixActionDoesNotOpenThePage)
{
    Browser browser;
    const QVariantMap info {{QStringLiteral("url"), QStringLiteral("https://github.com/me/app/actions")},
        {QStringLiteral("repo"), QStringLiteral("me/app")}, {QStringLiteral("branch"), QStringLiteral("main")}};
    // No settings model in this test: the fix goes nowhere, and the page stays closed.
    NotificationRouter::shared().didReceive(click(info, QStringLiteral("fix")));
    TestSupport::drainEvents();
    EXPECT_TRUE(browser.opened.isEmpty());
    // Without repository and branch the fix action falls through to the page.
    NotificationRouter::shared().didReceive(
        click({{QStringLiteral("url"), info.value(QStringLiteral("url"))}}, QStringLiteral("fix")));
    TestSupport::drainEvents();
    EXPECT_EQ(browser.opened.size(), 1);
}

#include "NotificationRouterTest.moc"
