#include "platform/linux/LogindPowerEvents.h"

#include "platform/Log.h"

LogindPowerEvents::LogindPowerEvents(const QDBusConnection& bus, QObject* parent)
    : PowerEvents(parent)
{
    QDBusConnection connection(bus);
    if (!connection.isConnected()) {
        qCInfo(lcPlatform) << "no system bus: resume from sleep goes unnoticed";
        return;
    }
    // The service name makes the bus deliver the signal only from logind itself.
    m_watching = connection.connect(
        service, path, interface, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void LogindPowerEvents::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT resumed();
}
