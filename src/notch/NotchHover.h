#pragma once

#include "platform/Dispatch.h"
#include "platform/EventMonitors.h"

#include <QPointF>
#include <QRectF>

#include <functional>

class NotchPanelController;
class QWindow;

// When the pointer opens and closes the notch: the hover zones and their
// delays, the three pins and whether the pointer has visited since, Esc, a
// click elsewhere, menus and dragged files. It acts on its controller.
class NotchHover
{
public:
    using After = std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)>;

    static constexpr double kOpenDelay = 0.12;
    static constexpr double kCloseDelay = 0.25;
    static constexpr double kCloseDelayDraggingFiles = 0.05;

    NotchHover(NotchPanelController& notch, EventMonitors& events, After after);
    // Owned by its controller. What it scheduled is cancelled with it.
    ~NotchHover();
    NotchHover(const NotchHover&) = delete;
    NotchHover& operator=(const NotchHover&) = delete;

    // A pointer event of the desktop or the application's own windows.
    void track(EventMonitors::PointerEvent type, bool inOwnWindow);
    // One of the application's menus began or ended tracking.
    void menuTracking(bool open);
    // Esc on the live panel, or held for the open notch while no window of the
    // application has the keyboard (no window), closes the open notch; true when consumed.
    bool handleKey(int key, QWindow* window);
    // Where the views' hover registry sees the pointer.
    void updatePointer(QPointF p);

    bool pinnedForApproval() const { return m_pinnedForApproval; }
    bool pinnedByKeyboard() const { return m_pinnedByKeyboard; }
    bool pinnedForScreenshot() const { return m_pinnedForScreenshot; }
    bool pointerVisited() const { return m_pointerVisited; }
    bool pinned() const { return m_pinnedForApproval || m_pinnedByKeyboard || m_pinnedForScreenshot; }
    bool menuOpen() const { return m_menuOpen; }
    // Each pin holds the notch open until the pointer has been inside it.
    void pinForApproval();
    void pinByKeyboard();
    void pinForScreenshot();
    void releaseApprovalPin() { m_pinnedForApproval = false; }
    // The notch closed: every pin and the screenshot hold go.
    void unpinAll();

    const Dispatch::WorkItemPtr& expandWork() const { return m_expandWork; }
    const Dispatch::WorkItemPtr& collapseWork() const { return m_collapseWork; }
    const Dispatch::WorkItemPtr& screenshotWork() const { return m_screenshotWork; }
    void cancelOpenAndClose();
    void cancelClose();
    // A notch opened for a screenshot closes after `seconds` unless the pointer visits it.
    void holdForScreenshot(double seconds);

    // The hover rectangles (screen coordinates) of the closed and the open notch.
    QRectF closedZone(bool draggingFiles) const;
    QRectF openZone() const;

private:
    void schedule(Dispatch::WorkItemPtr& item, double seconds, std::function<void(NotchPanelController&)> action);

    NotchPanelController& m_notch;
    EventMonitors& m_events;
    After m_after;
    bool m_pinnedForApproval = false;
    bool m_pinnedByKeyboard = false;
    bool m_pointerVisited = false;
    bool m_pinnedForScreenshot = false;
    bool m_menuOpen = false;
    Dispatch::WorkItemPtr m_expandWork;
    Dispatch::WorkItemPtr m_collapseWork;
    Dispatch::WorkItemPtr m_screenshotWork;
};
