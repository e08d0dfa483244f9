#pragma once

#include "agents/AgentBridge.h"

#include <QWidget>

#include <functional>

class CapsuleButton;
class Text;

// A pending permission prompt with its decisions: Deny, Ask in Terminal,
// Always Allow (when Claude Code offers it) and Allow.
class ApprovalCard final : public QWidget
{
    Q_OBJECT
public:
    using Decide = std::function<void(AgentBridge::Decision)>;

    struct Content
    {
        QString title; // "Claude wants to use <tool>"
        QString location; // folder, then " · " detail
        std::optional<QString> queued; // "+N more"
        QString subject;
        QList<std::pair<QString, AgentBridge::Decision>> buttons; // in order, spacer before "Always Allow"/"Allow"
        bool operator==(const Content&) const = default;
    };
    static Content content(const AgentBridge::Approval& approval, int queued);

    ApprovalCard(const AgentBridge::Approval& approval, int queued, Decide decide, QWidget* parent = nullptr);

    const Content& shown() const { return m_content; }
    CapsuleButton* button(const QString& title) const;
    // The count of prompts queued behind this one changed: updated in place, so
    // the card under the pointer is neither rebuilt nor animated again.
    void setQueued(int queued);

private:
    Content m_content;
    Text* m_queued = nullptr;
    QList<CapsuleButton*> m_buttons;
};
