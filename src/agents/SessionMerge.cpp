/*
 * Turns a raw scan of agent sessions into the list the user sees, and works out which turns began
 * or finished between two passes. Hook state is laid over the scan first, then idle sessions
 * become `yourTurn`, and `applyTurns` compares the resulting statuses with those in `Memory`. It
 * must therefore run after the status steps and before `remember`, which overwrites what it
 * compares with. The acknowledged table links passes too: `applyTurns` writes it and
 * `applyYourTurn` reads it in the next one.
 */
#include "agents/SessionMerge.h"

#include "agents/Brief.h"

#include <algorithm>

namespace SessionMerge {

using Status = Agents::Status;

namespace {

qint64 ms(double seconds)
{
    return qint64(seconds * 1000.0);
}

} // namespace

QList<Agents::Session> filter(
    const QList<Agents::Session>& scanned, const QSet<QString>& ending, const QHash<QString, QDateTime>& hidden)
{
    QList<Agents::Session> out;
    out.reserve(scanned.size());
    for (const auto& s : scanned) {
        if (ending.contains(s.id))
            continue;
        // A hidden session returns only when updated later than the mark; an update at the very
        // same time keeps it hidden.
        if (const auto it = hidden.constFind(s.id); it != hidden.constEnd() && !(s.updated > *it))
            continue;
        out.append(s);
    }
    return out;
}

bool hasMovedOn(
    const Agents::Session& session, const QDateTime& since, const std::optional<QDateTime>& transcriptModified)
{
    if (since.msecsTo(session.updated) > ms(movedOnSeconds))
        return true;
    return transcriptModified && transcriptModified->isValid()
        && since.msecsTo(*transcriptModified) > ms(movedOnSeconds);
}

// The order gives the priority: approval, then question, then waiting report. The last message is
// set first, so that any of these can replace it as summary. The hook tables are keyed by
// `sessionID`, not by the `id` that the other steps use.
void applyHooks(
    QList<Agents::Session>& sessions, const HookState& hooks, const QHash<QString, QDateTime>& transcriptModified)
{
    for (auto& s : sessions) {
        if (s.tool != Agents::Tool::claude)
            continue;
        if (const auto m = hooks.lastMessages.constFind(s.sessionID); m != hooks.lastMessages.constEnd()) {
            // A message may be slightly older than the session's update. With an update at
            // 12:00:10, one from 12:00:05 is used and one from 12:00:04 is not.
            if (m->date >= s.updated.addMSecs(-ms(messageSlackSeconds)))
                s.summary = m->text;
        }
        if (hooks.approvals.contains(s.sessionID)) {
            s.status = Status::waiting;
            s.summary = QStringLiteral("Waiting for permission");
            continue;
        }
        if (const auto q = hooks.questions.constFind(s.sessionID); q != hooks.questions.constEnd()) {
            s.status = Status::waiting;
            s.summary = q->value_or(QStringLiteral("Has a question for you"));
            continue;
        }
        if (const auto w = hooks.waiting.constFind(s.sessionID); w != hooks.waiting.constEnd()) {
            const auto modified = transcriptModified.constFind(s.sessionID);
            const std::optional<QDateTime> t
                = modified == transcriptModified.constEnd() ? std::nullopt : std::optional(*modified);
            // Hooks may not withdraw a waiting report, so a session that has changed since keeps
            // the status the scan gave it.
            if (!hasMovedOn(s, w->since, t)) {
                s.status = Status::waiting;
                s.summary = w->reason;
            }
        }
    }
}

void applyYourTurn(
    QList<Agents::Session>& sessions, const QHash<QString, QDateTime>& acknowledged, const QDateTime& now)
{
    for (auto& s : sessions) {
        if (s.status != Status::idle)
            continue;
        if (!(s.updated.msecsTo(now) < ms(yourTurnSeconds)))
            continue;
        const auto ack = acknowledged.constFind(s.id);
        // An acknowledgement covers updates up to and including its own time; a later update makes
        // it the user's turn again.
        if (ack == acknowledged.constEnd() || *ack < s.updated)
            s.status = Status::yourTurn;
    }
}

void sort(QList<Agents::Session>& sessions)
{
    std::stable_sort(sessions.begin(), sessions.end(), [](const Agents::Session& a, const Agents::Session& b) {
        if (a.started != b.started)
            return a.started > b.started;
        // Without the tie-break by id, sessions with equal starts could change places whenever the
        // scan's order did.
        return a.id < b.id;
    });
}

void applyBriefs(
    QList<Agents::Session>& sessions, bool enabled, const QHash<QString, QString>& lines, const QSet<QString>& pending)
{
    for (auto& s : sessions) {
        if (enabled) {
            // A recap takes precedence. One that can't be split goes straight to the stored lines
            // below, also for a Codex session.
            if (s.recap) {
                if (const auto split = Brief::split(*s.recap)) {
                    s.brief = split->line;
                    s.briefNext = split->next;
                    continue;
                }
            } else if (s.tool == Agents::Tool::codex) {
                const std::optional<QString>& source = s.status == Status::working ? s.progress : s.summary;
                if (source) {
                    if (const auto sentence = Brief::firstSentence(*source)) {
                        s.brief = sentence;
                        s.briefNext.reset();
                        continue;
                    }
                }
            }
        }
        // This is reached with `enabled` off as well. A session without a stored line has its
        // brief cleared.
        const auto line = lines.constFind(s.id);
        s.brief = line == lines.constEnd() ? std::nullopt : std::optional<QString>(*line);
        s.briefing = pending.contains(s.id);
    }
}

Turns applyTurns(
    QList<Agents::Session>& sessions, Memory& memory, QHash<QString, QDateTime>& acknowledged, const QDateTime& now)
{
    Turns turns;
    // 7: turns that start.
    for (const auto& s : sessions) {
        if (s.status != Status::working)
            continue;
        const auto prev = memory.previous.constFind(s.id);
        // A turn already running keeps its first start time, or its duration would shrink with
        // every pass.
        if (prev != memory.previous.constEnd() && *prev == Status::working)
            continue;
        // A session first seen while already working is timed from this pass, but is not taken as
        // just prompted, since nothing shows when its turn began.
        memory.workingSince.insert(s.id, now);
        if (prev != memory.previous.constEnd())
            memory.lastPrompted = std::make_pair(s.id, now);
    }
    // 8: sessions that moved on while already your turn: the user is at them.
    for (auto& s : sessions) {
        if (s.status != Status::yourTurn)
            continue;
        const auto prev = memory.previous.constFind(s.id);
        // A session that was working is left to the finished-turn loop below.
        if (prev == memory.previous.constEnd() || (*prev != Status::yourTurn && *prev != Status::idle))
            continue;
        const auto prevUpdated = memory.previousUpdated.constFind(s.id);
        if (prevUpdated == memory.previousUpdated.constEnd()
            || !(prevUpdated->msecsTo(s.updated) > ms(attendedSeconds)))
            continue;
        // Marked as of now, so the next `applyYourTurn` leaves the session idle until a later
        // update.
        acknowledged.insert(s.id, now);
        turns.acknowledgedChanged = true;
        memory.lastPrompted = std::make_pair(s.id, now);
        s.status = Status::idle;
    }
    // 9: finished turns.
    for (auto& s : sessions) {
        // Idle counts too, since an acknowledged turn stays idle. A session that goes from working
        // to waiting has not finished.
        if (s.status != Status::yourTurn && s.status != Status::idle)
            continue;
        const auto prev = memory.previous.constFind(s.id);
        if (prev == memory.previous.constEnd() || *prev != Status::working)
            continue;
        const Agents::Session copy = s;
        std::optional<double> duration;
        if (const auto since = memory.workingSince.constFind(s.id); since != memory.workingSince.constEnd()) {
            duration = double(since->msecsTo(now)) / 1000.0;
            memory.workingSince.erase(since);
        }
        // A turn of 19.9 s is acknowledged without being returned; one of 20 s is returned. A turn
        // of unknown length is never taken as short.
        if (duration && *duration < shortTurnSeconds) {
            acknowledged.insert(s.id, now);
            turns.acknowledgedChanged = true;
            s.status = Status::idle;
            continue;
        }
        turns.finished.append(FinishedTurn {copy, duration});
    }
    return turns;
}

void remember(const QList<Agents::Session>& sessions, Memory& memory)
{
    // Cleared first, so that a session missing from this pass counts as new if it comes back.
    // Start times and the last prompt are kept.
    memory.previous.clear();
    memory.previousUpdated.clear();
    for (const auto& s : sessions) {
        if (memory.previous.contains(s.id))
            continue; // the first occurrence counts
        memory.previous.insert(s.id, s.status);
        memory.previousUpdated.insert(s.id, s.updated);
    }
}

} // namespace SessionMerge
