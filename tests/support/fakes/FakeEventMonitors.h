#pragma once

#include "platform/EventMonitors.h"

// Monitors driven by the test: it places the pointer and sends events.
class FakeEventMonitors final : public EventMonitors
{
    Q_OBJECT
public:
    using EventMonitors::EventMonitors;

    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    void setAttention(const QList<QRectF>& zones, bool open) override
    {
        m_zones = zones;
        m_open = open;
    }
    bool dragHasFiles() const override { return m_dragFiles; }

    void setDragHasFiles(bool on) { m_dragFiles = on; }
    // Sends one pointer event at `at`, as the real monitors would, while running.
    void send(PointerEvent type, const QPointF& at, bool inOwnWindow = false);
    // Sends a key as if it went to `window`; returns whether it was consumed.
    bool sendKey(int key, QWindow* window);
    void sendMenuTracking(bool open) { Q_EMIT menuTracking(open); }

    const QList<QRectF>& zones() const { return m_zones; }
    bool open() const { return m_open; }

private:
    bool m_running = false;
    bool m_dragFiles = false;
    bool m_open = false;
    QList<QRectF> m_zones;
};
