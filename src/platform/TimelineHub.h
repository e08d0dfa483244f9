#pragma once

#include <QHash>
#include <QObject>

#include <functional>

class Clock;
class QTimer;

// Frame ticks: one timer per interval, running only while somebody listens, so
// the listeners of one interval tick together. Each window of clock-driven
// views has its own (see Timeline), and the clock they show, given by the
// window's maker. Main thread only.
class TimelineHub final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // None until given.
    const Clock* clock() const { return m_clock; }
    void setClock(const Clock& clock) { m_clock = &clock; }

    // `tick` runs on every tick of `intervalMs` until unsubscribe(); subscribing
    // again replaces it.
    void subscribe(const void* listener, int intervalMs, std::function<void()> tick);
    void unsubscribe(const void* listener, int intervalMs);
    // Whether the timer of an interval runs now.
    bool isTicking(int intervalMs) const;

private:
    struct Channel
    {
        QTimer* timer = nullptr;
        QHash<const void*, std::function<void()>> listeners;
    };
    const Clock* m_clock = nullptr;
    QHash<int, Channel> m_channels;
};
