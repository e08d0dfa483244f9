// Opening and closing the notch: the tab it opens on and the state a close
// leaves behind.
#include "notch/NotchPanelController.h"

#include "notch/NotchDisplays.h"
#include "notch/NotchHover.h"
#include "platform/Clock.h"
#include "ui/HoverRegistry.h"

#include <utility>

NotchPanelController::OpeningState NotchPanelController::openingState() const
{
    return m_feed->openingState();
}

void NotchPanelController::expand(std::optional<Tab> tab)
{
    m_hover->cancelOpenAndClose();
    if (tab)
        setTab(*tab);
    if (m_isExpanded)
        return;
    const OpeningState state = openingState();
    if (!m_leftOff || NotchTabs::somethingNew(*m_leftOff, state)) {
        // Something new: start over on the tab that shows it.
        m_detailSessionID.reset();
        m_prDetailID.reset();
        if (!tab)
            setTab(NotchTabs::choose(state));
    }
    setExpanded(true);
    if (NotchPanel* live = panel())
        live->setIgnoresMouseEvents(false);
    Q_EMIT opened();
    // No haptic feedback on this hardware.
}

void NotchPanelController::collapse()
{
    m_hover->cancelOpenAndClose();
    if (!m_isExpanded)
        return;
    m_isExpanded = false;
    if (NotchPanel* live = panel())
        HoverRegistry::of(live).setPointer(std::nullopt);
    const bool wasTargeted = std::exchange(m_isDropTargeted, false);
    m_hover->unpinAll();
    m_isEditing = false;
    m_leftOff = LeftOff {m_clock->now(), m_feed->openingState().needsAttention};
    const bool wasComposing = m_isComposingAgent || m_confirmEndOnOpen;
    m_isComposingAgent = false;
    m_confirmEndOnOpen = false;
    // The panel stays on screen but gives the keyboard back.
    if (NotchPanel* live = panel())
        live->resignKey();
    m_displays->setIgnoresMouseEvents(true);
    updateAttention();
    Q_EMIT expandedChanged();
    if (wasTargeted)
        Q_EMIT dropTargetChanged();
    if (wasComposing)
        Q_EMIT composingChanged();
}

void NotchPanelController::toggleFromKeyboard()
{
    if (m_isExpanded) {
        collapse();
        return;
    }
    adoptDisplayUnderPointer();
    NotchPanel* live = panel();
    if (!live)
        return;
    expand(std::nullopt);
    m_hover->pinByKeyboard();
    live->makeKey();
    Q_EMIT openedFromKeyboard();
}

void NotchPanelController::openWindow(const std::function<void()>& show)
{
    // Closed as the window is asked for, not when the keyboard reaches it:
    // focus comes late and twice on a loaded desktop.
    collapse();
    show();
}

void NotchPanelController::setEditing(bool on)
{
    m_isEditing = on;
    if (NotchPanel* live = panel(); on && live)
        live->makeKey();
}

void NotchPanelController::updateAttention()
{
    // Near any notch the pointer is watched closely.
    m_events->setAttention(m_displays->attentionZones(), m_isExpanded);
}
