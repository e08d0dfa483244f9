#pragma once

// How long the main thread could not run anything: a timer that fires every few
// milliseconds and keeps its largest lateness, the time a user sees the notch
// frozen. Each stretch may be named, so that a failure says where it stalled.
// Held while the test itself blocks the thread (a tool it waits for).
// Beside the lateness, the processor time the thread itself spent between two
// ticks: the work it did, which a busy machine does not stretch as it stretches
// the lateness (the thread waiting for a core).
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <time.h>

namespace TestSupport {

class MainThreadProbe
{
public:
    explicit MainThreadProbe(int periodMs = 5)
        : m_period(periodMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(periodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastWork = threadWorkMs();
        m_timer.start();
    }
    // While the caller itself blocks the thread, and after.
    void hold() { m_timer.stop(); }
    void resume()
    {
        m_last = m_clock.elapsed();
        m_lastWork = threadWorkMs();
        m_timer.start();
    }
    // What the thread is doing from now on, for the report.
    void stage(const QString& name) { m_stage = name; }

    // The largest lateness so far in milliseconds, and the stage it fell in.
    qint64 worstMs() const { return m_worst; }
    const QString& worstStage() const { return m_worstStage; }
    // The most processor time the thread spent between two ticks, and where.
    qint64 worstWorkMs() const { return m_worstWork; }
    const QString& worstWorkStage() const { return m_worstWorkStage; }

private:
    static qint64 threadWorkMs()
    {
        timespec t {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
    }

    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 late = now - m_last - m_period;
        if (late > m_worst) {
            m_worst = late;
            m_worstStage = m_stage;
        }
        m_last = now;
        const qint64 work = threadWorkMs();
        if (work - m_lastWork > m_worstWork) {
            m_worstWork = work - m_lastWork;
            m_worstWorkStage = m_stage;
        }
        m_lastWork = work;
    }

    int m_period;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_lastWork = 0;
    qint64 m_worstWork = 0;
    QString m_stage;
    QString m_worstStage;
    QString m_worstWorkStage;
};

} // namespace TestSupport
