#pragma once

#include "agents/Agents.h"
#include "agents/CodexDatabase.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Codex threads as sessions: the recently updated top-level threads of Codex's
// state database, each with its state read from the tail of its rollout.
namespace CodexSessions {

inline constexpr int maxThreads = 12;

struct State
{
    Agents::Status status = Agents::Status::idle;
    std::optional<QString> summary;
    std::optional<QString> progress;
    bool operator==(const State&) const = default;
};

struct Found
{
    Agents::Session session;
    std::optional<QString> rollout; // checked to lie in Codex's sessions folder
};

// Threads updated within `recency` seconds before `now`, most recent first.
QList<Found> discover(const QString& home, double recency, const QDateTime& now,
    int statementDeadlineMs = CodexDatabase::statementDeadlineMs);

// The state of a thread from the last 64 KiB of its rollout.
State state(const QString& rollout, const QDateTime& modified, const QDateTime& now);

// The same over a tail already read; `ageSeconds` is how long ago the rollout changed.
State stateOf(const QByteArray& tail, double ageSeconds);

// The text of an assistant commentary line; none for any other line.
std::optional<QString> commentary(const QByteArray& line);

// The first non-empty line of the name text, at most 60 characters, or "Codex thread".
QString displayName(const QString& nameText);

} // namespace CodexSessions
