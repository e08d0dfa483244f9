#pragma once

#include "agents_tab/AgentsNotch.h"

class NotchPanelController;

// The notch as the Agents tab sees it.
class AgentsTabNotch final : public AgentsNotch
{
    Q_OBJECT
public:
    explicit AgentsTabNotch(NotchPanelController& notch, QObject* parent = nullptr);

    std::optional<QString> detailSessionID() const override;
    void setDetailSessionID(const std::optional<QString>& id) override;
    bool isComposingAgent() const override;
    void setComposingAgent(bool on) override;
    bool confirmEndOnOpen() const override;
    void setConfirmEndOnOpen(bool on) override;
    void setEditing(bool on) override;
    void collapse() override;

private:
    // Forwards only what the tab shows, and only when it changed.
    void forward();

    NotchPanelController& m_notch;
    std::optional<QString> m_detail;
    bool m_confirmEnd = false;
    bool m_composing = false;
};
