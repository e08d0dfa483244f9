#include "notch/NotchHover.h"

#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "ui/HoverRegistry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

#include <cmath>

namespace {

// Whether the widget takes Escape itself (a page with a way back).
bool takesEscape(QWidget* widget)
{
    QKeyEvent ask(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    ask.ignore();
    QApplication::sendEvent(widget, &ask);
    return ask.isAccepted();
}

// The outermost shown page under `root` that takes Escape itself (the
// composer, a detail pane), wherever the keyboard is.
QWidget* shownEscapePage(QWidget* root)
{
    QList<QWidget*> level {root};
    while (!level.isEmpty()) {
        QList<QWidget*> below;
        for (QWidget* w : level) {
            if (w != root && takesEscape(w))
                return w;
            for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisible() && !child->isWindow())
                    below.append(child);
        }
        level = below;
    }
    return nullptr;
}

void cancelWork(Dispatch::WorkItemPtr& item)
{
    if (item)
        item->cancel();
    item.reset();
}

} // namespace

NotchHover::NotchHover(NotchPanelController& notch, EventMonitors& events, After after)
    : m_notch(notch)
    , m_events(events)
    , m_after(std::move(after))
{
}

NotchHover::~NotchHover()
{
    cancelWork(m_expandWork);
    cancelWork(m_collapseWork);
    cancelWork(m_screenshotWork);
}

void NotchHover::pinForApproval()
{
    m_pinnedForApproval = true;
    m_pointerVisited = false;
}

void NotchHover::pinByKeyboard()
{
    m_pinnedByKeyboard = true;
    m_pointerVisited = false;
}

void NotchHover::pinForScreenshot()
{
    m_pinnedForScreenshot = true;
    m_pointerVisited = false;
}

void NotchHover::unpinAll()
{
    m_pinnedForApproval = false;
    m_pinnedByKeyboard = false;
    m_pinnedForScreenshot = false;
    cancelWork(m_screenshotWork);
}

void NotchHover::cancelOpenAndClose()
{
    cancelWork(m_expandWork);
    cancelWork(m_collapseWork);
}

void NotchHover::cancelClose()
{
    cancelWork(m_collapseWork);
}

void NotchHover::holdForScreenshot(double seconds)
{
    schedule(m_screenshotWork, seconds, [](NotchPanelController& notch) {
        if (notch.pinnedForScreenshot() && !notch.pointerVisited())
            notch.collapse();
    });
}

QRectF NotchHover::closedZone(bool draggingFiles) const
{
    const QRectF shape = m_notch.shapeRect(false);
    const double dx = draggingFiles ? 40 : 2;
    const double dy = draggingFiles ? 24 : 2;
    QRectF zone = shape.adjusted(-dx, -dy, dx, dy);
    zone.setHeight(zone.height() + 4); // the top edge rises a little further (y upward)
    return zone;
}

QRectF NotchHover::openZone() const
{
    return m_notch.shapeRect(true).adjusted(-14, -14, 14, 14);
}

void NotchHover::track(EventMonitors::PointerEvent type, bool inOwnWindow)
{
    using PE = EventMonitors::PointerEvent;
    if (m_menuOpen)
        return;
    const QPointF p = m_events.location();
    const bool draggingFiles = type == PE::leftMouseDragged && m_events.dragHasFiles();
    const bool open = m_notch.isExpanded();

    // While closed, the live panel follows the pointer from display to display.
    if (!open) {
        const auto g = m_notch.geometry(m_notch.activeDisplay());
        if (g && !NotchGeometry::mouseInRect(p, g->screenFrame)) {
            const auto under = m_notch.displays().displayAt(p);
            if (under && m_notch.geometries().count(*under) && under != m_notch.activeDisplay())
                m_notch.setActiveDisplay(under);
        }
    }

    updatePointer(p);

    if (open) {
        if (NotchGeometry::contains(openZone(), p)) {
            m_pointerVisited = true;
            if (type == PE::leftMouseDown)
                return;
            cancelWork(m_collapseWork);
            return;
        }
        if (type == PE::leftMouseDown) {
            // A click in another application closes at once, pinned or not.
            if (!inOwnWindow)
                m_notch.collapse();
            return;
        }
        if (!m_notch.isDropTargeted() && !m_notch.isEditing() && (!pinned() || m_pointerVisited)) {
            if (!m_collapseWork)
                schedule(m_collapseWork, draggingFiles ? kCloseDelayDraggingFiles : kCloseDelay,
                    [](NotchPanelController& notch) { notch.collapse(); });
        } else {
            cancelWork(m_collapseWork);
        }
        return;
    }

    if (NotchGeometry::contains(closedZone(draggingFiles), p)) {
        if (draggingFiles)
            m_notch.expand(NotchPanelController::Tab::shelf);
        else if (type == PE::mouseMoved && !m_expandWork)
            schedule(m_expandWork, kOpenDelay, [](NotchPanelController& notch) { notch.expand(std::nullopt); });
        return;
    }
    cancelWork(m_expandWork);
}

void NotchHover::updatePointer(QPointF p)
{
    NotchPanel* live = m_notch.panel();
    if (m_notch.isExpanded() && live) {
        const QRectF frame = live->frameInScreen();
        HoverRegistry::of(live).setPointer(QPointF(p.x() - frame.left(), frame.top() + frame.height() - p.y()));
    } else if (live) {
        HoverRegistry::of(live).setPointer(std::nullopt);
    }
}

void NotchHover::menuTracking(bool open)
{
    if (m_notch.isExpanded()) {
        m_menuOpen = open;
        if (open) {
            cancelWork(m_collapseWork);
            if (NotchPanel* live = m_notch.panel())
                HoverRegistry::of(live).setPointer(std::nullopt);
            return;
        }
    } else {
        if (open)
            return;
        m_menuOpen = false;
    }
    // Re-evaluate the pointer at once: one that left during the menu starts the close.
    track(EventMonitors::PointerEvent::mouseMoved, false);
}

bool NotchHover::handleKey(int key, QWindow* window)
{
    if (key != Qt::Key_Escape || !m_notch.isExpanded())
        return false;
    NotchPanel* live = m_notch.panel();
    QWindow* liveWindow = live ? live->windowHandle() : nullptr;
    // No window: Escape held for the open notch while another application has the keyboard.
    if (window && window != liveWindow)
        return false;
    // A view inside that takes Escape itself (a page with a way back) gets it
    // first: the one with the keyboard, else, while the notch has the keyboard,
    // the page it shows (the keyboard on its tab row).
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == live && takesEscape(focus))
        return false;
    if (QWidget* page = window && live ? shownEscapePage(live) : nullptr) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(page, &press);
        return true;
    }
    m_notch.collapse();
    return true;
}

void NotchHover::schedule(
    Dispatch::WorkItemPtr& item, double seconds, std::function<void(NotchPanelController&)> action)
{
    if (item)
        item->cancel();
    // Cancelled as the hover goes, and the hover goes with its controller.
    item = m_after(int(std::lround(seconds * 1000)), [hover = this, action = std::move(action)] {
        hover->m_expandWork.reset();
        hover->m_collapseWork.reset();
        action(hover->m_notch);
    });
}
