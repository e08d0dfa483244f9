#include "ui/Animations.h"

#include "platform/Clock.h"
#include "platform/TimelineHub.h"
#include "platform/ViewTransitions.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Spring {

double value(double response, double damping, double t)
{
    if (t <= 0)
        return 0;
    const double omega = 2 * M_PI / qMax(response, 1e-3);
    const double zeta = qBound(0.0, damping, 1.0);
    if (zeta >= 1.0)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * t);
    return 1 - decay * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
}

double settleTime(double response, double damping)
{
    const double omega = 2 * M_PI / qMax(response, 1e-3);
    const double zeta = qBound(0.05, damping, 1.0);
    return std::log(1000.0) / (zeta * omega);
}

} // namespace Spring

namespace Transition {
namespace {

constexpr double kOffset = 14; // points

QPointF offsetOf(Edge edge, bool rightToLeft)
{
    switch (edge) {
    case Edge::top:
        return {0, -kOffset};
    case Edge::bottom:
        return {0, kOffset};
    case Edge::leading:
        return {rightToLeft ? kOffset : -kOffset, 0};
    case Edge::trailing:
        return {rightToLeft ? -kOffset : kOffset, 0};
    case Edge::none:
        break;
    }
    return {};
}

} // namespace

void enter(QWidget* widget, Edge edge, double response, double damping)
{
    if (!ViewTransitions::enabled() || !widget)
        return;
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout())
        parent->layout()->activate();
    // Graphics effects cannot nest: an effect painted inside another's fails
    // ("A paint device can only be painted by one painter at a time"). So the
    // entrance only moves inside a view that fades itself or holds a view with
    // an effect of its own, and gives up its fade the moment a view around it
    // begins one (the notch closing while a card comes in).
    QList<QGraphicsEffect*> around;
    bool nested = false;
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (QGraphicsEffect* e = w->graphicsEffect()) {
            around.append(e);
            nested = nested || e->isEnabled();
        }
    }
    const auto inside = widget->findChildren<QGraphicsEffect*>();
    nested = nested || std::any_of(inside.begin(), inside.end(), [](QGraphicsEffect* e) { return e->isEnabled(); });
    QPointer<QGraphicsOpacityEffect> effect;
    if (!nested) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(0);
        widget->setGraphicsEffect(effect);
        for (QGraphicsEffect* e : std::as_const(around)) {
            QObject::connect(e, &QGraphicsEffect::enabledChanged, effect, [widget, effect](bool enabled) {
                if (enabled && effect && widget->graphicsEffect() == effect)
                    widget->setGraphicsEffect(nullptr); // deletes it
            });
        }
    }
    const QPointF offset = offsetOf(edge, widget->layoutDirection() == Qt::RightToLeft);
    const QPoint home = widget->pos();
    widget->move(home + offset.toPoint());

    auto* animation = new QVariantAnimation(widget);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::Linear);
    const double seconds = Spring::settleTime(response, damping);
    animation->setDuration(int(seconds * 1000));
    // The animation is the widget's child: neither step outlives the widget.
    QObject::connect(animation, &QVariantAnimation::valueChanged, widget, [=](const QVariant& v) {
        const double p = Spring::value(response, damping, v.toDouble() * seconds);
        if (effect)
            effect->setOpacity(qBound(0.0, p, 1.0));
        if (!offset.isNull())
            widget->move(home + (offset * (1 - p)).toPoint());
    });
    QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, home, effect] {
        // No effect stays behind: nested views keep their own.
        if (effect && widget->graphicsEffect() == effect.data())
            widget->setGraphicsEffect(nullptr);
        if (QWidget* parent = widget->parentWidget(); parent && parent->layout())
            parent->layout()->invalidate();
        else
            widget->move(home);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace Transition

double referenceSeconds(const Clock& clock)
{
    // 2001-01-01 00:00:00 UTC in seconds since 1970.
    constexpr qint64 kReference = 978307200;
    return double(clock.now().toMSecsSinceEpoch()) / 1000.0 - double(kReference);
}

Breathing::Breathing(QWidget* owner, double low, int halfPeriodMs)
    : QObject(owner)
    , m_owner(owner)
    , m_low(low)
    , m_halfPeriodMs(halfPeriodMs)
{
    owner->installEventFilter(this);
    if (owner->isVisible())
        start();
}

bool Breathing::isRunning() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

bool Breathing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_owner) {
        if (event->type() == QEvent::Show)
            start();
        else if (event->type() == QEvent::Hide)
            stop();
    }
    return false;
}

void Breathing::start()
{
    if (isRunning())
        return;
    m_value = 1.0;
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        // One cycle goes down and back up; each half eases in and out.
        m_animation->setDuration(2 * m_halfPeriodMs);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(2.0);
        m_animation->setLoopCount(-1);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            const double phase = v.toDouble();
            const QEasingCurve ease(QEasingCurve::InOutSine);
            const double down = phase <= 1.0 ? ease.valueForProgress(phase) : 1.0 - ease.valueForProgress(phase - 1.0);
            m_value = 1.0 - (1.0 - m_low) * down;
            if (m_owner)
                m_owner->update();
        });
    }
    m_animation->start();
}

void Breathing::stop()
{
    if (m_animation)
        m_animation->stop();
    m_value = 1.0;
}

namespace {

// The frame ticks of the window `widget` is in, made with the window's first timeline.
TimelineHub& hubOf(QWidget* widget)
{
    QWidget* window = widget->window();
    if (auto* hub = window->findChild<TimelineHub*>(QString(), Qt::FindDirectChildrenOnly))
        return *hub;
    return *new TimelineHub(window);
}

} // namespace

void useFrameClock(QWidget* window, const Clock& clock)
{
    hubOf(window).setClock(clock);
}

const Clock* frameClock(const QWidget* widget)
{
    for (const QWidget* w = widget->window(); w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        const auto* hub = w->findChild<TimelineHub*>(QString(), Qt::FindDirectChildrenOnly);
        if (hub && hub->clock())
            return hub->clock();
    }
    return nullptr;
}

Timeline::Timeline(QWidget* owner, int intervalMs, std::function<bool()> present)
    : QObject(owner)
    , m_owner(owner)
    , m_intervalMs(intervalMs)
    , m_present(std::move(present))
{
    owner->installEventFilter(this);
    sync();
}

Timeline::~Timeline()
{
    if (m_subscribed && m_hub)
        m_hub->unsubscribe(this, m_intervalMs);
}

void Timeline::setPaused(bool paused)
{
    m_paused = paused;
    sync();
}

bool Timeline::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_owner)
        return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        QTimer::singleShot(0, this, &Timeline::sync);
        break;
    case QEvent::Paint:
        m_ticksSincePaint = 0;
        if (m_unpainted) {
            m_unpainted = false;
            sync();
        }
        break;
    default:
        break;
    }
    return false;
}

void Timeline::sync()
{
    const bool shown = m_owner && m_owner->isVisible() && !m_paused;
    if (!shown)
        m_unpainted = false;
    const bool want = shown && !m_unpainted;
    // Moved into another window while it ticked: it leaves the old window's ticks.
    if (want && m_subscribed && m_hub != &hubOf(m_owner)) {
        if (m_hub)
            m_hub->unsubscribe(this, m_intervalMs);
        m_subscribed = false;
    }
    if (want == m_subscribed)
        return;
    m_subscribed = want;
    m_ticksSincePaint = 0;
    if (want) {
        m_hub = &hubOf(m_owner);
        m_hub->subscribe(this, m_intervalMs, [this] { tick(); });
    } else if (m_hub) {
        m_hub->unsubscribe(this, m_intervalMs);
    }
}

void Timeline::tick()
{
    if (!m_owner)
        return;
    // Qt paints only what can be seen: updates that bring no paint mean the
    // owner is out of sight, and it costs nothing until it is painted again.
    if (++m_ticksSincePaint > kUnpaintedTicks) {
        m_unpainted = true;
        sync();
        return;
    }
    if (m_present && m_present()) {
        m_ticksSincePaint = 0;
        return;
    }
    m_owner->update();
}
