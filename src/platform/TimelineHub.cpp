/*
 * Runs one precise timer per interval and calls that interval's listeners on each time-out, in
 * hash order rather than order of subscription. The timer starts with the first listener, stops
 * when the last one leaves and is kept for reuse.
 */
#include "platform/TimelineHub.h"

#include <QTimer>

void TimelineHub::subscribe(const void* listener, int intervalMs, std::function<void()> tick)
{
    Channel& c = m_channels[intervalMs];
    if (!c.timer) {
        c.timer = new QTimer(this);
        c.timer->setInterval(intervalMs);
        c.timer->setTimerType(Qt::PreciseTimer);
        // Looks the channel up by interval, as a reference to c could dangle once another interval
        // makes the hash grow.
        connect(c.timer, &QTimer::timeout, this, [this, intervalMs] {
            // A tick may unsubscribe listeners: walk a copy, skipping those gone meanwhile.
            const auto listeners = m_channels[intervalMs].listeners.keys();
            for (const void* l : listeners) {
                const auto& now = m_channels[intervalMs].listeners;
                const auto it = now.constFind(l);
                if (it != now.cend()) {
                    // Copied because a tick that unsubscribes itself would otherwise destroy the
                    // function while it runs.
                    const std::function<void()> tick = *it;
                    tick();
                }
            }
        });
    }
    c.listeners.insert(listener, std::move(tick));
    if (!c.timer->isActive())
        c.timer->start();
}

void TimelineHub::unsubscribe(const void* listener, int intervalMs)
{
    auto it = m_channels.find(intervalMs);
    if (it == m_channels.end())
        return;
    it->listeners.remove(listener);
    if (it->listeners.isEmpty() && it->timer)
        it->timer->stop();
}

bool TimelineHub::isTicking(int intervalMs) const
{
    const auto it = m_channels.constFind(intervalMs);
    return it != m_channels.cend() && it->timer && it->timer->isActive();
}
