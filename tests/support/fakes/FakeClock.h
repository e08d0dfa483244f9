/*
 * Keeps the time as UTC milliseconds in one atomic, so threads may read it while a test moves it.
 */
#pragma once

#include "platform/Clock.h"

#include <atomic>

// A clock that only moves when told to.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC))
        : m_ms(start.toMSecsSinceEpoch())
    {
    }
    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(m_ms.load(), Qt::UTC); }
    void set(const QDateTime& t) { m_ms.store(t.toMSecsSinceEpoch()); }
    // Truncates to whole milliseconds: 0.0015 adds 1.
    void advance(double seconds) { m_ms.fetch_add(qint64(seconds * 1000.0)); }

private:
    std::atomic<qint64> m_ms;
};
