#include "app/PrTabsNotch.h"

#include "notch/NotchPanelController.h"

PrTabsNotch::PrTabsNotch(NotchPanelController& notch, QObject* parent)
    : PullRequestsNotch(parent)
    , m_notch(notch)
    , m_last(notch.prDetailID())
{
    // The notch changes with every model it shows; the tab hears only of its detail.
    connect(&m_notch, &NotchPanelController::changed, this, [this] {
        if (m_notch.prDetailID() == m_last)
            return;
        m_last = m_notch.prDetailID();
        Q_EMIT changed();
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
