#pragma once

#include "agents/SessionTimeline.h"
#include "sessions/AgentSession.h"
#include "terminals/OrcaTerminal.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QTimer;

// The model of a session page: the transcript digest, whether the session can
// be replied to through its Orca pane, the pane's screen while asked for, and
// the progress of the last reply. Polls every 2 s while started. Main thread;
// file reads and orca calls run on the user-initiated pool.
class SessionActivity final : public QObject
{
    Q_OBJECT
public:
    enum class SendState { idle, sending, sent, failed };

    static constexpr int refreshIntervalMs = 2000;
    static constexpr int screenLines = 40;

    // The outside reads; the real ones unless a test gives others. All run off
    // the main thread.
    struct Services
    {
        std::function<std::optional<QString>(const QString& sessionID)> claudeTranscript;
        std::function<std::optional<QString>(const QString& threadID)> codexRollout;
        std::function<bool(qint32 pid)> hasPane;
        std::function<std::optional<OrcaTerminal::Screen>(qint32 pid, int maxLines)> screen;
        // Still the session's own agent process, in a pane we can type into.
        std::function<bool(qint32 pid)> stillAgent;
        std::function<bool(const QString& text, qint32 pid)> send;
    };
    // The real reads, looking Orca's panes up in `orcaList` (none: listed each time).
    static Services realServices(const QString& home, std::shared_ptr<OrcaTerminal::TerminalList> orcaList);

    explicit SessionActivity(const AgentSession& session, QObject* parent = nullptr);
    SessionActivity(const AgentSession& session, Services services, QObject* parent = nullptr);
    ~SessionActivity() override;

    const std::optional<SessionTimeline>& timeline() const { return m_timeline; }
    bool isLoading() const { return m_isLoading; }
    bool canReply() const { return m_canReply; }
    const std::optional<OrcaTerminal::Screen>& screen() const { return m_screen; }
    bool showsTerminal() const { return m_showsTerminal; }
    void setShowsTerminal(bool on);
    SendState sendState() const { return m_sendState; }
    const AgentSession& session() const { return m_session; }
    const Services& services() const { return m_services; }
    bool isStarted() const { return m_timer != nullptr; }

    void start();
    void stop();
    void refresh();
    void send(const QString& text);

    // The reply as it is typed: control characters out, tabs and line breaks as spaces.
    static QString typeable(const QString& text);

    void setIdleDelayForTesting(int ms) { m_idleDelayMs = ms; }

Q_SIGNALS:
    // The timeline, whether it can be replied to, the pane's screen, loading.
    void contentChanged();
    void showsTerminalChanged();
    void sendStateChanged();

private:
    struct Result
    {
        std::optional<SessionTimeline> timeline;
        bool canReply = false;
        std::optional<OrcaTerminal::Screen> screen;
    };
    static Result load(const AgentSession& session, bool withScreen, const Services& services);
    void apply(const Result& result);
    void setSendState(SendState state);

    AgentSession m_session;
    Services m_services;
    std::optional<SessionTimeline> m_timeline;
    bool m_isLoading = true;
    bool m_canReply = false;
    std::optional<OrcaTerminal::Screen> m_screen;
    bool m_showsTerminal = false;
    SendState m_sendState = SendState::idle;
    QTimer* m_timer = nullptr;
    bool m_inFlight = false;
    int m_idleDelayMs = 2000;
};
