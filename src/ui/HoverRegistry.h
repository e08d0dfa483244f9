#pragma once

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

// The hover state of one window's views: each tracked view's frame and the
// pointer, both in the window's top-left coordinates, and the set of views
// under the pointer. The window's owner writes the pointer (the notch's
// controller for its panel); views attach through trackHover().
class HoverRegistry final : public QObject
{
    Q_OBJECT
public:
    // The registry of the window `widget` is in, made with the window's first use of it.
    static HoverRegistry& of(QWidget* widget);

    const QSet<QUuid>& hovered() const { return m_hovered; }
    const QHash<QUuid, QRectF>& frames() const { return m_frames; }
    const std::optional<QPointF>& pointer() const { return m_pointer; }

    // Every write recomputes the hovered set.
    void setPointer(std::optional<QPointF> pointer);
    // Stores (or replaces) a tracked view's frame, then recomputes.
    void setFrame(const QUuid& id, const QRectF& frame);
    // Forgets a tracked view; no recomputation of the others.
    void remove(const QUuid& id);

    explicit HoverRegistry(QObject* parent = nullptr);

Q_SIGNALS:
    // Sent once per change of the hovered set.
    void hoveredChanged();

private:
    void recompute();

    QSet<QUuid> m_hovered;
    QHash<QUuid, QRectF> m_frames;
    std::optional<QPointF> m_pointer;
};

// Tracks `widget`'s frame (in its window's coordinates) in `registry`, by
// default the registry of the window the widget is in when it is shown, and
// calls `action` with true when the widget becomes hovered and false when it
// stops; not on the first evaluation. Returns the widget's id in the registry.
QUuid trackHover(QWidget* widget, std::function<void(bool)> action, HoverRegistry* registry = nullptr);
