/*
 * Lets a test's events through only while the monitors run.
 */
#include "fakes/FakeEventMonitors.h"

void FakeEventMonitors::send(PointerEvent type, const QPointF& at, bool inOwnWindow)
{
    if (!m_running)
        return;
    // Set before emitting, so directly connected slots see it.
    m_location = at;
    Q_EMIT pointerEvent(type, inOwnWindow);
}

bool FakeEventMonitors::sendKey(int key, QWindow* window)
{
    return m_running && keyHandler && keyHandler(key, window);
}
