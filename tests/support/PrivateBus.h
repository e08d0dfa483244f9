#pragma once

// A session bus of one test alone: its own dbus-daemon, ended with the object.
#include "TestSupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QUuid>

namespace TestSupport {

class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return;
        waitUntil([&] { return m_daemon.canReadLine(); });
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        for (const auto& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        // Ended politely, the daemon removes its socket file; killed, it would leave it in /tmp.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isUp() const { return !m_address.isEmpty(); }
    const QString& address() const { return m_address; }

    // A new connection of its own (each is a separate peer on the bus).
    QDBusConnection connect()
    {
        const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }
    void disconnect(const QDBusConnection& connection)
    {
        m_names.removeAll(connection.name());
        QDBusConnection::disconnectFromBus(connection.name());
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

} // namespace TestSupport
