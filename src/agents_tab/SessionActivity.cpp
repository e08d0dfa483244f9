/*
 * Polls one agent session's transcript and terminal pane on a worker pool and publishes the
 * outcome on the main thread when something differs. A refresh copies the session and the services
 * into a job, load gathers a Result from them, and apply stores it and signals. The m_inFlight
 * flag, set and cleared outside the job, keeps loads from overlapping. A reply goes through a
 * separate job that checks the process again before typing, and then asks for a refresh.
 */
#include "agents_tab/SessionActivity.h"

#include "agents/SessionControl.h"
#include "agents/TranscriptLocator.h"
#include "platform/Dispatch.h"
#include "platform/ProcessTable.h"

#include <QTimer>

// The pane lambdas hold orcaList by shared pointer, so the list lives as long as a copy of the
// services does, including the copy a running job carries.
SessionActivity::Services SessionActivity::realServices(
    const QString& home, std::shared_ptr<OrcaTerminal::TerminalList> orcaList)
{
    Services s;
    s.claudeTranscript = [home](const QString& id) { return TranscriptLocator::claudeTranscript(home, id); };
    s.codexRollout = [home](const QString& id) { return TranscriptLocator::codexRollout(home, id); };
    s.hasPane = [orcaList](qint32 pid) { return OrcaTerminal::handle(pid, orcaList.get()).has_value(); };
    s.screen = [orcaList](qint32 pid, int maxLines) { return OrcaTerminal::screen(pid, maxLines, orcaList.get()); };
    s.stillAgent = [control = SessionControl::realServices(orcaList)](
                       qint32 pid) { return SessionControl::isClaude(pid, control) && control.hasOrcaHandle(pid); };
    s.send = [orcaList](const QString& text, qint32 pid) { return OrcaTerminal::send(text, pid, orcaList.get()); };
    return s;
}

SessionActivity::SessionActivity(const AgentSession& session, QObject* parent)
    : SessionActivity(session, realServices({}, nullptr), parent)
{
}

SessionActivity::SessionActivity(const AgentSession& session, Services services, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_services(std::move(services))
{
}

SessionActivity::~SessionActivity() = default;

void SessionActivity::setShowsTerminal(bool on)
{
    m_showsTerminal = on;
    // Signalled before the refresh, so the page switches at once with the screen it last had; the
    // fresh one follows when the load ends.
    Q_EMIT showsTerminalChanged();
    refresh();
}

void SessionActivity::start()
{
    refresh();
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(refreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SessionActivity::refresh);
    m_timer->start();
}

void SessionActivity::stop()
{
    if (!m_timer)
        return;
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
}

// Static and fed by arguments, so the worker touches no member. Codex sessions leave early, and
// Claude ones without a pid skip the pane part: both keep canReply false and the screen empty.
SessionActivity::Result SessionActivity::load(const AgentSession& session, bool withScreen, const Services& s)
{
    Result r;
    if (session.tool == AgentSession::Tool::codex) {
        if (const auto path = s.codexRollout(session.sessionID))
            r.timeline = SessionTimeline::codex(*path);
        return r;
    }
    if (const auto path = s.claudeTranscript(session.sessionID))
        r.timeline = SessionTimeline::claude(*path);
    if (session.pid) {
        r.canReply = s.hasPane(*session.pid);
        if (withScreen)
            r.screen = s.screen(*session.pid, screenLines);
    }
    return r;
}

void SessionActivity::refresh()
{
    // A refresh asked for during a load is dropped, not queued.
    if (m_inFlight)
        return;
    m_inFlight = true;
    const bool withScreen = m_showsTerminal;
    Dispatch::then(
        Dispatch::run(Dispatch::userInitiated(),
            [session = m_session, withScreen, services = m_services] { return load(session, withScreen, services); }),
        this, [this](const Result& result) { apply(result); });
}

void SessionActivity::apply(const Result& result)
{
    m_inFlight = false;
    // Published only on a change: the page rebuilds its pieces from each publish,
    // and the raw terminal would lose its scroll position and selection every 2 s.
    const bool same
        = !m_isLoading && result.timeline == m_timeline && result.canReply == m_canReply && result.screen == m_screen;
    if (same)
        return;
    m_isLoading = false;
    m_timeline = result.timeline;
    m_canReply = result.canReply;
    m_screen = result.screen;
    Q_EMIT contentChanged();
}

// The blank test comes first because tabs and line breaks are control characters too and would be
// dropped. "a\tb\r\nc" becomes "a b  c", with two spaces for the \r\n pair.
QString SessionActivity::typeable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            out += u' ';
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        else
            out += c;
    }
    return out;
}

void SessionActivity::send(const QString& text)
{
    if (!m_session.pid || text.trimmed().isEmpty())
        return;
    setSendState(SendState::sending);
    const qint32 pid = *m_session.pid;
    // Read before the job is queued: a pid reused in the meantime has another start. A start that
    // tests false refuses as well, since two empty reads would compare equal.
    const auto started = ProcessTable::startTicks(pid);
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(),
                       [pid, started, line = typeable(text), services = m_services] {
                           // The pane may have closed or the id been reused since the page looked:
                           // type only into a pane that still runs this agent.
                           const bool same = started && ProcessTable::startTicks(pid) == started;
                           return same && services.stillAgent(pid) && services.send(line, pid);
                       }),
        this, [this](bool ok) {
            setSendState(ok ? SendState::sent : SendState::failed);
            refresh();
            QTimer::singleShot(m_idleDelayMs, this, [this] {
                if (m_sendState != SendState::sending)
                    setSendState(SendState::idle);
            });
        });
}

void SessionActivity::setSendState(SendState state)
{
    m_sendState = state;
    Q_EMIT sendStateChanged();
}
