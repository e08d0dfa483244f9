/*
 * Keeps the choices for a new agent, fills the lists they are made from and starts the launch.
 * Loading reads hosts and agents at once and the projects on a worker; when these arrive, or
 * another folder is chosen, host, git state and placement are derived again, with the git check on
 * a worker too. The chosen agent and project are held as an id and a path and looked up in the
 * lists at each read, so a value not on offer counts as no choice. Lists must therefore be filled
 * before a choice in them can be found.
 */
#include "agents_tab/NewAgentModel.h"

#include "agents/CodexFolders.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Words.h"
#include "settings/Settings.h"
#include "terminals/ProtectedFolders.h"
#include "terminals/Worktrees.h"

#include <QFileInfo>

#include <algorithm>

using namespace AgentLauncher;
using namespace LaunchHosts;
using RecentProjects::Project;

namespace {

bool hasPath(const QList<Project>& list, const QString& path)
{
    // Paths are compared as plain strings, so both sides have to be spelled alike.
    return std::any_of(list.begin(), list.end(), [&](const Project& p) { return p.path == path; });
}

} // namespace

NewAgentModel::NewAgentModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Q_ASSERT_X is compiled out when QT_NO_DEBUG is defined, so callers have to keep this
    // precondition themselves.
    Q_ASSERT_X(m_services.settings && m_services.environment && m_services.clock && m_services.workspace
            && !m_services.program.home.isEmpty(),
        "NewAgentModel",
        "the composer needs the application's settings, installed-tools check, clock, workspace and home");
    // Both stored values are taken unchecked; loadAgents() and applyProjects() replace one that
    // turns out not to be on offer.
    m_agentID = m_services.settings->launcherAgent();
    m_projectPath = m_services.settings->launcherProject();
}

void NewAgentModel::setAgentID(const QString& id)
{
    if (id == m_agentID)
        return;
    m_agentID = id;
    Q_EMIT choicesChanged();
}

void NewAgentModel::setProjectPath(const QString& path)
{
    if (path != m_projectPath) {
        m_projectPath = path;
        Q_EMIT choicesChanged();
    }
    // Runs for an unchanged path too: choosing the same folder again after setUserPickedProject()
    // lets the git check run where it was held back before.
    projectChanged();
}

void NewAgentModel::setHost(Host host)
{
    if (host == m_host)
        return;
    m_host = host;
    Q_EMIT choicesChanged();
}

void NewAgentModel::setPlacement(Placement placement)
{
    if (placement == m_placement)
        return;
    m_placement = placement;
    Q_EMIT choicesChanged();
}

void NewAgentModel::setPrompt(const QString& prompt)
{
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    Q_EMIT choicesChanged();
}

void NewAgentModel::setWorktreeName(const QString& name)
{
    if (name == m_worktreeName)
        return;
    m_worktreeName = name;
    Q_EMIT choicesChanged();
}

void NewAgentModel::setIsGitRepo(bool on)
{
    if (on == m_isGitRepo)
        return;
    m_isGitRepo = on;
    Q_EMIT choicesChanged();
}

void NewAgentModel::setError(const std::optional<QString>& error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT launchChanged();
}

void NewAgentModel::setIsLaunching(bool on)
{
    if (on == m_isLaunching)
        return;
    m_isLaunching = on;
    Q_EMIT launchChanged();
}

std::optional<Agent> NewAgentModel::agent() const
{
    for (const Agent& a : m_agents) {
        if (a.id() == m_agentID)
            return a;
    }
    return std::nullopt;
}

std::optional<Project> NewAgentModel::project() const
{
    for (const Project& p : m_projects) {
        if (p.path == m_projectPath)
            return p;
    }
    return std::nullopt;
}

QString NewAgentModel::folderToChooseFrom() const
{
    const auto chosen = project();
    // With a project at "/home/u/work/app" the result is its parent, "/home/u/work".
    return chosen ? QFileInfo(chosen->path).path() : m_services.program.home;
}

QList<Host> NewAgentModel::availableHosts() const
{
    const auto chosen = project();
    const bool orcaFolder = chosen && chosen->orcaRepoID;
    QList<Host> out;
    for (Host h : m_hosts) {
        if (h != Host::orca || orcaFolder)
            out.append(h);
    }
    return out;
}

bool NewAgentModel::canLaunch() const
{
    // These conditions and their order are mirrored in launchBlocker(). A condition added in one
    // place only would leave a disabled start without a reason, or a reason beside a working one.
    if (!agent() || !project() || m_isLaunching)
        return false;
    if (m_placement == Placement::checkout)
        return true;
    return m_isGitRepo && !trimmedName(m_worktreeName).isEmpty();
}

QString NewAgentModel::launchBlocker() const
{
    if (m_isLaunching)
        return {};
    if (!agent()) {
        // An empty agent list and a missing choice need different advice, as only the second can
        // be cured in the menu.
        return m_agents.isEmpty() ? QStringLiteral("No coding agent was found: install Claude Code or Codex")
                                  : QStringLiteral("Choose an agent");
    }
    if (!project())
        return m_isLoading ? QStringLiteral("Loading recent folders\u2026")
                           : QStringLiteral("Choose a folder for the agent to work in");
    if (m_placement == Placement::checkout)
        return {};
    if (!m_isGitRepo)
        return QStringLiteral("New worktrees need a git repository");
    if (trimmedName(m_worktreeName).isEmpty())
        return QStringLiteral("Name the new worktree");
    return {};
}

Host NewAgentModel::preferredTerminal() const
{
    return hostFromRaw(m_services.settings->launcherTerminal()).value_or(Host::terminal);
}

void NewAgentModel::setPreferredTerminal(Host host)
{
    if (host == Host::orca)
        return;
    m_services.settings->setLauncherTerminal(rawValue(host));
}

QString NewAgentModel::trimmedPrompt(const QString& prompt)
{
    return Words::trimmedOf(prompt, u" \t\n\r");
}

QString NewAgentModel::trimmedName(const QString& name)
{
    return Words::trimmedBlanks(name);
}

void NewAgentModel::loadAgents()
{
    m_agents = AgentLauncher::agents(m_services.program.home, m_services.environment().agents);
    // agent() searches the list assigned just above, so an id that is still installed survives and
    // any other gives way to the first agent, or to an empty id when there is none.
    if (!agent())
        m_agentID = m_agents.isEmpty() ? QString() : m_agents.first().id();
    Q_EMIT offerChanged();
}

void NewAgentModel::load()
{
    // Filled before loadAgents(), because its offerChanged() makes listeners read the hosts as
    // well.
    m_hosts = installedHosts(*m_services.workspace, m_services.program);
    loadAgents();

    // Reading a folder's project may ask Orca: both reads stay off the main thread.
    // The time is read here: the clock is lent and may be gone when the job runs.
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(),
                       [remembered = m_projectPath, now = m_services.clock->now(), program = m_services.program] {
                           std::pair<QList<Project>, std::optional<Project>> found;
                           auto& [list, kept] = found;
                           list = RecentProjects::projects(
                               recentProjectLimit, CodexFolders::recent(program.home, now), program);
                           // The remembered folder is read separately only when the recent list
                           // lacks it and it still exists on disk; a deleted one is not offered
                           // again.
                           if (!remembered.isEmpty() && !hasPath(list, remembered) && QFileInfo::exists(remembered))
                               kept = RecentProjects::project(QUrl::fromLocalFile(remembered), now, program);
                           return found;
                       }),
        this, [this](std::pair<QList<Project>, std::optional<Project>> found) {
            applyProjects(std::move(found.first), std::move(found.second));
        });
}

void NewAgentModel::applyProjects(QList<Project> list, std::optional<Project> remembered)
{
    // A remembered folder that is no longer recent stays on offer, and so does a
    // folder the user chose while the list was on its way.
    if (!m_projectPath.isEmpty() && !hasPath(list, m_projectPath)) {
        // The remembered project belongs to the path held when load() began. If the path has
        // changed since, it no longer matches and the current project is tried instead.
        if (remembered && remembered->path == m_projectPath)
            list.prepend(*remembered);
        else if (const auto chosen = project(); chosen && m_userPickedProject)
            list.prepend(*chosen);
    }
    // Replaced only now, since project() above had to find the chosen folder in the old list.
    m_projects = std::move(list);
    m_isLoading = false;
    // The path is written directly and not through setProjectPath(), because offerChanged() and
    // projectChanged() follow anyway and the derivation should run once.
    if (!hasPath(m_projects, m_projectPath))
        m_projectPath = m_projects.isEmpty() ? QString() : m_projects.first().path;
    Q_EMIT offerChanged();
    projectChanged();
}

void NewAgentModel::pickFolder(const QUrl& url)
{
    // Set before the path changes, so that the later projectChanged() may run git even in a
    // protected folder.
    m_userPickedProject = true;
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(),
                       [url, now = m_services.clock->now(), program = m_services.program] {
                           return RecentProjects::project(url, now, program);
                       }),
        this, [this](const Project& picked) {
            // An earlier entry with this path goes first, so the folder is listed once, at the
            // top. The list has to hold it before setProjectPath(), which looks the project up
            // there.
            m_projects.removeIf([&](const Project& p) { return p.path == picked.path; });
            m_projects.prepend(picked);
            Q_EMIT offerChanged();
            setProjectPath(picked.path);
        });
}

void NewAgentModel::projectChanged()
{
    const auto chosen = project();
    // A folder known to Orca selects Orca when it is installed, replacing whatever host was chosen
    // before.
    if (chosen && chosen->orcaRepoID && m_hosts.contains(Host::orca)) {
        setHost(Host::orca);
    } else {
        const Host preferred = preferredTerminal();
        // The stored terminal counts only while it is installed. Orca is refused here even if the
        // settings hold its raw value, since this branch means the folder or the machine cannot
        // use it.
        setHost(m_hosts.contains(preferred) && preferred != Host::orca ? preferred : Host::terminal);
    }

    // No git command touches a privacy-protected folder the user did not choose here.
    if (!m_userPickedProject && ProtectedFolders::contains(m_projectPath)) {
        // Left unchecked, such a folder is treated as having no repository, and placement returns
        // to the checkout so that no hidden worktree choice blocks the launch.
        setIsGitRepo(false);
        setPlacement(Placement::checkout);
        return;
    }

    // The job and its answer both carry this copy, which is what allows the comparison with the
    // path chosen by then.
    const QString path = m_projectPath;
    Dispatch::then(
        Dispatch::run(Dispatch::userInitiated(),
            [path, program = m_services.program] { return !path.isEmpty() && Worktrees::isGitRepo(program, path); }),
        this, [this, path](bool ok) {
            // A late answer for a folder no longer chosen is dropped.
            if (m_projectPath != path)
                return;
            setIsGitRepo(ok);
            if (!ok)
                setPlacement(Placement::checkout);
        });
}

void NewAgentModel::followPrompt()
{
    // Derived from the stored prompt, so setPrompt() has to come first.
    if (!m_worktreeNameEdited)
        setWorktreeName(Worktrees::slug(m_prompt, m_services.clock->now()));
}

void NewAgentModel::launch(std::function<void()> onSuccess)
{
    const auto chosenAgent = agent();
    const auto chosenProject = project();
    // canLaunch() already covers a missing agent or project; the two extra tests guard the
    // dereferences below.
    if (!canLaunch() || !chosenAgent || !chosenProject)
        return;
    // A snapshot: edits made while the launch runs do not reach it.
    const Request request {*chosenAgent, *chosenProject, m_host, m_placement, trimmedPrompt(m_prompt),
        trimmedName(m_worktreeName), QString()};

    // Stored before the outcome is known, so a failed launch is remembered as well.
    m_services.settings->setLauncherAgent(m_agentID);
    m_services.settings->setLauncherProject(m_projectPath);
    // Both fields are written directly so that one launchChanged() reports the start and the
    // cleared error together.
    m_isLaunching = true;
    m_error.reset();
    Q_EMIT launchChanged();

    // The job captures this pointer instead of the model, which may be deleted while it runs. The
    // workspace itself has to outlive the job.
    Workspace* workspace = m_services.workspace;
    // Closed meanwhile: the agent still starts, nobody is told.
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(),
                       [workspace, program = m_services.program, request] {
                           return AgentLauncher::launch(*workspace, program, request);
                       }),
        this, [this, onSuccess = std::move(onSuccess)](const Outcome& failed) {
            setIsLaunching(false);
            // An outcome with a value is a failure. The prompt and worktree name are then kept for
            // another try.
            if (failed) {
                setError(failed->message);
                return;
            }
            m_prompt.clear();
            // The next prompt may name the worktree again, even if the last name was typed by
            // hand.
            m_worktreeNameEdited = false;
            Q_EMIT choicesChanged();
            // Comes last because the callback may close the composer and delete this model with
            // it.
            if (onSuccess)
                onSuccess();
        });
}
