#pragma once

#include "notch/NotchActivity.h"
#include "notch/NotchDisplays.h"
#include "notch/NotchFeed.h"
#include "notch/NotchGeometry.h"
#include "notch/NotchMenu.h"
#include "notch/NotchPanel.h"
#include "notch/NotchTabs.h"
#include "platform/Dispatch.h"
#include "platform/EventMonitors.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class NotchHover;
class Clock;
class ReduceMotion;
class QUrl;
class QWidget;
class Screens;
class Settings;
class UpdateNotice;

// The window system the notch runs on: the real one in the application, fakes
// in tests. Every member is required.
struct NotchServices
{
    Screens& screens;
    EventMonitors& monitors;
    const Clock& clock;
    // The desktop's request for less motion (the alert glow then never pulses).
    const ReduceMotion& reduceMotion;
    // Main-queue timers (the delayed open and close, the screenshot hold).
    std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> after;
};

// What the notch shows, made by the application's assembly; both outlive the controller.
struct NotchModels
{
    // Its opening state, activity, the tabs' marks and the closed notch's music.
    NotchFeed& feed;
    // Files dropped on the notch (the shelf takes them).
    std::function<void(const QList<QUrl>& urls)> dropFiles;
    // The update check the open notch offers; none without one.
    UpdateNotice* updater;
    // What the notch's right-click menu offers.
    NotchMenuActions menu;
};

// The notch: coordinates its parts: the displays and their panels
// (NotchDisplays), the hover and pin state (NotchHover), and the open and
// closed states it publishes. It reads the models only through its feed; what
// the models ask of it is connected by the assembly. Main thread only.
class NotchPanelController final : public QObject
{
    Q_OBJECT
public:
    // The expanded notch's tabs, and which one it opens on (NotchTabs).
    using Tab = NotchTab;
    using LeftOff = NotchLeftOff;

    using Activity = NotchActivity;
    using Indicator = NotchIndicator;

    using Services = NotchServices;

    using OpeningState = NotchOpeningState;

    // Makes the view of a tab for the expanded notch (owned by the caller); none
    // for a tab that has no view yet.
    using TabViews = std::function<QWidget*(Tab tab)>;

    NotchPanelController(
        const Settings& settings, NotchModels models, Services services, TabViews tabViews, QObject* parent = nullptr);

    QWidget* makeTabView(Tab tab) const { return m_tabViews ? m_tabViews(tab) : nullptr; }
    ~NotchPanelController() override;

    // Published state (each assignment sends its own signal).
    bool isExpanded() const { return m_isExpanded; }
    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    bool isDropTargeted() const { return m_isDropTargeted; }
    void setDropTargeted(bool on);
    const std::map<DisplayID, NotchGeometry>& geometries() const;
    std::optional<DisplayID> activeDisplay() const { return m_activeDisplay; }
    void setActiveDisplay(std::optional<DisplayID> display);
    const std::optional<QString>& detailSessionID() const { return m_detailSessionID; }
    void setDetailSessionID(const std::optional<QString>& id);
    const std::optional<QString>& prDetailID() const { return m_prDetailID; }
    void setPrDetailID(const std::optional<QString>& id);
    const std::optional<LeftOff>& leftOff() const { return m_leftOff; }
    bool isComposingAgent() const { return m_isComposingAgent; }
    void setComposingAgent(bool on);
    bool confirmEndOnOpen() const { return m_confirmEndOnOpen; }
    void setConfirmEndOnOpen(bool on);
    bool isEditing() const { return m_isEditing; }
    // The settings the notch reads its own switches from.
    const Settings& settings() const { return m_settings; }
    // Whether the desktop asks for less motion.
    const ReduceMotion& reduceMotion() const { return *m_reduceMotion; }

    // What it shows.
    const NotchFeed& feed() const { return *m_feed; }
    void dropFiles(const QList<QUrl>& urls) const { m_dropFiles(urls); }
    UpdateNotice* updater() const { return m_updater; }

    // The hover and pin state, and the displays.
    bool pinnedForApproval() const;
    bool pinnedByKeyboard() const;
    bool pointerVisited() const;
    bool pinnedForScreenshot() const;
    const Dispatch::WorkItemPtr& screenshotWork() const;
    bool menuOpen() const;
    const std::map<DisplayID, std::unique_ptr<NotchPanel>>& panels() const;
    std::optional<double> rightFreeSpace() const;
    const NotchDisplays& displays() const { return *m_displays; }
    const NotchHover& hover() const { return *m_hover; }

    // Brings the notch up (panels, monitors, measurement, forwarding, screenshot watcher)
    // and takes it down. Both may be called any number of times.
    void start();
    void stop();

    // False when closed; true when no display is given; else whether it is the live display.
    bool isExpanded(std::optional<DisplayID> display) const;
    // "notchOnEveryDisplay" when it is a Boolean, true otherwise.
    bool onEveryDisplay() const;

    void collapse();
    void toggleFromKeyboard();
    // Opens one of the application's own windows from the notch (its menu's
    // "Settings…", a tab's "Setup…", "Review profiles…"): the notch, above
    // every window, closes first and drops its keyboard pin, so the window
    // comes uncovered and takes the keyboard. The notch's own dialogs (a folder
    // to choose) keep it open and do not come here.
    void openWindow(const std::function<void()>& show);
    void setEditing(bool on);
    // An approval or question arrived: opens on the Agents tab (pinned when it was closed).
    void openForArrival();
    // No approval and no question is left: releases the approval pin, and closes
    // unless the pointer is on the notch.
    void releaseApprovalPin();
    // New screenshots are on offer: opens on the Agents tab on the display under
    // the pointer and holds it open a while. False when no panel can show them.
    bool offerScreenshot();

    // The panel of the active display, if both exist.
    NotchPanel* panel() const;
    std::optional<NotchGeometry> geometry(std::optional<DisplayID> display) const;
    QSizeF expandedSize() const;
    QSizeF collapsedSize(std::optional<DisplayID> display) const;
    double collapsedOffset(std::optional<DisplayID> display) const;
    // What the closed notch shows now.
    Activity activity() const;
    ActivityInputs activityInputs() const;
    // The notch shape's rectangle on the active display (screen coordinates).
    QRectF shapeRect(bool expanded) const;
    void layout();
    void measureMenuBar();

    // The application's entries of the notch's own right-click menu; its
    // "Settings…" comes through openWindow().
    const NotchMenuActions& menuActions() const { return m_menuActions; }

    // Tests place the pointer (screen coordinates, y upward).
    void setPointerSourceForTesting(std::function<QPointF()> source) { m_pointerSource = std::move(source); }

    Screens& screens() const { return *m_screens; }
    const Dispatch::WorkItemPtr& expandWork() const;
    const Dispatch::WorkItemPtr& collapseWork() const;
    OpeningState openingState() const;

Q_SIGNALS:
    void expandedChanged();
    void tabChanged();
    void detailSessionChanged();
    void prDetailChanged();
    // The composer or the end confirmation was shown or left (also by a close).
    void composingChanged();
    void dropTargetChanged();
    void activeDisplayChanged();
    // Panels were made or taken down (start, stop, a new layout).
    void panelsChanged();
    // start() brought the notch up (true) or stop() took it down.
    void runningChanged(bool running);
    // The notch opened (not sent by a tab change of an open notch).
    void opened();
    // The shortcut opened the notch and gave it the keyboard.
    void openedFromKeyboard();
    // What the closed notch shows: the feed's activity while running, the names
    // setting, the room measured right of the notch.
    void activityChanged();
    // The tabs' marks and the alert, while running.
    void marksChanged();
    // Whether and how the alert glows: its setting, the desktop's reduce motion.
    void glowChanged();

private:
    friend class NotchHover;

    void expand(std::optional<Tab> tab);
    void updateAttention();
    void setExpanded(bool on);
    void adoptDisplayUnderPointer();
    QPointF pointerLocation() const;

    const Settings& m_settings;

    bool m_isExpanded = false;
    Tab m_tab = Tab::nowPlaying;
    bool m_isDropTargeted = false;
    std::optional<DisplayID> m_activeDisplay;
    std::optional<QString> m_detailSessionID;
    std::optional<QString> m_prDetailID;
    std::optional<LeftOff> m_leftOff;
    bool m_isComposingAgent = false;
    bool m_confirmEndOnOpen = false;
    bool m_isEditing = false;
    const NotchFeed* m_feed = nullptr;
    std::function<void(const QList<QUrl>&)> m_dropFiles;
    UpdateNotice* m_updater = nullptr;
    QList<QMetaObject::Connection> m_monitors;
    QList<QMetaObject::Connection> m_observers;
    QList<QMetaObject::Connection> m_panelCancellables;

    std::function<QPointF()> m_pointerSource;
    NotchMenuActions m_menuActions;

    Screens* m_screens = nullptr;
    EventMonitors* m_events = nullptr;
    const Clock* m_clock = nullptr;
    const ReduceMotion* m_reduceMotion = nullptr;
    std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> m_after;
    TabViews m_tabViews;
    std::unique_ptr<NotchDisplays> m_displays;
    std::unique_ptr<NotchHover> m_hover;
};
