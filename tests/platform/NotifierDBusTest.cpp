// The D-Bus notifier against a private bus and a small notification server.
#include "platform/linux/DBusNotifier.h"

#include "FakeNotificationService.h"
#include "PrivateBus.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

using FakeServer = TestSupport::FakeNotificationService;
using TestSupport::PrivateBus;

// Keeps what the notifier reports, in order of arrival, so that tests can count and compare it.
// The flag passed to didClose is not kept.
class Recorder final : public Notifier::Delegate
{
public:
    QList<Notifier::Response> responses;
    QStringList closed;
    void didReceive(const Notifier::Response& r) override { responses.append(r); }
    void didClose(const QString& identifier, bool) override { closed.append(identifier); }
};

// Puts the fake server and the notifier on separate connections of one private bus, so that calls
// and signals really travel over it. The bus is declared first and so outlives both connections.
// Notifiers are locals of the tests and are gone before the recorder they report to.
class NotifierDBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        serverBus = std::make_unique<QDBusConnection>(bus.connect());
        clientBus = std::make_unique<QDBusConnection>(bus.connect());
        ASSERT_TRUE(serverBus->isConnected());
        ASSERT_TRUE(clientBus->isConnected());
    }

    // Left out of SetUp on purpose of the tests that need a bus where nobody owns the notification
    // service yet.
    void serve() { ASSERT_TRUE(server.serveOn(*serverBus)); }

    // Turns the callback into a return value. An empty result means that no answer came in time,
    // which is different from a refusal, so tests compare with true or false and not just for
    // truth.
    std::optional<bool> authorize(DBusNotifier& n)
    {
        std::optional<bool> granted;
        n.requestAuthorization([&](bool g) { granted = g; });
        waitUntil([&] { return granted.has_value(); });
        return granted;
    }

    // Delivers and waits until the server has it and the notifier took in its id.
    void deliver(DBusNotifier& n, const Notifier::Request& r)
    {
        // The count is taken before delivering, so the wait is for this request and not satisfied
        // by an earlier one.
        const int before = server.received.size();
        n.deliver(r);
        ASSERT_TRUE(waitUntil([&] { return server.received.size() > before; }));
        // The server having the call is not enough: the id travels back in the reply, and until
        // the notifier has it, a click cannot be matched to the identifier. As used here, nextId
        // holds the id given to the latest notification, so tests read it after deliver.
        ASSERT_TRUE(waitUntil([&] { return n.shownId(r.identifier) == server.nextId; }));
    }

    PrivateBus bus;
    std::unique_ptr<QDBusConnection> serverBus;
    std::unique_ptr<QDBusConnection> clientBus;
    FakeServer server;
    Recorder recorder;
};

// A request that exercises every part the tests look at. Subtitle and body contain angle brackets,
// an ampersand and quotes so that missing escaping shows, and the category matches the one some
// tests register with a "fix" action.
Notifier::Request ciFailed()
{
    Notifier::Request r;
    r.identifier = QStringLiteral("gh-1");
    r.title = QStringLiteral("✗ Checks failed");
    r.subtitle = QStringLiteral("GitHub · app · <main>");
    r.body = QStringLiteral("#12 Fix <b>bold</b> & \"quotes\"");
    r.userInfo
        = {{QStringLiteral("repo"), QStringLiteral("me/app")}, {QStringLiteral("branch"), QStringLiteral("main")}};
    r.sound = true;
    r.categoryIdentifier = QStringLiteral("ci-failed");
    return r;
}

} // namespace

TEST_F(NotifierDBus, AuthorizationFollowsTheService)
{
    DBusNotifier notifier(*clientBus);
    // The same notifier is asked before and after the service appears, so a refusal must not be
    // remembered.
    EXPECT_EQ(authorize(notifier), false);
    serve();
    EXPECT_EQ(authorize(notifier), true);
}

TEST_F(NotifierDBus, DeliversWithEscapedBodyActionsAndSound)
{
    serve();
    DBusNotifier notifier(*clientBus);
    notifier.setCategories({{QStringLiteral("ci-failed"), {{QStringLiteral("fix"), QStringLiteral("Fix")}}}});
    deliver(notifier, ciFailed());
    const TestSupport::ShownNotification& n = server.received.last();
    EXPECT_EQ(n.app, QStringLiteral("Quorbel"));
    EXPECT_EQ(n.summary, QStringLiteral("✗ Checks failed"));
    // The subtitle becomes a bold first line and the body follows after a line break. Only the
    // notifier's own <b> pair may remain as markup: <main> arrives as &lt;main&gt;, and the <b>
    // typed in the body arrives as text too.
    EXPECT_EQ(n.body,
        QStringLiteral("<b>GitHub · app · &lt;main&gt;</b>\n#12 Fix &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quotes&quot;"));
    // D-Bus actions are one flat list of key and label in turn. The default action comes first,
    // then those of the category.
    EXPECT_EQ(n.actions,
        (QStringList {
            QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("fix"), QStringLiteral("Fix")}));
    EXPECT_EQ(n.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
    // Zero asks the server for a new notification instead of replacing one.
    EXPECT_EQ(n.replaces, 0u);

    Notifier::Request quiet = ciFailed();
    quiet.identifier = QStringLiteral("gh-2");
    quiet.sound = false;
    // Without a category only the default action is left, and with sound off the notifier must ask
    // for silence by a hint, not merely leave the sound name out.
    quiet.categoryIdentifier.clear();
    deliver(notifier, quiet);
    EXPECT_TRUE(server.received.last().hints.value(QStringLiteral("suppress-sound")).toBool());
    EXPECT_EQ(server.received.last().actions, (QStringList {QStringLiteral("default"), QStringLiteral("Open")}));
}

TEST_F(NotifierDBus, SameIdentifierReplacesTheShownNotification)
{
    serve();
    DBusNotifier notifier(*clientBus);
    deliver(notifier, ciFailed());
    // Remembered before the second delivery, because that one moves server.nextId on.
    const uint first = server.nextId;
    deliver(notifier, ciFailed());
    EXPECT_EQ(server.received.last().replaces, first);
}

TEST_F(NotifierDBus, ClicksReachTheDelegateWithIdentifierActionAndUserInfo)
{
    serve();
    DBusNotifier notifier(*clientBus);
    notifier.setDelegate(&recorder);
    notifier.setCategories({{QStringLiteral("ci-failed"), {{QStringLiteral("fix"), QStringLiteral("Fix")}}}});
    deliver(notifier, ciFailed());
    const uint id = server.nextId;

    server.emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("fix")});
    ASSERT_TRUE(waitUntil([&] { return recorder.responses.size() == 1; }));
    EXPECT_EQ(recorder.responses[0].notificationIdentifier, QStringLiteral("gh-1"));
    EXPECT_EQ(recorder.responses[0].actionIdentifier, QStringLiteral("fix"));
    EXPECT_EQ(recorder.responses[0].userInfo.value(QStringLiteral("repo")).toString(), QStringLiteral("me/app"));

    server.emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return recorder.responses.size() == 2; }));
    // The service's own key "default" must reach the delegate as the notifier's identifier for it.
    // It is the second answer from the same notification, so a first click must not make the
    // notifier forget it.
    EXPECT_EQ(recorder.responses[1].actionIdentifier, Notifier::defaultActionIdentifier());

    // An action the notification never offered, and a notification that is not ours, are ignored.
    server.emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("rm-rf")});
    server.emitSignal(QStringLiteral("ActionInvoked"), {id + 100, QStringLiteral("default")});
    // The close also serves as a marker. Signals from one sender arrive in order, so once it has
    // been recorded, both clicks before it have been handled, and a count that is still 2 shows
    // that they were dropped.
    server.emitSignal(QStringLiteral("NotificationClosed"), {id, 2u});
    ASSERT_TRUE(waitUntil([&] { return recorder.closed.size() == 1; }));
    EXPECT_EQ(recorder.closed[0], QStringLiteral("gh-1"));
    EXPECT_EQ(recorder.responses.size(), 2);

    // Once closed, the notification is forgotten; a later click on another one is
    // the next thing the delegate hears.
    server.emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("fix")});
    // A second close for an id already forgotten must not be reported either, which is why closed
    // still has one entry at the end.
    server.emitSignal(QStringLiteral("NotificationClosed"), {id, 2u});
    Notifier::Request other = ciFailed();
    other.identifier = QStringLiteral("gh-9");
    deliver(notifier, other);
    server.emitSignal(QStringLiteral("ActionInvoked"), {server.nextId, QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return recorder.responses.size() == 3; }));
    EXPECT_EQ(recorder.responses[2].notificationIdentifier, QStringLiteral("gh-9"));
    EXPECT_EQ(recorder.closed.size(), 1);
}

TEST_F(NotifierDBus, SignalsFromAnotherSenderAreIgnored)
{
    serve();
    DBusNotifier notifier(*clientBus);
    notifier.setDelegate(&recorder);
    deliver(notifier, ciFailed());
    const uint id = server.nextId;
    // Some other client on the bus forges the service's signal.
    QDBusConnection intruder = bus.connect();
    // The path, interface, member, id and action are all what a real click would carry. The sender
    // is the only difference, so nothing else can be the reason for ignoring it.
    auto msg = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    msg.setArguments({id, QStringLiteral("default")});
    ASSERT_TRUE(intruder.send(msg));
    // A round trip to the bus makes sure the forged signal was routed before the real one.
    EXPECT_TRUE(intruder.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value());
    // Even the real service sends only an action that was not offered, so not a single response is
    // expected. The close after it marks the point where both clicks have been handled.
    server.emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("fix-not-offered")});
    server.emitSignal(QStringLiteral("NotificationClosed"), {id, 1u});
    ASSERT_TRUE(waitUntil([&] { return !recorder.closed.isEmpty(); }));
    TestSupport::drainEvents();
    EXPECT_TRUE(recorder.responses.isEmpty());
}

TEST_F(NotifierDBus, DeliveriesGoOutInOrderWithoutTheMainThread)
{
    // The service answers from a thread of its own; the main thread runs no event
    // loop until every notification is shown and its id known.
    QThread thread;
    // Has no parent, since an object with a parent cannot be moved to another thread. serveOn is
    // then run on the new thread, and the blocking call makes sure serving is set before it is
    // read.
    TestSupport::FakeNotificationService service;
    thread.start();
    service.moveToThread(&thread);
    QDBusConnection serviceBus = bus.connect();
    bool serving = false;
    QMetaObject::invokeMethod(
        &service, [&] { serving = service.serveOn(serviceBus); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(serving);
    // Runs on every way out from here. An object can only be moved away by the thread it lives in,
    // so the service moves itself back before that thread stops, and the thread must have ended
    // before its QThread is destroyed. The notifier, declared later, is destroyed before this
    // runs.
    const auto stop = qScopeGuard([&] {
        QThread* main = QThread::currentThread();
        QMetaObject::invokeMethod(
            &service, [&] { service.moveToThread(main); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    });
    DBusNotifier notifier(*clientBus);
    for (int i = 0; i < 30; ++i) {
        Notifier::Request r = ciFailed();
        r.identifier = QStringLiteral("gh-%1").arg(i);
        r.body = QString::number(i);
        notifier.deliver(r);
    }
    QDeadlineTimer deadline(20'000);
    // Yields without processing events. If the notifier needed the main event loop to send a call
    // or take in a reply, the last id would never appear and the deadline would end the wait.
    while (!notifier.shownId(QStringLiteral("gh-29")) && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    ASSERT_TRUE(notifier.shownId(QStringLiteral("gh-29")));
    QStringList bodies;
    // The list belongs to the service's thread, so it is read there while this thread waits.
    // section drops the bold subtitle line: a body of "<b>...</b>\n7" leaves "7", the number given
    // at delivery.
    QMetaObject::invokeMethod(
        &service,
        [&] {
            for (const auto& n : service.received)
                bodies << n.body.section(u'\n', 1);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_EQ(bodies.size(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(bodies[i], QString::number(i));
}

TEST_F(NotifierDBus, DeliveryWithoutAServiceIsDroppedQuietly)
{
    DBusNotifier notifier(*clientBus);
    // Nobody owns the service name here. Delivery must simply return, and events are drained so
    // that any late answer is handled while the notifier still exists.
    notifier.deliver(ciFailed());
    TestSupport::drainEvents();
    EXPECT_TRUE(server.received.isEmpty());
}

TEST(Notifier, EscapesMarkup)
{
    // Each character is escaped once: "<" gives "&lt;" and not "&amp;lt;", while the "&" of the
    // input gives "&amp;".
    EXPECT_EQ(Notifier::escapeMarkup(QStringLiteral("a<b>&c\"d")), QStringLiteral("a&lt;b&gt;&amp;c&quot;d"));
    EXPECT_EQ(Notifier::escapeMarkup(QStringLiteral("plain")), QStringLiteral("plain"));
}
