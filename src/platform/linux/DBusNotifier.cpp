/*
 * Shows notifications through the freedesktop notification service on the session bus and passes
 * clicks and closings back to the delegate. A delivery takes its action list on the calling
 * thread, then a serial queue makes the blocking Notify call and records the id that the service
 * returns. The ActionInvoked and NotificationClosed slots look that id up to recover the request's
 * identifier and user data. Both threads use these records and the categories, so m_lock guards
 * them, and it is released before any bus call or delegate callback.
 */
#include "platform/linux/DBusNotifier.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Words.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

namespace {

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultActionKey = QStringLiteral("default");
constexpr int kMaxRememberedNotifications = 256;
constexpr uint kClosedByUserReason = 2;
constexpr int kNotifyTimeoutMs = 5'000;
// The most a notification shows of a title and of a body.
constexpr qsizetype kLineCharacters = 200;
constexpr qsizetype kBodyCharacters = 1000;
constexpr qsizetype kBodyLines = 20;

} // namespace

Notifier& Notifier::standard()
{
    static DBusNotifier* notifier = new DBusNotifier(QDBusConnection::sessionBus()); // lives until the process ends
    return *notifier;
}

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_queue(std::make_unique<Dispatch::SerialQueue>(QStringLiteral("app.quorbel.notifications")))
{
    // Without a bus no signal is subscribed, deliver drops its requests and requestAuthorization
    // answers false.
    if (!m_bus.isConnected())
        return;
    // Qt delivers these only when they come from the service's current owner.
    m_bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface, QStringLiteral("ActionInvoked"),
        this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface,
        QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
}

// The queue must go first. Members are destroyed in reverse order of declaration, so m_lock and
// the hashes would otherwise be gone while a queued send still uses them.
DBusNotifier::~DBusNotifier()
{
    // Deliveries still queued go out (each waits at most for its time-out) before the rest goes.
    m_queue.reset();
}

void DBusNotifier::requestAuthorization(std::function<void(bool granted)> completion)
{
    // Even an immediate refusal is posted, so the completion does not run inside
    // requestAuthorization itself.
    const auto answer
        = [completion](bool granted) { Dispatch::mainAsync([completion, granted] { completion(granted); }); };
    if (!m_bus.isConnected() || !m_bus.interface()) {
        answer(false);
        return;
    }
    // Granted whenever the desktop runs the service or can start it.
    const auto owned = m_bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), kNotificationsService);
    auto* watcher = new QDBusPendingCallWatcher(owned, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, answer](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<bool> reply = *w;
        if (!reply.isError() && reply.value()) {
            answer(true);
            return;
        }
        // No owner now does not mean no service: the bus can start an activatable one when Notify
        // is called. An error in this second query counts as a refusal.
        const auto names = m_bus.interface()->asyncCall(QStringLiteral("ListActivatableNames"));
        auto* next = new QDBusPendingCallWatcher(names, this);
        QObject::connect(next, &QDBusPendingCallWatcher::finished, this, [answer](QDBusPendingCallWatcher* n) {
            n->deleteLater();
            const QDBusPendingReply<QStringList> list = *n;
            answer(!list.isError() && list.value().contains(kNotificationsService));
        });
    });
}

// Replaces the whole set; of two categories with the same identifier the later one wins.
// Deliveries already queued keep the actions they were given.
void DBusNotifier::setCategories(const QList<Category>& categories)
{
    QMutexLocker lock(&m_lock);
    m_categories.clear();
    for (const auto& c : categories)
        m_categories.insert(c.identifier, c);
}

QStringList DBusNotifier::actionsFor(const Request& request) const
{
    QMutexLocker lock(&m_lock);
    // Clicking the notification itself reports the default key, so that pair is offered even
    // without a category. A category with one action "reply" labelled "Reply" gives default, Open,
    // reply, Reply.
    QStringList actions {kDefaultActionKey, QStringLiteral("Open")};
    const auto it = m_categories.find(request.categoryIdentifier);
    if (request.categoryIdentifier.isEmpty() || it == m_categories.end())
        return actions;
    for (const auto& a : it->actions) {
        if (a.identifier == kDefaultActionKey || a.identifier.isEmpty())
            continue; // would be mistaken for a click on the notification
        actions << a.identifier << a.title;
    }
    return actions;
}

std::optional<uint> DBusNotifier::shownId(const QString& identifier) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_idByIdentifier.constFind(identifier);
    return it == m_idByIdentifier.cend() ? std::nullopt : std::optional<uint>(*it);
}

void DBusNotifier::deliver(const Request& request)
{
    if (!m_bus.isConnected())
        return;
    // The actions of the categories as they are now, the rest on the way out.
    m_queue->async([this, request, actions = actionsFor(request)] { send(request, actions); });
}

void DBusNotifier::send(const Request& request, const QStringList& actions)
{
    QVariantMap hints;
    // The specification wants urgency as a byte, where 1 is normal; a plain int would travel as
    // another D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    if (request.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    // The service has no subtitle: it leads the body. The body is markup to the
    // service, so text from outside is escaped.
    // The service lays out what it is sent: a pull request's title of a
    // megabyte is cut here to what a notification can show.
    QString body = escapeMarkup(Words::shortened(request.body, kBodyCharacters, kBodyLines));
    // Text is shortened before it is escaped, since a cut afterwards could split an entity such as
    // &amp;. Subtitle "A" with body "B" becomes "<b>A</b>", a line break, then "B".
    if (!request.subtitle.isEmpty())
        body = QStringLiteral("<b>") + escapeMarkup(Words::shortened(request.subtitle, kLineCharacters, 1))
            + QStringLiteral("</b>") + (body.isEmpty() ? QString() : QStringLiteral("\n") + body);

    // Zero asks for a new notification. Sends run one after another, so a second request with the
    // same identifier finds the id recorded by the first and replaces it on screen.
    uint replaces = 0;
    {
        QMutexLocker lock(&m_lock);
        replaces = m_idByIdentifier.value(request.identifier, 0);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kNotificationsService, kNotificationsPath, kNotificationsInterface, QStringLiteral("Notify"));
    // The title is not escaped because the service takes the summary as plain text. The final -1
    // leaves the expiry time to the service.
    call.setArguments({QStringLiteral("Quorbel"), replaces, QString(),
        Words::shortened(request.title, kLineCharacters, 1), body, actions, hints, -1});
    const QDBusReply<uint> reply = m_bus.call(call, QDBus::Block, kNotifyTimeoutMs);
    if (!reply.isValid()) {
        qCWarning(lcPlatform) << "notification not shown:" << reply.error().message();
        return;
    }
    QStringList keys;
    // Keys sit at even positions: default, Open, reply, Reply yields default and reply.
    for (int i = 0; i + 1 < actions.size(); i += 2)
        keys << actions[i];
    QMutexLocker lock(&m_lock);
    remember(reply.value(), {request.identifier, request.userInfo, keys});
}

// If "a" was shown as 7 and the service now answers 9, 7 is forgotten before 9 is stored. An id
// already known keeps its place in the order. The 257th entry pushes out the oldest, whose later
// signals are then ignored.
void DBusNotifier::remember(uint id, Shown shown)
{
    if (const auto old = m_idByIdentifier.find(shown.identifier); old != m_idByIdentifier.end() && *old != id)
        forget(*old);
    if (!m_shown.contains(id))
        m_order.push_back(id);
    m_idByIdentifier.insert(shown.identifier, id);
    m_shown.insert(id, std::move(shown));
    while (m_order.size() > kMaxRememberedNotifications)
        forget(m_order.front());
}

void DBusNotifier::forget(uint id)
{
    const auto it = m_shown.find(id);
    if (it != m_shown.end()) {
        // The identifier may already point to a newer id, and that mapping must survive.
        if (m_idByIdentifier.value(it->identifier) == id)
            m_idByIdentifier.remove(it->identifier);
        m_shown.erase(it);
    }
    // Runs even when m_shown has no such id; the trimming loop in remember relies on the order
    // shrinking each time.
    std::erase(m_order, id);
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    QMutexLocker lock(&m_lock);
    const auto it = m_shown.constFind(id);
    // Only notifications of ours, and only the actions they offered.
    if (it == m_shown.cend() || !it->actionKeys.contains(actionKey))
        return;
    const QString action = actionKey == kDefaultActionKey ? defaultActionIdentifier() : actionKey;
    // Copied under the lock, because the delivery thread may change the hash once it is released.
    // Routing happens unlocked: m_lock is not recursive, so a handler calling shownId would
    // otherwise deadlock.
    const Response response {it->identifier, action, it->userInfo};
    lock.unlock();
    route(response);
}

void DBusNotifier::onNotificationClosed(uint id, uint reason)
{
    QMutexLocker lock(&m_lock);
    const auto it = m_shown.constFind(id);
    if (it == m_shown.cend())
        return;
    const QString identifier = it->identifier;
    // Forgotten before the delegate hears of it, so the closed id is no longer found or reused for
    // replacement. The identifier is copied first because this erases the entry holding it.
    forget(id);
    lock.unlock();
    if (delegate())
        delegate()->didClose(identifier, reason == kClosedByUserReason);
}
