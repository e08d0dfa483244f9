#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QMutex>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

namespace Dispatch {
class SerialQueue;
}

// org.freedesktop.Notifications over D-Bus. Deliveries go out from a thread of
// their own, in order: the caller only queues them, so a poll that announces a
// hundred events costs the main thread no D-Bus round trip.
class DBusNotifier final : public QObject, public Notifier
{
    Q_OBJECT
public:
    explicit DBusNotifier(QDBusConnection bus, QObject* parent = nullptr);
    ~DBusNotifier() override;

    void requestAuthorization(std::function<void(bool granted)> completion) override;
    void setCategories(const QList<Category>& categories) override;
    void deliver(const Request& request) override;

    // The freedesktop action list (key, label, key, label, ...) for a request.
    QStringList actionsFor(const Request& request) const;
    // The service's id of the notification shown for an identifier, once it answered.
    std::optional<uint> shownId(const QString& identifier) const;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown
    {
        QString identifier;
        QVariantMap userInfo;
        QStringList actionKeys;
    };
    // On the delivery thread.
    void send(const Request& request, const QStringList& actions);
    // With m_lock held.
    void remember(uint id, Shown shown);
    void forget(uint id);

    QDBusConnection m_bus;
    std::unique_ptr<Dispatch::SerialQueue> m_queue;
    // Guards what the delivery thread shares with the main thread: below.
    mutable QMutex m_lock;
    QHash<QString, Category> m_categories;
    QHash<uint, Shown> m_shown;
    std::deque<uint> m_order; // oldest first, to bound m_shown
    QHash<QString, uint> m_idByIdentifier;
};
