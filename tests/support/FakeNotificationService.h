#pragma once

// A session bus of one test and a desktop notification service on it
// (org.freedesktop.Notifications) that records what it is asked to show and
// can send the signals of a click or a close. Start the bus, connect the
// service and the code under test to it with two connections of their own:
//
//     TestSupport::PrivateBus bus;                     // its own dbus-daemon
//     TestSupport::FakeNotificationService service;
//     service.serveOn(bus.connect());
//     DBusNotifier notifier(bus.connect());
//     ... deliver ...; waitUntil(service.received.size() == 1);
//     service.emitSignal("ActionInvoked", {id, QStringLiteral("fix")});
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <functional>

namespace TestSupport {

struct ShownNotification
{
    uint replaces = 0;
    QString app;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
};

class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<ShownNotification> received;
    uint nextId = 41;
    // Called after each notification is recorded (in the service object's thread).
    std::function<void()> notified;

    bool serveOn(QDBusConnection bus)
    {
        m_bus = bus;
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                   QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)
            && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    void emitSignal(const QString& name, const QVariantList& args)
    {
        auto msg = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"), name);
        msg.setArguments(args);
        m_bus.send(msg);
    }

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString& app, uint replaces, const QString&, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int)
    {
        received.append({replaces, app, summary, body, actions, hints});
        if (notified)
            notified();
        return replaces ? replaces : ++nextId;
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body-markup")}; }
    Q_SCRIPTABLE void CloseNotification(uint) { }

private:
    QDBusConnection m_bus {QString()};
};

} // namespace TestSupport
