/*
 * Builds the list of agent sessions that the rest of the application reads and keeps it current. A
 * scan runs on a serial queue, its result comes back to be stored as the last scan, and a merge
 * then derives the visible list from that stored scan plus hook state, hidden and ending marks,
 * acknowledgements and briefs. The merge starts from the stored scan and not from the visible
 * list, so it can be repeated whenever one of those inputs changes, without scanning again. Code
 * that changes a mark therefore updates the table first and merges afterwards.
 */
#include "agents/Agents.h"

#include "agents/AgentBridge.h"
#include "agents/ClaudeSessions.h"
#include "agents/CodexSessions.h"
#include "agents/FinishedTurn.h"
#include "agents/ScanPacing.h"
#include "agents/SessionBriefs.h"
#include "agents/SessionFolders.h"
#include "agents/SessionMarks.h"
#include "agents/SessionMerge.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"

#include <QTimer>

Agents::Agents(AgentBridge* bridge, Services services, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
    , m_services(std::move(services))
    , m_memory(std::make_unique<SessionMerge::Memory>())
{
    // A reference, not a copy: the defaults filled in below have to end up in the stored services,
    // which later scans and checks copy from.
    auto& s = m_services;
    Q_ASSERT_X(s.clock, "Agents", "the registry's clock is required");
    if (!s.scan) {
        Q_ASSERT_X(s.processProbe, "Agents", "the registry's process checks are required");
        Clock* clock = s.clock;
        // Captures copies and the clock pointer instead of the registry, because this runs on the
        // scan queue. The probe is called inside, so each scan gets fresh process checks.
        s.scan = [clock, probe = s.processProbe, home = s.home] {
            return Agents::scan(home, probe(), codexRecencySeconds, clock->now());
        };
    }
    Q_ASSERT_X(s.defaults && s.settings && s.frontApplication && s.processOf && s.paneOfProcess && s.paneOfSession
            && s.focus && s.notifier && s.claudePath,
        "Agents", "the registry's desktop services are required");
    if (!s.hostAppIDs) {
        auto processOf = s.processOf;
        s.hostAppIDs = [processOf](const Session& session) { return FinishedTurn::hostAppIDs(session, processOf); };
    }

    m_hidden = SessionMarks::loadHidden(*s.defaults);
    // The callback merges again when the briefs ask for it, which puts new lines into the list
    // without a scan.
    m_briefs = new SessionBriefs(
        SessionBriefs::Options {s.clock, s.settings, s.claudePath, s.briefsEnabled, [this] { merge(); }, s.home}, this);
    m_queue = std::make_unique<Dispatch::SerialQueue>(QStringLiteral("app.sarnwick.agents"));
    m_acknowledged = SessionMarks::loadAcknowledged(*s.defaults, now());
    m_frontSince = now();

    // The default watch is installed only together with the default folders. A caller that
    // supplies its own folders but no watch gets an incomplete watch whenever sessions are listed.
    if (s.startTimers && !s.sessionFolders) {
        s.sessionFolders = [home = s.home] { return SessionFolders::existing(home); };
        if (!s.listedWatch)
            s.listedWatch = [](const QList<Session>& sessions) { return SessionFolders::listed(sessions); };
    }
    if (s.startTimers) {
        const int every = s.scanEveryMs > 0 ? s.scanEveryMs : scanIntervalMs;
        // Without a gap of its own, the least time between scans equals the period: with both
        // settings at 0, each is 2000 ms.
        m_pacing = new ScanPacing(
            every, s.scanGapMs > 0 ? s.scanGapMs : every, s.home, [this] { refresh(); }, [this] { merge(); }, this);
    }
    // Comes after the queue, the pacing and the briefs exist, since the scan uses the first two
    // and the merge that follows it uses the briefs.
    refresh();
    watchWhereYouLook();
    if (m_bridge) {
        // Later, so the merge sees the bridge's tables after the change took effect.
        connect(m_bridge, &AgentBridge::approvalsChanged, this, &Agents::mergeSoon);
        connect(m_bridge, &AgentBridge::questionsChanged, this, &Agents::mergeSoon);
        connect(m_bridge, &AgentBridge::sessionStateChanged, this, &Agents::mergeSoon);
    }
}

Agents::~Agents()
{
    // The pacing goes first: nothing it watches starts a scan of a registry half gone.
    delete m_pacing;
    m_pacing = nullptr;
    // These jobs call desktop services through copied functions, so destruction blocks until each
    // tracked one has returned.
    for (QFuture<void>& job : m_jobs)
        job.waitForFinished();
}

void Agents::track(const QFuture<void>& job)
{
    // Finished jobs are dropped at each addition, so the list stays about as long as the number of
    // jobs still running.
    m_jobs.removeIf([](const QFuture<void>& j) { return j.isFinished(); });
    m_jobs.append(job);
}

QDateTime Agents::now() const
{
    return m_services.clock->now();
}

QList<Agents::Session> Agents::needsAttention() const
{
    QList<Session> out;
    for (const auto& s : m_sessions)
        if (s.status == Status::waiting)
            out.append(s);
    return out;
}

QList<Agents::Session> Agents::working() const
{
    QList<Session> out;
    for (const auto& s : m_sessions)
        if (s.status == Status::working)
            out.append(s);
    return out;
}

std::optional<QPair<QString, QDateTime>> Agents::lastPromptedForTesting() const
{
    if (!m_memory->lastPrompted)
        return std::nullopt;
    return qMakePair(m_memory->lastPrompted->first, m_memory->lastPrompted->second);
}

// Works only from its arguments and touches no registry state, which is what lets it run on any
// thread. Claude Code sessions without a known transcript date get no entry in the table, and
// Codex threads never do.
Agents::Scan Agents::scan(const QString& home, const ProcessProbe& probe, double codexRecency, const QDateTime& now)
{
    Scan out;
    for (const auto& found : ClaudeSessions::discover(home, probe)) {
        out.sessions.append(found.session);
        if (found.transcriptModified)
            out.transcriptModified.insert(found.session.sessionID, *found.transcriptModified);
    }
    for (const auto& found : CodexSessions::discover(home, codexRecency, now))
        out.sessions.append(found.session);
    SessionMerge::sort(out.sessions);
    return out;
}

// Requests made during a scan collapse into one: three calls while a scan runs set the same flag
// three times, and applyScan() then starts a single further scan.
void Agents::refresh()
{
    if (m_scanRunning) {
        m_rescanWanted = true; // one more scan once this one is in
        return;
    }
    m_scanRunning = true;
    if (m_pacing)
        m_pacing->scanStarted();
    struct Scanned
    {
        Scan scan;
        // What to watch for the next scan.
        QStringList folders;
        SessionFolders::Watch listed;
    };
    auto done = Dispatch::handBack<Scanned>(this, [this](Scanned scanned) {
        // Read before the scan is moved away on the next line; afterwards the list could look
        // empty.
        const bool listsSessions = !scanned.scan.sessions.isEmpty();
        applyScan(std::move(scanned.scan));
        if (m_pacing)
            m_pacing->scanned(listsSessions, scanned.folders, scanned.listed);
    });
    // The job holds copies of the service functions, so it does not reach into the registry from
    // the queue.
    m_queue->async([scanner = m_services.scan, folders = m_services.sessionFolders, listed = m_services.listedWatch,
                       done = std::move(done)] {
        Scanned scanned {scanner(), {}, {}};
        // Having no watch function counts as an incomplete watch, so with sessions listed the
        // folders are left empty too.
        if (!scanned.scan.sessions.isEmpty())
            scanned.listed = listed ? listed(scanned.scan.sessions) : SessionFolders::Watch {{}, {}, false};
        // The folders are watched only while events bring the scans.
        if (folders && (scanned.scan.sessions.isEmpty() || scanned.listed.complete))
            scanned.folders = folders();
        done(std::move(scanned));
    });
}

void Agents::applyScan(Scan scan)
{
    // Cleared before anything else, so that a refresh() called from the merge, from a slot on
    // scanned() or from the end of this method can start a scan.
    m_scanRunning = false;
    m_scanned = std::move(scan);
    merge();
    Q_EMIT scanned();
    if (m_rescanWanted) {
        // Reset before the new scan starts; left set, each scan would bring another without end.
        m_rescanWanted = false;
        refresh();
    }
}

// Takes a snapshot of the bridge's tables keyed by session id, so the merge works on one
// consistent state. Without a bridge it is empty and sessions keep what the scan found.
SessionMerge::HookState Agents::hookState() const
{
    SessionMerge::HookState hooks;
    if (!m_bridge)
        return hooks;
    for (const auto& a : m_bridge->approvals())
        hooks.approvals.insert(a.sessionID);
    for (const auto& q : m_bridge->questions()) {
        if (hooks.questions.contains(q.sessionID))
            continue; // the first pending question counts
        // A question without items is still entered, with no text, so the session counts as having
        // one pending.
        hooks.questions.insert(
            q.sessionID, q.items.isEmpty() ? std::nullopt : std::optional<QString>(q.items.first().question));
    }
    // A Notification hook's reason and a Stop hook's last message.
    for (auto it = m_bridge->waiting().constBegin(); it != m_bridge->waiting().constEnd(); ++it)
        hooks.waiting.insert(it.key(), {it->reason, it->since});
    for (auto it = m_bridge->lastMessages().constBegin(); it != m_bridge->lastMessages().constEnd(); ++it)
        hooks.lastMessages.insert(it.key(), {it->text, it->date});
    return hooks;
}

void Agents::toolsChecked()
{
    mergeSoon();
}

void Agents::mergeSoon()
{
    // Approvals and questions changing in the same turn of the event loop give one merge: the
    // second call finds the flag set.
    if (std::exchange(m_mergeQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lowered before merging, so a change that arrives during the merge queues another one
            // and is not lost.
            m_mergeQueued = false;
            merge();
        },
        Qt::QueuedConnection);
}

// Rebuilds the list in a fixed order: leave out ending and hidden sessions, apply hook state, mark
// the user's turns, sort, then add briefs. The same time is used throughout, so all steps agree on
// what is recent.
void Agents::merge()
{
    const QDateTime t = now();
    QList<Session> list = SessionMerge::filter(m_scanned.sessions, m_ending, m_hidden);
    SessionMerge::applyHooks(list, hookState(), m_scanned.transcriptModified);
    SessionMerge::applyYourTurn(list, m_acknowledged, t);
    SessionMerge::sort(list);

    m_briefs->consider(list);
    SessionMerge::applyBriefs(list, m_briefs->enabled(), m_briefs->lines(), m_briefs->pending());

    const auto turns = SessionMerge::applyTurns(list, *m_memory, m_acknowledged, t);
    if (turns.acknowledgedChanged)
        saveAcknowledgedNow();
    // Updates the memory only after applyTurns() has read it; the other way round, the list would
    // be compared with itself and finished turns would go unnoticed.
    SessionMerge::remember(list, *m_memory);

    if (list != m_sessions) {
        // Both old lists are taken before the replacement, so they can be compared with the new
        // ones. A session going from working to waiting changes both; a new title on a session in
        // neither list raises only sessionsChanged().
        const QList<Session> attention = needsAttention();
        const QList<Session> busy = working();
        m_sessions = std::move(list);
        Q_EMIT sessionsChanged();
        if (attention != needsAttention() || busy != working())
            Q_EMIT attentionChanged();
    }
    // Runs once the new list is in place, because handling a finished turn may merge again or read
    // the list.
    for (const auto& turn : turns.finished)
        finishedTurn(turn.session, turn.duration);
    if (m_pacing)
        m_pacing->merged(m_sessions, t);
}

// Merges before returning, which may replace the session list. References into that list must not
// be used after this call.
void Agents::acknowledge(const QString& id)
{
    setAcknowledged(id, now());
    merge();
}

void Agents::end(const Session& session, EndCompletion completion)
{
    if (session.tool == Tool::codex) {
        // A thread is never touched: it only stays out of the list until it moves again.
        m_hidden.insert(session.id, now());
        SessionMarks::saveHidden(*m_services.defaults, m_hidden);
        merge();
        if (completion)
            completion(std::nullopt);
        return;
    }
    const QString id = session.id;
    // The mark makes the next merge leave the session out at once, before its process has stopped.
    m_ending.insert(id);
    merge();
    const auto ending = [endSession = m_services.endSession, session] { return endSession(session); };
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(), ending), this,
        [this, id, completion = std::move(completion)](const std::optional<QString>& message) {
            // A failed stop lifts the mark, so the merge below shows the session again. After a
            // success it stays for 10000 ms, so a scan that still finds the stopping process does
            // not bring it back.
            if (message)
                m_ending.remove(id);
            merge();
            if (completion)
                completion(message);
            // No merge here: the next scan lists the session again if it is still found.
            QTimer::singleShot(endingHoldMs, this, [this, id] {
                m_ending.remove(id);
                if (m_pacing)
                    m_pacing->scanSoon();
            });
        });
}

void Agents::setAcknowledged(const QString& id, const QDateTime& date)
{
    // Replaces an earlier date for the same session, so the latest acknowledgement counts.
    m_acknowledged.insert(id, date);
    saveAcknowledgedNow();
}

void Agents::saveAcknowledgedNow()
{
    SessionMarks::saveAcknowledged(*m_services.defaults, m_acknowledged, now());
}

void Agents::focus(const QString& sessionID)
{
    for (const auto& s : m_sessions) {
        if (s.id != sessionID)
            continue;
        const Session session = s; // acknowledge() rebuilds the list
        acknowledge(sessionID);
        m_services.focus(session);
        // Must leave here: the acknowledgement may have replaced the list this loop walks. An id
        // that is not listed falls through and nothing happens.
        return;
    }
}
