/*
 * Shows the age of a date as a short text and keeps it current with a single-shot timer that is
 * set anew after each firing. Showing starts the cycle and hiding stops it; the text is read
 * afresh on each show because the timer did not run meanwhile.
 */
#include "ui/MinutesAgo.h"

#include "platform/Clock.h"
#include "ui/Animations.h"

#include <QTimer>

MinutesAgo::MinutesAgo(const QDateTime& date, QWidget* parent, const Clock* clock)
    : Text(QString(), parent)
    , m_date(date)
    , m_clock(clock)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        refresh();
        scheduleNextMinute();
    });
    refresh();
}

QString MinutesAgo::label(const QDateTime& from, const QDateTime& to)
{
    const qint64 seconds = from.msecsTo(to) / 1000; // truncated toward zero
    // 119 seconds give "1m", 60 minutes "1h" and 1440 minutes "1d"; a `to` before `from` comes out
    // as "now".
    const qint64 m = seconds / 60;
    if (m < 1)
        return QStringLiteral("now");
    if (m <= 59)
        return QStringLiteral("%1m").arg(m);
    if (m > 1439)
        return QStringLiteral("%1d").arg(m / 1440);
    return QStringLiteral("%1h").arg(m / 60);
}

const Clock* MinutesAgo::clock() const
{
    return m_clock ? m_clock : frameClock(this);
}

void MinutesAgo::refresh()
{
    const Clock* c = clock();
    setText(c ? label(m_date, c->now()) : QString());
}

bool MinutesAgo::isCounting() const
{
    return m_timer->isActive();
}

void MinutesAgo::showEvent(QShowEvent* event)
{
    refresh();
    scheduleNextMinute();
    Text::showEvent(event);
}

void MinutesAgo::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    Text::hideEvent(event);
}

void MinutesAgo::scheduleNextMinute()
{
    const Clock* c = clock();
    if (!c)
        return;
    const qint64 ms = c->now().toMSecsSinceEpoch();
    // At 42.3 s past the minute this is 17.7 s. It follows the clock's minute and not the date's,
    // so labels change together.
    const qint64 untilNext = 60'000 - (ms % 60'000);
    m_timer->start(int(untilNext) + 5);
}
