#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class AgentBridge;

// The session registry: every known Claude Code and Codex session.
class Agents final : public QObject
{
    Q_OBJECT
public:
    enum class Status { working, waiting, yourTurn, idle };
    enum class Tool { claude, codex };

    static QString toolText(Tool tool) { return tool == Tool::claude ? QStringLiteral("Claude") : QStringLiteral("Codex"); }

    struct Session
    {
        QString id;
        QString sessionID;
        Tool tool = Tool::claude;
        QString name;
        QString cwd;
        Status status = Status::idle;
        QDateTime updated;
        std::optional<QString> profile;
        std::optional<qint32> pid;
        std::optional<QString> summary;
        std::optional<QString> title;
        std::optional<QString> brief;
        std::optional<QString> briefNext;
        bool briefing = false;
        std::optional<QString> recap;
        std::optional<QString> progress;
        QDateTime started;
        bool operator==(const Session&) const = default;
    };

    struct Completion
    {
        Session session;
        QDateTime date;
        bool operator==(const Completion&) const = default;
    };

    explicit Agents(AgentBridge* bridge, QObject* parent = nullptr);
    ~Agents() override;

    AgentBridge* bridge() const { return m_bridge; }
    const QList<Session>& sessions() const { return m_sessions; }
    const std::optional<Completion>& lastCompletion() const { return m_lastCompletion; }
    QList<Session> needsAttention() const;
    QList<Session> working() const;

    // Working folders of Codex threads of the last 60 days, each with its latest
    // update, in the database's row order; empty without a database. Any thread.
    static QList<std::pair<QString, QDateTime>> recentCodexFolders();

    void acknowledge(const QString& id);
    void refresh();

    // Asked when a long turn finishes: while true, no user notification.
    std::function<bool()> isPanelOpen = [] { return false; };

Q_SIGNALS:
    void changed();

protected:
    AgentBridge* m_bridge;
    QList<Session> m_sessions;
    std::optional<Completion> m_lastCompletion;
};
