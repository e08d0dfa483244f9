#include "app/PrTabsNotch.h"

#include "notch/NotchPanelController.h"

PrTabsNotch::PrTabsNotch(NotchPanelController& notch, QObject* parent)
    : PullRequestsNotch(parent)
    , m_notch(notch)
    , m_last(notch.prDetailID())
{
    // Every assignment is heard; the tab hears of it only when its detail changed.
    connect(&m_notch, &NotchPanelController::prDetailChanged, this, [this] {
        if (m_notch.prDetailID() == m_last)
            return;
        m_last = m_notch.prDetailID();
        Q_EMIT prDetailChanged();
    });
}

std::optional<QString> PrTabsNotch::prDetailID() const
{
    return m_notch.prDetailID();
}

void PrTabsNotch::setPrDetailID(const std::optional<QString>& id)
{
    m_notch.setPrDetailID(id);
}
