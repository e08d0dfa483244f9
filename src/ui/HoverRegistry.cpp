/*
 * Works out which widgets of a window lie under the pointer and tells each one when that changes.
 * The registry holds the frames and the pointer; setting either rebuilds the hovered set and emits
 * hoveredChanged() if it differs. One tracker per widget does the rest: its event filter feeds the
 * frame in, and the signal makes it look up its own id in the set and call the action on a change.
 * This is all synchronous, so an action runs inside the setPointer() or setFrame() that caused it.
 */
#include "ui/HoverRegistry.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

HoverRegistry& HoverRegistry::of(QWidget* widget)
{
    QWidget* window = widget->window();
    if (auto* registry = window->findChild<HoverRegistry*>(QString(), Qt::FindDirectChildrenOnly))
        return *registry;
    return *new HoverRegistry(window);
}

HoverRegistry::HoverRegistry(QObject* parent)
    : QObject(parent)
{
}

void HoverRegistry::setPointer(std::optional<QPointF> pointer)
{
    m_pointer = pointer;
    recompute();
}

void HoverRegistry::setFrame(const QUuid& id, const QRectF& frame)
{
    m_frames.insert(id, frame);
    recompute();
}

void HoverRegistry::remove(const QUuid& id)
{
    m_frames.remove(id);
    if (m_hovered.remove(id))
        Q_EMIT hoveredChanged();
}

void HoverRegistry::recompute()
{
    QSet<QUuid> next;
    if (m_pointer) {
        const QPointF p = *m_pointer;
        // With frames from 0 to 10 and from 10 to 20, a pointer at 10 is in the second alone.
        // Frames that overlap are hovered together.
        for (auto it = m_frames.constBegin(); it != m_frames.constEnd(); ++it) {
            const QRectF& r = it.value();
            // Left and top edges inside, right and bottom edges outside.
            if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom())
                next.insert(it.key());
        }
    }
    if (next == m_hovered)
        return;
    m_hovered = std::move(next);
    Q_EMIT hoveredChanged();
}

namespace {

// Follows one widget: reports its frame while it is on screen and turns the
// registry's hovered set into enter/leave calls.
class HoverTracker final : public QObject
{
public:
    HoverTracker(QWidget* widget, std::function<void(bool)> action, HoverRegistry* registry)
        : QObject(widget)
        , m_widget(widget)
        , m_action(std::move(action))
        , m_fixed(registry != nullptr)
        , m_id(QUuid::createUuid())
    {
        // A move or hide of an ancestor changes the widget's place in the window without a Move
        // for the widget itself, so the filter sits on each parent up to the window.
        for (QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
            w->installEventFilter(this);
        if (registry)
            follow(registry);
        // A widget already on screen gets no Show event to start from.
        if (widget->isVisible())
            report();
    }

    ~HoverTracker() override
    {
        if (m_registry && m_registered)
            m_registry->remove(m_id);
    }

    QUuid id() const { return m_id; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            if (m_widget && m_widget->isVisible())
                report();
            break;
        case QEvent::Hide:
            if (watched == m_widget || (m_widget && !m_widget->isVisible()))
                disappear();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void follow(HoverRegistry* registry)
    {
        if (m_registry == registry)
            return;
        if (m_registry) {
            // Cut before remove(), whose signal would otherwise reach evaluate() halfway through
            // the switch.
            disconnect(m_registry, nullptr, this, nullptr);
            if (m_registered)
                m_registry->remove(m_id);
            m_registered = false;
        }
        m_registry = registry;
        connect(m_registry, &HoverRegistry::hoveredChanged, this, &HoverTracker::evaluate);
    }

    void report()
    {
        // A widget made before it had its window finds the registry once shown.
        if (!m_fixed)
            follow(&HoverRegistry::of(m_widget));
        const QRectF frame(QPointF(m_widget->mapTo(m_widget->window(), QPoint(0, 0))), QSizeF(m_widget->size()));
        if (m_registered && m_registry->frames().value(m_id) == frame)
            return;
        m_registered = true;
        m_registry->setFrame(m_id, frame);
        // After a change of registry m_hovered may still be true while the new set lacks the id
        // and so sent no signal; this call delivers the false.
        evaluate();
    }

    void disappear()
    {
        if (!m_registered || !m_registry)
            return;
        m_registered = false;
        m_hovered = false; // the view is gone: no call
        // Comes after the flag is cleared: the signal sent from here runs evaluate(), which then
        // finds false on both sides.
        m_registry->remove(m_id);
    }

    void evaluate()
    {
        const bool now = m_registry && m_registry->hovered().contains(m_id);
        if (now == m_hovered)
            return;
        m_hovered = now;
        if (m_action)
            m_action(now);
    }

    QPointer<QWidget> m_widget;
    std::function<void(bool)> m_action;
    QPointer<HoverRegistry> m_registry;
    bool m_fixed;
    QUuid m_id;
    bool m_registered = false;
    bool m_hovered = false;
};

} // namespace

QUuid trackHover(QWidget* widget, std::function<void(bool)> action, HoverRegistry* registry)
{
    // Owned by the widget and deleted with it, which also takes the frame out of the registry.
    auto* tracker = new HoverTracker(widget, std::move(action), registry);
    return tracker->id();
}
