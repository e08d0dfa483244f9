#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>

// The hook bridge: permission prompts and questions that Claude Code's hooks hold
// open until the user answers. Lives for the whole run.
class AgentBridge final : public QObject
{
    Q_OBJECT
public:
    struct Approval
    {
        QUuid id;
        QString sessionID;
        QString cwd;
        QString tool;
        QString subject;
        QString detail;
        QDateTime received;
        bool canAlwaysAllow = false;
        bool operator==(const Approval& o) const { return id == o.id; }
    };

    struct Question
    {
        struct Option
        {
            QString label;
            QString description;
            bool operator==(const Option&) const = default;
        };
        struct Item
        {
            QString question;
            QString header;
            QList<Option> options;
            bool multiSelect = false;
            bool operator==(const Item&) const = default;
        };
        QUuid id;
        QString sessionID;
        QString cwd;
        QDateTime received;
        QList<Item> items;
        bool operator==(const Question& o) const { return id == o.id; }
    };

    explicit AgentBridge(QObject* parent = nullptr);
    ~AgentBridge() override;

    const QList<Approval>& approvals() const { return m_approvals; }
    const QList<Question>& questions() const { return m_questions; }

    // Asked for every request that does not carry "agent_id"; false answers it at once.
    std::function<bool()> canPresentApprovals = [] { return false; };

Q_SIGNALS:
    void changed();
    void approvalArrived(const AgentBridge::Approval& approval);
    void questionArrived(const AgentBridge::Question& question);

protected:
    QList<Approval> m_approvals;
    QList<Question> m_questions;
};
