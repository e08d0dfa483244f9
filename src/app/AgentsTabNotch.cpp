/*
 * Adapts the notch's controller to the interface the Agents tab uses. Reads and writes go straight
 * through to the controller. The copies kept here serve only forward(), which compares them with
 * the live values to decide which signals to send.
 */
#include "app/AgentsTabNotch.h"

#include "notch/NotchPanelController.h"

AgentsTabNotch::AgentsTabNotch(NotchPanelController& notch, QObject* parent)
    : AgentsNotch(parent)
    , m_notch(notch)
{
    // Takes the controller's present state as the baseline while nothing can be connected to this
    // object yet, so later signals report only real changes.
    forward();
    connect(&m_notch, &NotchPanelController::detailSessionChanged, this, &AgentsTabNotch::forward);
    connect(&m_notch, &NotchPanelController::composingChanged, this, &AgentsTabNotch::forward);
    // An opening that starts over lets go of the page without a signal of its own.
    connect(&m_notch, &NotchPanelController::expandedChanged, this, &AgentsTabNotch::forward);
}

void AgentsTabNotch::forward()
{
    const bool page = m_detail != m_notch.detailSessionID() || m_confirmEnd != m_notch.confirmEndOnOpen();
    const bool composing = m_composing != m_notch.isComposingAgent();
    // All copies are updated before either signal goes out: a slot that changes the notch and so
    // re-enters forward() compares with current values, and the same change isn't sent twice.
    m_detail = m_notch.detailSessionID();
    m_confirmEnd = m_notch.confirmEndOnOpen();
    m_composing = m_notch.isComposingAgent();
    if (page)
        Q_EMIT pageChanged();
    if (composing)
        Q_EMIT composingChanged();
}

std::optional<QString> AgentsTabNotch::detailSessionID() const
{
    return m_notch.detailSessionID();
}

void AgentsTabNotch::setDetailSessionID(const std::optional<QString>& id)
{
    m_notch.setDetailSessionID(id);
}

bool AgentsTabNotch::isComposingAgent() const
{
    return m_notch.isComposingAgent();
}

void AgentsTabNotch::setComposingAgent(bool on)
{
    m_notch.setComposingAgent(on);
}

bool AgentsTabNotch::confirmEndOnOpen() const
{
    return m_notch.confirmEndOnOpen();
}

void AgentsTabNotch::setConfirmEndOnOpen(bool on)
{
    m_notch.setConfirmEndOnOpen(on);
}

void AgentsTabNotch::setEditing(bool on)
{
    m_notch.setEditing(on);
}

void AgentsTabNotch::collapse()
{
    m_notch.collapse();
}
