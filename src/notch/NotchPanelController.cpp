/*
 * Builds the notch's parts, starts and stops them, and holds the state they publish. The
 * constructor makes the displays and the hover logic; start() lays out the panels and connects the
 * monitors, the screens and the feed, and stop() undoes those connections and clears the panels.
 * Pointer events, keys and menu tracking go to m_hover, while the feed's signals are passed on as
 * the controller's own. The setters store a value before sending its signal, so a listener that
 * reads back sees the new one. Pin and timer queries are answered by m_hover, panel and geometry
 * queries by m_displays.
 */
#include "notch/NotchPanelController.h"

#include "notch/NotchHover.h"
#include "notch/NotchView.h"
#include "platform/Clock.h"
#include "platform/ReduceMotion.h"
#include "settings/Settings.h"
#include "ui/Animations.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

// In seconds, as holdForScreenshot() takes it.
constexpr double kScreenshotHold = 8.0;

} // namespace

NotchPanelController::NotchPanelController(
    const Settings& settings, NotchModels models, Services services, TabViews tabViews, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_feed(&models.feed)
    , m_dropFiles(std::move(models.dropFiles))
    , m_updater(models.updater)
    , m_menuActions(std::move(models.menu))
    , m_screens(&services.screens)
    , m_events(&services.monitors)
    , m_clock(&services.clock)
    , m_reduceMotion(&services.reduceMotion)
    , m_after(std::move(services.after))
    , m_tabViews(std::move(tabViews))
{
    // Tests the member, since the parameter's function has been moved from by now.
    Q_ASSERT_X(m_after, "NotchPanelController", "the notch needs main-queue timers");
    // The given action is moved into the wrapper before the wrapper takes its place, so it doesn't
    // call itself. An empty action stays empty, which keeps "Settings…" out of the menu.
    if (m_menuActions.openSettings)
        m_menuActions.openSettings = [this, open = std::move(m_menuActions.openSettings)] { openWindow(open); };
    m_displays = std::make_unique<NotchDisplays>(*m_screens, [this](NotchPanel& panel, DisplayID display) {
        useFrameClock(&panel, *m_clock);
        auto* view = new NotchView(*this, display);
        // setContent() makes the panel the view's parent, so the view is deleted with it.
        panel.setContent(view);
        // The panel is the connection's context, so the captured pointer is not used after the
        // panel is gone. The outline is rounded to whole pixels, as a QRegion needs.
        connect(view, &NotchView::outlineChanged, &panel, [p = &panel](const QPainterPath& outline) {
            p->setShapeMask(QRegion(outline.toFillPolygon().toPolygon()));
        });
    });
    // m_hover is declared after m_displays and so is destroyed first: its scheduled work is
    // cancelled while the displays still exist.
    m_hover = std::make_unique<NotchHover>(*this, *m_events, m_after);
    // The glow follows the desktop's setting at once.
    connect(m_reduceMotion, &ReduceMotion::isOnChanged, this, &NotchPanelController::glowChanged);
}

NotchPanelController::~NotchPanelController()
{
    // The members are still alive in this body, which stop() relies on. It also takes back the key
    // handler, which captures this controller.
    stop();
}

void NotchPanelController::openForArrival()
{
    if (!panel())
        return;
    // Read before expand(), which sets the flag. A notch that was already open only changes its
    // tab and gets no new pin.
    const bool wasOpen = m_isExpanded;
    expand(Tab::agents);
    if (!wasOpen)
        m_hover->pinForApproval();
}

void NotchPanelController::releaseApprovalPin()
{
    // Without this pin nothing happens, so a notch opened by hovering stays open when the last
    // approval goes.
    if (!m_hover->pinnedForApproval())
        return;
    m_hover->releaseApprovalPin();
    if (!NotchGeometry::contains(shapeRect(true), pointerLocation()))
        collapse();
}

void NotchPanelController::setTab(Tab tab)
{
    m_tab = tab;
    Q_EMIT tabChanged();
}

void NotchPanelController::setExpanded(bool on)
{
    m_isExpanded = on;
    // Must follow the assignment: updateAttention() hands the flag to the event monitors.
    updateAttention();
    Q_EMIT expandedChanged();
}

void NotchPanelController::setDropTargeted(bool on)
{
    m_isDropTargeted = on;
    // Files held over the notch keep it open.
    if (on)
        m_hover->cancelClose();
    Q_EMIT dropTargetChanged();
}

void NotchPanelController::setDetailSessionID(const std::optional<QString>& id)
{
    m_detailSessionID = id;
    Q_EMIT detailSessionChanged();
}

void NotchPanelController::setPrDetailID(const std::optional<QString>& id)
{
    m_prDetailID = id;
    Q_EMIT prDetailChanged();
}

void NotchPanelController::setComposingAgent(bool on)
{
    m_isComposingAgent = on;
    // Shared with setConfirmEndOnOpen(): a listener has to read both flags to know which one
    // changed.
    Q_EMIT composingChanged();
}

void NotchPanelController::setConfirmEndOnOpen(bool on)
{
    m_confirmEndOnOpen = on;
    Q_EMIT composingChanged();
}

void NotchPanelController::setActiveDisplay(std::optional<DisplayID> display)
{
    m_activeDisplay = display;
    Q_EMIT activeDisplayChanged();
}

const std::map<DisplayID, NotchGeometry>& NotchPanelController::geometries() const
{
    return m_displays->geometries();
}

const std::map<DisplayID, std::unique_ptr<NotchPanel>>& NotchPanelController::panels() const
{
    return m_displays->panels();
}

std::optional<double> NotchPanelController::rightFreeSpace() const
{
    return m_displays->rightFreeSpace();
}

bool NotchPanelController::pinnedForApproval() const
{
    return m_hover->pinnedForApproval();
}

bool NotchPanelController::pinnedByKeyboard() const
{
    return m_hover->pinnedByKeyboard();
}

bool NotchPanelController::pointerVisited() const
{
    return m_hover->pointerVisited();
}

bool NotchPanelController::pinnedForScreenshot() const
{
    return m_hover->pinnedForScreenshot();
}

bool NotchPanelController::menuOpen() const
{
    return m_hover->menuOpen();
}

const Dispatch::WorkItemPtr& NotchPanelController::screenshotWork() const
{
    return m_hover->screenshotWork();
}

const Dispatch::WorkItemPtr& NotchPanelController::expandWork() const
{
    return m_hover->expandWork();
}

const Dispatch::WorkItemPtr& NotchPanelController::collapseWork() const
{
    return m_hover->collapseWork();
}

bool NotchPanelController::isExpanded(std::optional<DisplayID> display) const
{
    if (!m_isExpanded)
        return false;
    if (!display)
        return true;
    return m_activeDisplay && *m_activeDisplay == *display;
}

bool NotchPanelController::onEveryDisplay() const
{
    return m_settings.notchOnEveryDisplayInEffect();
}

bool NotchPanelController::offerScreenshot()
{
    // Comes before the check below because panel() follows the active display.
    adoptDisplayUnderPointer();
    if (!panel())
        return false;
    if (m_isExpanded) {
        setTab(Tab::agents);
    } else {
        expand(Tab::agents);
        m_hover->pinForScreenshot();
    }
    // Also reached by an open notch that an earlier offer pinned: a new offer asks for the hold
    // again as long as the pointer hasn't visited. A notch opened any other way gets no hold.
    if (m_hover->pinnedForScreenshot() && !m_hover->pointerVisited())
        m_hover->holdForScreenshot(kScreenshotHold);
    return true;
}

void NotchPanelController::start()
{
    // Existing panels mean the notch is already up; going on would connect everything a second
    // time.
    if (!panels().empty())
        return;
    layout();
    // Pointer events of the whole desktop, keys sent to the application, its menus.
    m_monitors << connect(m_events, &EventMonitors::pointerEvent, this,
        [this](EventMonitors::PointerEvent type, bool own) { m_hover->track(type, own); });
    m_monitors << connect(
        m_events, &EventMonitors::menuTracking, this, [this](bool open) { m_hover->menuTracking(open); });
    // A single handler rather than a signal connection, so it isn't in m_monitors and stop()
    // clears it by itself.
    m_events->keyHandler = [this](int key, QWindow* window) { return m_hover->handleKey(key, window); };
    m_events->start();
    // layout() sent the zones before the monitors were started; they are sent again now that they
    // run.
    updateAttention();
    m_observers << connect(m_screens, &Screens::screensChanged, this, [this] {
        if (panels().empty())
            return;
        // Closes before the new layout, so that collapse() gives the keyboard back and drops the
        // pins while the panel it was open on is still the active one.
        collapse();
        layout();
        measureMenuBar();
    });

    // Measured again on every change of the displays or their work areas (the
    // observer above): nothing else here moves what the measurement reads.
    measureMenuBar();

    // The views show the activity and the marks; the artwork listens to its model itself.
    m_panelCancellables << connect(m_feed, &NotchFeed::activityChanged, this, &NotchPanelController::activityChanged);
    m_panelCancellables << connect(m_feed, &NotchFeed::marksChanged, this, &NotchPanelController::marksChanged);
    Q_EMIT runningChanged(true);
}

void NotchPanelController::stop()
{
    // The events are stopped and every connection is cut before the displays are cleared, so no
    // event or screen change is handled halfway through.
    m_events->stop();
    m_events->keyHandler = nullptr;
    for (auto& c : m_monitors)
        disconnect(c);
    m_monitors.clear();
    for (auto& c : m_observers)
        disconnect(c);
    m_observers.clear();
    for (auto& c : m_panelCancellables)
        disconnect(c);
    m_panelCancellables.clear();
    m_displays->clear();
    // Set directly rather than through collapse(), so m_leftOff keeps what the last real close
    // recorded.
    m_isExpanded = false;
    // These signals go out on every call, even when the notch wasn't running, and also from the
    // destructor.
    Q_EMIT panelsChanged();
    Q_EMIT expandedChanged();
    Q_EMIT runningChanged(false);
}
