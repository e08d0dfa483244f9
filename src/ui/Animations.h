#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class Clock;
class QVariantAnimation;
class TimelineHub;
class QWidget;

// Damped springs as the views describe them (a response in seconds and a
// damping fraction), as a progress curve from 0 to 1.
namespace Spring {

// Progress at `t` seconds after the start; settles at 1.
double value(double response, double damping, double t);
// Time after which the spring is within a thousandth of its target.
double settleTime(double response, double damping);

} // namespace Spring

// How a view that replaces another comes in: a fade, with a move from one of
// the edges of its place when one is given. The move is a short offset, not the
// full size, so a view never starts outside its parent.
namespace Transition {

enum class Edge { none, top, bottom, leading, trailing };

// Starts the entrance of a view just placed in its layout; `response` and
// `damping` are the spring's. The view ends exactly where its layout puts it.
// Nothing moves while ViewTransitions are off.
void enter(QWidget* widget, Edge edge, double response, double damping);

} // namespace Transition

// The current time in seconds since 2001-01-01 00:00:00 UTC: the reference of
// the clock-driven views (spinners, bars), so every instance shows one phase.
double referenceSeconds(const Clock& clock);

// Gives `window` the clock its clock-driven views (spinners, bars, ages) show,
// and the windows it parents unless they have their own. Whoever makes a window
// that shows them gives it one; without, they stand still.
void useFrameClock(QWidget* window, const Clock& clock);
// The clock the window of `widget` shows, none when not given.
const Clock* frameClock(const QWidget* widget);

// An opacity that breathes between 1 and `low`, `halfPeriodMs` each way, for
// as long as its owner is on screen; it starts from full opacity each time the
// owner is shown again. The owner repaints on every step.
class Breathing final : public QObject
{
    Q_OBJECT
public:
    Breathing(QWidget* owner, double low, int halfPeriodMs);
    double value() const { return m_value; }
    bool isRunning() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void stop();

    QPointer<QWidget> m_owner;
    double m_low;
    int m_halfPeriodMs;
    double m_value = 1.0;
    QVariantAnimation* m_animation = nullptr;
};

// Repaints its owner every `intervalMs` while the owner is on screen and the
// timeline is not paused. Owners of one interval in a window share one timer
// (the window's TimelineHub), so views that derive their frame from the clock
// stay in step. "On screen" means
// painted: an owner that Qt counts as visible but never paints (scrolled out
// of a list, clipped away by a parent or a mask) stops after a few ticks and
// resumes with its next paint.
class Timeline final : public QObject
{
    Q_OBJECT
public:
    // `present`, when given, is tried at each tick before a repaint: true when
    // it brought the owner's new frame to the screen by itself.
    Timeline(QWidget* owner, int intervalMs, std::function<bool()> present = {});
    ~Timeline() override;
    void setPaused(bool paused);
    bool isTicking() const { return m_subscribed; }

    // Ticks that may pass without a paint before the timeline stops.
    static constexpr int kUnpaintedTicks = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void tick();

    QPointer<QWidget> m_owner;
    int m_intervalMs;
    std::function<bool()> m_present;
    bool m_paused = false;
    bool m_subscribed = false;
    // The frame ticks of the owner's window while subscribed.
    QPointer<TimelineHub> m_hub;
    // Shown and not paused, but not painted lately.
    bool m_unpainted = false;
    int m_ticksSincePaint = 0;
};
