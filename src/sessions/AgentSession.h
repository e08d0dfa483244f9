#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One session as the registry lists it: a running Claude Code session or a
// recent Codex thread. Known to the registry as AgentSession; a header of
// its own so that terminals can take sessions without the registry.
struct AgentSession
{
    enum class Status { working, waiting, yourTurn, idle };
    enum class Tool { claude, codex };

    static QString toolText(Tool tool)
    {
        return tool == Tool::claude ? QStringLiteral("Claude") : QStringLiteral("Codex");
    }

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
    bool operator==(const AgentSession&) const = default;
};
