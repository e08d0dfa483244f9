/*
 * Passes the open detail's id through to the notch controller and back, emitting a change only
 * when the id differs from the last one.
 */
#pragma once

#include "pr_tabs/PullRequestsView.h"

class NotchPanelController;

// The notch as the PRs tab sees it.
class PrTabsNotch final : public PullRequestsNotch
{
    Q_OBJECT
public:
    explicit PrTabsNotch(NotchPanelController& notch, QObject* parent = nullptr);

    std::optional<QString> prDetailID() const override;
    void setPrDetailID(const std::optional<QString>& id) override;

private:
    NotchPanelController& m_notch;
    std::optional<QString> m_last;
};
