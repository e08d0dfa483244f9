#pragma once

#include "agents/Agents.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The steps of the registry's merge that need no outside service: pure functions
// over the scan, the hook state and the registry's memory.
namespace SessionMerge {

// The hook bridge's live state, keyed by the agent's own session id.
struct HookState
{
    struct Waiting
    {
        QString reason;
        QDateTime since;
    };
    struct Message
    {
        QString text;
        QDateTime date;
    };
    QSet<QString> approvals; // sessions with a pending approval
    QHash<QString, std::optional<QString>> questions; // first pending question's first item text
    QHash<QString, Waiting> waiting;
    QHash<QString, Message> lastMessages;
};

struct Memory
{
    QHash<QString, Agents::Status> previous;
    QHash<QString, QDateTime> previousUpdated;
    QHash<QString, QDateTime> workingSince;
    std::optional<std::pair<QString, QDateTime>> lastPrompted;
};

struct FinishedTurn
{
    Agents::Session session; // as it stood when the turn was found finished
    std::optional<double> duration; // seconds; none when the start was not seen
};

inline constexpr double messageSlackSeconds = 5;
inline constexpr double movedOnSeconds = 2;
inline constexpr double yourTurnSeconds = 3600;
inline constexpr double attendedSeconds = 0.5;
inline constexpr double shortTurnSeconds = 20;

// Step 1: sessions being ended, and hidden ones not updated since, are left out.
QList<Agents::Session> filter(
    const QList<Agents::Session>& scanned, const QSet<QString>& ending, const QHash<QString, QDateTime>& hidden);

// Whether a session changed more than 2 s after a waiting report. `transcriptModified`
// is the transcript's modification date as the last scan saw it.
bool hasMovedOn(
    const Agents::Session& session, const QDateTime& since, const std::optional<QDateTime>& transcriptModified);

// Step 2: hook state over Claude Code sessions.
void applyHooks(
    QList<Agents::Session>& sessions, const HookState& hooks, const QHash<QString, QDateTime>& transcriptModified);

// Step 3: idle sessions with an unacknowledged turn under an hour old become yourTurn.
void applyYourTurn(
    QList<Agents::Session>& sessions, const QHash<QString, QDateTime>& acknowledged, const QDateTime& now);

// Step 4 (and the scan's order): later start first, equal starts by ascending id.
void sort(QList<Agents::Session>& sessions);

// Step 6: brief fields from recaps, Codex progress or the AI briefs.
void applyBriefs(
    QList<Agents::Session>& sessions, bool enabled, const QHash<QString, QString>& lines, const QSet<QString>& pending);

// Steps 7 to 9 (bookkeeping): turns that start, attended turns (acknowledged now)
// and finished turns. Short finished turns are acknowledged here; the others are
// returned for the registry to announce or check.
struct Turns
{
    bool acknowledgedChanged = false;
    QList<FinishedTurn> finished;
};
Turns applyTurns(
    QList<Agents::Session>& sessions, Memory& memory, QHash<QString, QDateTime>& acknowledged, const QDateTime& now);

// Step 10.
void remember(const QList<Agents::Session>& sessions, Memory& memory);

} // namespace SessionMerge
