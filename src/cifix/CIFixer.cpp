/*
 * Starts a fix for a failed CI push: it finds or makes a worktree, opens an agent or a plain shell
 * there, and remembers which worktree belongs to which push. fix() does the quick checks, copies
 * what the work needs into an Attempt and hands it to run(), which does the slow git and terminal
 * steps in the background without touching members. finish() then records the result on this
 * object. A push stays in m_launching from fix() to finish(), which keeps a second start out, and
 * fixesChanged follows the changes to this state.
 */
#include "cifix/CIFixer.h"

#include "cifix/Logging.h"
#include "platform/Dispatch.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"
#include "platform/Words.h"
#include "settings/Settings.h"
#include "terminals/CommandTerminals.h"
#include "terminals/GhHosts.h"
#include "terminals/RecentProjects.h"
#include "terminals/Worktrees.h"

#include <QFileInfo>
#include <QUuid>

namespace {

// Anything at the path, a dangling link included.
bool fixerSomethingAt(const QString& path)
{
    // exists() follows links and is false for one whose target is gone, so isSymLink() is asked as
    // well.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// Copies taken on the main thread for one attempt's background step.
struct CIFixer::Attempt
{
    Push push;
    // Still shared with the rest of the application, unlike the copied values, so it has to
    // outlive the background step.
    Workspace* workspace = nullptr;
    ProgramEnvironment program;
    QString folder;
    std::optional<Agent> agent;
    // Set only if the path is still there; run() then skips the fetch and the making of a
    // worktree.
    std::optional<QString> recorded;
    QList<AgentSession> sessions;
    QString launcherTerminal;
    std::optional<QString> login;
    std::optional<GhHosts::Cli> gh;
    std::optional<QString> token;
    std::optional<PullRequest> pr;
    QUrl cloneURL;
    QString ghHost;
};

struct CIFixer::Result
{
    // Holds either the worktree's path or the error that ended the attempt.
    Expected<QString> worktree;
    QString prompt;
    bool withAgent = false;
};

CIFixer::CIFixer(Models models, Services services, QObject* parent)
    : QObject(parent)
    , m_models(std::move(models))
    , m_services(std::move(services))
{
    // Q_ASSERT_X is compiled out of release builds, so these conditions are the caller's duty and
    // not a runtime check.
    Q_ASSERT_X(m_models.github.isComplete() && m_models.pullRequests && m_models.failedPush && m_models.sessions
            && m_models.focus,
        "CIFixer", "what the GitHub model and the session registry offer is required");
    Q_ASSERT_X(m_services.defaults && m_services.settings && m_services.notifier && m_services.environment
            && m_services.copyText && m_services.workspace && !m_services.program.home.isEmpty(),
        "CIFixer", "every service is required");
    // A worktree that was deleted since is no record of a fix.
    const QVariantMap stored = Keys::worktrees.read(*m_services.defaults);
    // Entries that aren't strings, aren't absolute paths or lead nowhere are left out in memory
    // only; the stored map loses them the next time storeWorktrees runs.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            continue;
        const QString path = it.value().toString();
        if (QFileInfo(path).isAbsolute() && fixerSomethingAt(path))
            m_worktrees.insert(it.key(), path);
    }
    m_chosenAgentID = Keys::agent.read(*m_services.defaults);
}

CIFixer::~CIFixer() = default;

// The value is stored before the signal, so a listener that reads it back gets the new one.
// Setting the same id again writes and signals nothing.
void CIFixer::setChosenAgentID(const std::optional<QString>& id)
{
    if (m_chosenAgentID == id)
        return;
    m_chosenAgentID = id;
    Keys::agent.write(*m_services.defaults, id);
    Q_EMIT chosenAgentChanged();
}

QList<CIFixer::Agent> CIFixer::candidates() const
{
    return AgentLauncher::agents(m_services.program.home, m_services.environment().agents);
}

// Takes the first that exists: the agent chosen here, the launcher's agent from the settings, the
// first Claude, then the first of the list. An id whose agent is no longer among the candidates
// falls through to the next choice instead of giving none. An empty list gives no agent, and fix()
// then opens a shell.
std::optional<CIFixer::Agent> CIFixer::agent() const
{
    const QList<Agent> list = candidates();
    const auto withID = [&](const QString& id) -> std::optional<Agent> {
        for (const Agent& a : list)
            if (a.id() == id)
                return a;
        return std::nullopt;
    };
    if (m_chosenAgentID)
        if (auto a = withID(*m_chosenAgentID))
            return a;
    if (auto a = withID(m_services.settings->launcherAgent()))
        return a;
    for (const Agent& a : list)
        if (a.kind == Agent::Kind::claude)
            return a;
    if (!list.isEmpty())
        return list.first();
    return std::nullopt;
}

QString CIFixer::buttonTitle() const
{
    const auto a = agent();
    if (!a)
        return QStringLiteral("Fix in a new worktree");
    // Every Claude Code profile is "Claude" here.
    return QStringLiteral("Fix with ") + (a->kind == Agent::Kind::claude ? QStringLiteral("Claude") : a->title());
}

// Tests for runs first, since the last condition reads the first one. A repository without a local
// folder can't be fixed, as there's nothing to make a worktree from.
bool CIFixer::canFix(const Push& push) const
{
    return !push.runs.isEmpty() && push.outcome() == Push::Outcome::failed
        && m_models.github.localFolder(push.runs.first().repo).has_value();
}

std::optional<AgentSession> CIFixer::session(const Push& push) const
{
    const auto it = m_worktrees.constFind(push.id);
    if (it == m_worktrees.cend())
        return std::nullopt;
    const QString recorded = RecentProjects::standardizedPath(*it, m_services.program.home);
    for (const AgentSession& s : m_models.sessions()) {
        const QString cwd = RecentProjects::standardizedPath(s.cwd, m_services.program.home);
        // The added slash keeps neighbours apart: for /w/fix-a a session in /w/fix-a/src matches,
        // but one in /w/fix-ab doesn't. Both paths are standardized first so that they can be
        // compared as text.
        if (cwd == recorded || cwd.startsWith(recorded + QLatin1Char('/')))
            return s;
    }
    return std::nullopt;
}

// The order of the checks matters: a running session is brought forward before anything else, so
// pressing the button again leads to the work in progress instead of starting another.
void CIFixer::fix(const Push& push)
{
    if (push.runs.isEmpty())
        return;
    if (const auto s = session(push)) {
        qCInfo(lcFix, "fix %s: going to its session", qUtf8Printable(push.id));
        m_models.focus(s->id);
        return;
    }
    const GitHubRun& first = push.runs.first();
    const auto folder = m_models.github.localFolder(first.repo);
    if (m_launching.contains(push.id) || !folder) {
        qCInfo(lcFix, "fix %s: skipped, launching=%d folder=%s", qUtf8Printable(push.id), m_launching.contains(push.id),
            qUtf8Printable(folder.value_or(QStringLiteral("none"))));
        return;
    }
    // Names from GitHub reach git and folder names only once they pass git's own rules.
    if (const auto why = invalidPush(push)) {
        // The error is stored before the signal so that listeners find it, and the notification
        // follows.
        m_errors.insert(push.id, *why);
        Q_EMIT fixesChanged();
        fail(push, *why);
        return;
    }

    Attempt a;
    a.push = push;
    a.workspace = m_services.workspace;
    a.program = m_services.program;
    a.folder = *folder;
    a.agent = agent();
    // Looked at again because the worktree may have been deleted since it was recorded. If it has,
    // the attempt makes a new one.
    const auto recorded = m_worktrees.constFind(push.id);
    if (recorded != m_worktrees.cend() && fixerSomethingAt(*recorded))
        a.recorded = *recorded;
    a.sessions = m_models.sessions();
    a.launcherTerminal = m_services.settings->launcherTerminal();
    a.login = m_models.github.login(first.repo);
    a.gh = GhHosts::cli(m_services.environment());
    a.token = m_models.github.token(first.repo);
    // The first open pull request from the same repository and branch is taken; closed ones are
    // passed over.
    for (const PullRequest& pr : m_models.pullRequests()) {
        if (pr.repo == first.repo && pr.branch == first.branch && pr.isOpen()) {
            a.pr = pr;
            break;
        }
    }
    a.cloneURL = m_models.github.cloneURL(first.repo);
    a.ghHost = m_models.github.host;

    // Marked before the work is handed over, so a second press is skipped in the meantime. The old
    // error goes too, so a retry doesn't start out showing the last failure.
    m_launching.insert(push.id);
    m_errors.remove(push.id);
    Q_EMIT fixesChanged();

    // The background lambda captures the Attempt and not this, so run() can't reach the fixer's
    // members; only finish() changes them.
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(), [a] { return run(a); }), this,
        [this, push = a.push](const Result& result) { finish(push, result); });
}

CIFixer::Result CIFixer::run(const Attempt& a)
{
    // The prompt can stay empty here, because finish() doesn't read it for a failed attempt.
    const auto failed = [&](const AgentLauncher::LaunchError& e) { return Result {e, QString(), a.agent.has_value()}; };
    // Finding the sessions' terminals reads /proc and may ask tmux: here, not on the main thread.
    Workspace& workspace = *a.workspace;
    // Not const, because the fallback takes its place if Orca can't make the worktree.
    Terminal host = CommandTerminals::terminalFor(workspace, a.program, a.sessions, a.launcherTerminal);
    const Terminal fallback = CommandTerminals::fallbackTerminal(workspace, a.program, a.launcherTerminal);
    qCInfo(lcFix, "fix %s: %s in %s, repo %s", qUtf8Printable(a.push.id),
        qUtf8Printable(a.agent ? a.agent->title() : QStringLiteral("no agent")),
        qUtf8Printable(LaunchHosts::name(host)), qUtf8Printable(a.folder));
    QString worktree;
    if (a.recorded) {
        worktree = *a.recorded;
    } else {
        const auto base = fetchBase(a.program, a.folder, a.push, a.token, a.cloneURL);
        if (!base)
            return failed(base.error());
        bool made = false;
        // An Orca failure isn't the end: the host is changed to the fallback, and made stays false
        // so that plain git makes the worktree from the same base.
        if (host.host == Host::orca) {
            const auto orca = makeOrcaWorktree(a.program, a.folder, a.push, *base, a.pr);
            if (orca) {
                worktree = *orca;
                made = true;
            } else {
                qCInfo(lcFix, "fix %s: Orca couldn't make the worktree (%s), using a terminal",
                    qUtf8Printable(a.push.id), qUtf8Printable(orca.error().message));
                host = fallback;
            }
        }
        if (!made) {
            const auto git = Worktrees::gitWorktree(a.program, a.folder, worktreeName(a.push), *base, true, false);
            if (!git)
                return failed(git.error());
            worktree = *git;
        }
    }

    // Asks git for the real branch, since the tool that made the worktree may have named it
    // differently. With a detached HEAD or an error, the worktree's name stands in.
    const QString fixBranch = currentBranch(a.program, worktree).value_or(worktreeName(a.push));
    const QString text = prompt(a.push, fixBranch, a.pr);
    // An empty outcome means it started; a set one carries the error. Without an agent only a
    // shell opens in the worktree, and finish() puts the prompt on the clipboard.
    const auto launch = [&](const Terminal& on) -> AgentLauncher::Outcome {
        if (!a.agent)
            return LaunchHosts::run(workspace, a.program, QString(), worktree, on, QStringLiteral("Shell"));
        AgentLauncher::Request request;
        request.agent = *a.agent;
        request.project = {QFileInfo(worktree).fileName(), worktree, std::nullopt, {}};
        request.host = on.host;
        request.terminalProgram = on.program;
        request.placement = AgentLauncher::Placement::checkout;
        request.prompt = text;
        // Needs both a login and a gh program; if either is absent the request carries an empty
        // text.
        request.environment = a.login && a.gh ? GhHosts::tokenText(*a.gh, *a.login, a.ghHost) : QString();
        return AgentLauncher::launch(workspace, a.program, request);
    };
    AgentLauncher::Outcome outcome = launch(host);
    // A second try is made only when the host was Orca, in the same worktree but on the fallback
    // terminal. For other hosts the first error is final.
    if (outcome && host.host == Host::orca) {
        qCInfo(lcFix, "fix %s: Orca couldn't start it (%s), using a terminal", qUtf8Printable(a.push.id),
            qUtf8Printable(outcome->message));
        outcome = launch(fallback);
    }
    if (outcome)
        return {*outcome, text, a.agent.has_value()};
    return {worktree, text, a.agent.has_value()};
}

void CIFixer::finish(const Push& push, const Result& result)
{
    // Comes first, for success and failure alike; otherwise a failed push would count as launching
    // and couldn't be tried again.
    m_launching.remove(push.id);
    if (!result.worktree) {
        m_errors.insert(push.id, result.worktree.error().message);
        Q_EMIT fixesChanged();
        fail(push, result.worktree.error().message);
        return;
    }
    const QString& path = *result.worktree;
    qCInfo(lcFix, "fix %s: started in %s", qUtf8Printable(push.id), qUtf8Printable(path));
    m_worktrees.insert(push.id, path);
    // No agent received the prompt, so it's copied for pasting, and the push is marked as having
    // had that done.
    if (!result.withAgent) {
        m_services.copyText(result.prompt);
        m_promptCopied.insert(push.id);
    }
    storeWorktrees();
    Q_EMIT fixesChanged();
}

// Only logs and notifies; callers store the error in m_errors themselves. The push must have a
// run, and the notification shows at most 200 characters of the message while the log gets it
// whole.
void CIFixer::fail(const Push& push, const QString& message)
{
    qCCritical(lcFix, "fix %s: %s", qUtf8Printable(push.id), qUtf8Printable(message));
    const GitHubRun& first = push.runs.first();
    notify(QStringLiteral("Couldn't start the fix"), first.repo + QStringLiteral(" · ") + first.branch,
        Words::leftCharacters(message, 200));
}

// Entry by name instead of by push. When the push is found, the other overload does its usual
// checks; when it isn't loaded, there is no push id to store an error under, so a notification is
// the only visible answer.
void CIFixer::fix(const QString& repo, const QString& branch)
{
    if (const auto push = m_models.failedPush(repo, branch)) {
        fix(*push);
        return;
    }
    qCCritical(lcFix, "fix %s@%s: no failed run", qUtf8Printable(repo), qUtf8Printable(branch));
    notify(QStringLiteral("Couldn't start the fix"), repo + QStringLiteral(" · ") + branch,
        QStringLiteral(
            "Quorbel hasn't loaded that failed run yet. Try again in a few seconds, or use Fix in the notch."));
}

void CIFixer::notify(const QString& title, const QString& subtitle, const QString& body)
{
    Notifier::Request request;
    // A new id each time, so that two notices about fixes don't share one.
    request.identifier = QStringLiteral("fix-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.title = title;
    request.subtitle = subtitle;
    request.body = body;
    m_services.notifier->deliver(request);
}

// Writes the whole map anew, which also drops stored entries that the constructor left out.
void CIFixer::storeWorktrees()
{
    QVariantMap map;
    for (auto it = m_worktrees.cbegin(); it != m_worktrees.cend(); ++it)
        map.insert(it.key(), it.value());
    Keys::worktrees.write(*m_services.defaults, map);
}
