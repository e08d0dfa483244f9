#pragma once

#include "ui/Text.h"

#include <QDateTime>

class Clock;
class QTimer;

// A relative age ("now", "5m", "3h", "2d") that refreshes itself at the start
// of every minute while it is on screen. Without a clock of its own it reads
// its window's frame clock; with neither it is blank.
class MinutesAgo final : public Text
{
    Q_OBJECT
public:
    explicit MinutesAgo(const QDateTime& date, QWidget* parent = nullptr, const Clock* clock = nullptr);

    const QDateTime& date() const { return m_date; }

    // The label for the time from `from` to `to`.
    static QString label(const QDateTime& from, const QDateTime& to);

    // Re-reads the clock now (the minute timer calls it).
    void refresh();
    // Whether its minute timer runs (only while shown).
    bool isCounting() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleNextMinute();
    const Clock* clock() const;

    QDateTime m_date;
    const Clock* m_clock;
    QTimer* m_timer;
};
