// Resume from sleep as logind announces it, on a private bus.
#include "platform/linux/LogindPowerEvents.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

void announce(QDBusConnection& bus, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        LogindPowerEvents::path, LogindPowerEvents::interface, QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    bus.send(signal);
}

} // namespace

TEST(LogindPowerEvents, ResumesOnlyWhenLogindSaysSo)
{
    TestSupport::PrivateBus bus;
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    QDBusConnection logind = bus.connect();
    QDBusConnection stranger = bus.connect();
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService(LogindPowerEvents::service));

    LogindPowerEvents power(bus.connect());
    ASSERT_TRUE(power.isWatching());
    QSignalSpy resumed(&power, &PowerEvents::resumed);

    // Another program cannot fake the signal. The round trip makes the bus pass
    // it on before logind speaks, so it arrives first.
    announce(stranger, false);
    stranger.interface()->isServiceRegistered(LogindPowerEvents::service);
    // Going to sleep is not waking up.
    announce(logind, true);
    announce(logind, false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return resumed.count() >= 1; }));
    TestSupport::drainEvents();
    EXPECT_EQ(resumed.count(), 1);
}

TEST(LogindPowerEvents, WithoutABusNothingIsWatched)
{
    LogindPowerEvents power(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus")));
    EXPECT_FALSE(power.isWatching());
}
