#pragma once

#include "agents/SessionFolders.h"
#include "platform/ProcessProbe.h"
#include "sessions/AgentSession.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AgentBridge;
class Clock;
class Notifier;
class QTimer;
class ScanPacing;
class SessionBriefs;
class Settings;
class UserDefaults;
namespace Dispatch {
class SerialQueue;
} // namespace Dispatch
namespace SessionMerge {
struct Memory;
struct HookState;
} // namespace SessionMerge

// The session registry: every running Claude Code session and recent Codex
// thread, merged with the hook bridge's live state, the user's acknowledgements
// and the AI briefs. Scans off the main thread when what it watches changes, or
// every 2 s while that would miss a change; main thread otherwise.
class Agents final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<AgentSession> sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(QList<AgentSession> needsAttention READ needsAttention NOTIFY attentionChanged)
    Q_PROPERTY(QList<AgentSession> working READ working NOTIFY attentionChanged)
public:
    using Session = AgentSession;
    using Status = AgentSession::Status;
    using Tool = AgentSession::Tool;

    static QString toolText(Tool tool) { return AgentSession::toolText(tool); }

    struct Completion
    {
        Session session;
        QDateTime date;
        bool operator==(const Completion&) const = default;
    };

    // One scan: the sessions in list order, and the modification date of each
    // Claude Code transcript (by session id) for the merge's activity check.
    struct Scan
    {
        QList<Session> sessions;
        QHash<QString, QDateTime> transcriptModified;
    };

    // Whether the user looks at a session's pane: inFront, elsewhere or unknown.
    enum class Pane { inFront, elsewhere, unknown };

    // Outside services. The ones marked required come from the application's
    // assembly (or a test); the others have defaults.
    struct Services
    {
        // Required.
        Clock* clock = nullptr;
        // Required: where hidden threads and acknowledged turns are kept.
        UserDefaults* defaults = nullptr;
        // Required: the notification and brief switches.
        const Settings* settings = nullptr;
        // Runs on the scan queue.
        std::function<Scan()> scan;
        // The home folder of the Claude Code profiles and of Codex's folder.
        QString home;
        // Required unless `scan` is given: the process checks of one scan, made afresh for each.
        std::function<ProcessProbe()> processProbe;
        // Required: the front application's application id; none when it cannot be known.
        std::function<std::optional<QString>()> frontApplication;
        // The rest run on a background queue.
        std::function<QSet<QString>(const Session&)> hostAppIDs;
        // Required: a session's process (a Codex session's command-line process).
        std::function<std::optional<qint32>(const Session&)> processOf;
        // Required: the pane checks and bringing a session forward.
        std::function<Pane(
            qint32 pid, const QString& front, const std::optional<QString>& title, const QStringList& otherTitles)>
            paneOfProcess;
        std::function<Pane(const Session&, const QString& front, const QStringList& titles)> paneOfSession;
        std::function<void(const Session&)> focus;
        // Required to end a Claude Code session (runs on a background queue):
        // stops its process; what went wrong, for the user, when it could not.
        std::function<std::optional<QString>(const Session&)> endSession;
        // Required: where finished-turn notifications go.
        Notifier* notifier = nullptr;
        // Brief seams (clock defaults to the registry's); claudePath is required.
        std::function<std::optional<QString>()> claudePath;
        std::function<bool()> briefsEnabled;
        // Asked when a long turn finishes: while true, no user notification (none: closed).
        std::function<bool()> isPanelOpen;
        // Scan and where-you-look timers; tests drive refresh() and the checks themselves.
        bool startTimers = true;
        // Runs on the scan queue: the folders whose changes may bring a session
        // (SessionFolders::existing() when none given).
        std::function<QStringList()> sessionFolders;
        // Runs on the scan queue: what tells of every change to the listed
        // sessions (SessionFolders::listed() with the system's folders; none:
        // while sessions are listed, the timer scans).
        std::function<SessionFolders::Watch(const QList<Session>&)> listedWatch;
        // The timers' periods (scanIntervalMs, focusIntervalMs unless a test shortens them);
        // the where-you-look check repeats only while the front application
        // hosts a session that is your turn and the user is not seen looking at it.
        int scanEveryMs = 0;
        int lookEveryMs = 0;
        // The least time between two scans that changes bring (the scan
        // timer's period unless a test sets it apart).
        int scanGapMs = 0;
        // How long a finished turn stays in lastCompletion.
        int completionShownMs = 6000;
    };

    static constexpr int scanIntervalMs = 2000;
    static constexpr int focusIntervalMs = 1000;
    static constexpr double codexRecencySeconds = 10800;
    static constexpr double notifyAfterSeconds = 120;
    static constexpr double lookFallbackSeconds = 3;

    Agents(AgentBridge* bridge, Services services, QObject* parent = nullptr);
    ~Agents() override;

    AgentBridge* bridge() const { return m_bridge; }
    SessionBriefs* briefs() const { return m_briefs; }
    const QList<Session>& sessions() const { return m_sessions; }
    const std::optional<Completion>& lastCompletion() const { return m_lastCompletion; }
    const QSet<QString>& ending() const { return m_ending; }
    QList<Session> needsAttention() const;
    QList<Session> working() const;

    // The user has seen this session's finished turn.
    void acknowledge(const QString& id);
    // Hides a Codex thread, or stops a Claude Code session (it leaves the list at
    // once and comes back if the stop fails). The completion runs once, on the
    // main thread, with nothing or the error's text; not at all once the registry is gone.
    using EndCompletion = std::function<void(const std::optional<QString>& error)>;
    void end(const Session& session, EndCompletion completion);
    static constexpr int endingHoldMs = 10000;
    // Starts one scan.
    void refresh();
    // The installed tools were checked again: the sessions are merged anew, so
    // that briefs waiting for the claude the check found start without a scan.
    void toolsChecked();
    // A finished-turn notification was clicked: acknowledge and bring the session forward.
    void focus(const QString& sessionID);

    // Another application came to the front (the workspace's notification).
    void applicationActivated();
    // One where-you-look pass: run when another application comes to the
    // front, when a session becomes your turn, and again each second while
    // the front application hosts a session that is your turn and the user is
    // not seen looking at it (a tab or pane switch inside it tells nobody).
    void checkWhereYouLook();
    // What a finished long turn asks before it notifies.
    bool isPanelOpen() const { return m_services.isPanelOpen && m_services.isPanelOpen(); }

    // The whole scan: Claude Code sessions, then Codex threads, sorted. Any thread.
    static Scan scan(const QString& home, const ProcessProbe& probe, double codexRecency, const QDateTime& now);

    // Whether the scan repeats on its timer now (a session is listed whose
    // changes would not all show as file events or its process ending) and
    // whether the where-you-look check does (see checkWhereYouLook).
    bool scansOnTimer() const;
    bool looksOnTimer() const;

    // Test access to state that views do not read.
    const QHash<QString, QDateTime>& acknowledgedTable() const { return m_acknowledged; }
    std::optional<QPair<QString, QDateTime>> lastPromptedForTesting() const;
    bool isCheckingWhereYouLook() const { return m_checkingFocus; }

Q_SIGNALS:
    // The listed sessions changed.
    void sessionsChanged();
    // needsAttention, working or lastCompletion changed.
    void attentionChanged();
    // A scan's result was merged (whether or not anything changed).
    void scanned();

private:
    void applyScan(Scan scan);
    void merge();
    // One merge on a later turn, however many bridge changes ask for it meanwhile.
    void mergeSoon();
    void setLastCompletion(std::optional<Completion> completion);
    SessionMerge::HookState hookState() const;
    void setAcknowledged(const QString& id, const QDateTime& date);
    void saveAcknowledgedNow();
    void finishedTurn(const Session& session, std::optional<double> duration);
    void announce(const Session& session, std::optional<double> duration);
    void confirmLooking(const Session& session, std::optional<double> duration);
    void watchWhereYouLook();
    // A pass now, or once the running one is in.
    void lookSoon();
    // Runs a pass when a session became your turn.
    void lookAtNewTurns();
    bool notificationsOn() const;
    // The where-you-look work on the utility pool: it asks the desktop's
    // services, which go with the registry's owner, so it is waited for when the registry goes.
    template <typename T> QFuture<T> tracked(const QFuture<T>& job)
    {
        track(QFuture<void>(job));
        return job;
    }
    void track(const QFuture<void>& job);
    QDateTime now() const;

    AgentBridge* m_bridge;
    Services m_services;
    QList<Session> m_sessions;
    std::optional<Completion> m_lastCompletion;
    QSet<QString> m_ending;
    QHash<QString, QDateTime> m_hidden;
    SessionBriefs* m_briefs = nullptr;
    std::unique_ptr<Dispatch::SerialQueue> m_queue;
    // One scan at a time: a scan stuck on a source must not pile up more behind it.
    bool m_scanRunning = false;
    bool m_rescanWanted = false;
    bool m_mergeQueued = false;
    ScanPacing* m_pacing = nullptr;
    Scan m_scanned;
    std::unique_ptr<SessionMerge::Memory> m_memory;
    QTimer* m_completionClear = nullptr;
    QHash<QString, QDateTime> m_acknowledged;
    bool m_checkingFocus = false;
    QDateTime m_frontSince;
    // The next pass while the user is not seen looking at a session the front application hosts.
    QTimer* m_focusTimer = nullptr;
    bool m_lookWanted = false;
    QSet<QString> m_yourTurn;
    QList<QFuture<void>> m_jobs;
};
