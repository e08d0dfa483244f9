#pragma once

#include "platform/PowerEvents.h"

#include <QDBusConnection>

// Resume from sleep as logind announces it on the system bus: its
// PrepareForSleep signal with false, heard only from the owner of
// org.freedesktop.login1.
class LogindPowerEvents final : public PowerEvents
{
    Q_OBJECT
public:
    explicit LogindPowerEvents(const QDBusConnection& bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // Whether the bus could be watched (no system bus: never resumes).
    bool isWatching() const { return m_watching; }

    static inline const QString service = QStringLiteral("org.freedesktop.login1");
    static inline const QString path = QStringLiteral("/org/freedesktop/login1");
    static inline const QString interface = QStringLiteral("org.freedesktop.login1.Manager");

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};
