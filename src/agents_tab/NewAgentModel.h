#pragma once

#include "platform/ProgramEnvironment.h"
#include "terminals/AgentLauncher.h"
#include "terminals/DevEnvironment.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class Clock;
class Settings;

// The state behind the new-agent composer: the agents, recent folders and
// terminal hosts on offer, the user's choices, the git state of the chosen
// folder and the launch. One per appearance of the composer; what outlives it
// is the last launched agent and folder and the preferred terminal, in the
// application's settings ("launcher.*"). Main thread; the project query, git check and launch
// run on the user-initiated pool.
class NewAgentModel final : public QObject
{
    Q_OBJECT
public:
    using Agent = AgentLauncher::Agent;
    using Project = RecentProjects::Project;
    using Host = LaunchHosts::Host;
    using Placement = AgentLauncher::Placement;

    static constexpr int recentProjectLimit = 15;

    // All required.
    struct Services
    {
        // The last agent (an id), folder (a standardized path) and terminal (a
        // host's raw value).
        Settings* settings = nullptr;
        // What the installed-tools check found.
        std::function<DevEnvironment()> environment;
        // When a project was last used, for the folders read now.
        const Clock* clock = nullptr;
        // Which terminals are installed; brings a started one forward.
        Workspace* workspace = nullptr;
        // What the program was started with: the user's home folder, the
        // login shell, where git and Orca's tool are found.
        ProgramEnvironment program;
    };

    // Reads the stored agent and folder; nothing else happens until load().
    explicit NewAgentModel(Services services, QObject* parent = nullptr);

    const QList<Agent>& agents() const { return m_agents; }
    const QList<Project>& projects() const { return m_projects; }
    const QList<Host>& hosts() const { return m_hosts; }
    bool isLoading() const { return m_isLoading; }
    bool isLaunching() const { return m_isLaunching; }
    bool isGitRepo() const { return m_isGitRepo; }
    const std::optional<QString>& error() const { return m_error; }

    const QString& agentID() const { return m_agentID; }
    void setAgentID(const QString& id);
    const QString& projectPath() const { return m_projectPath; }
    // Every assignment re-derives host, git state and placement.
    void setProjectPath(const QString& path);
    Host host() const { return m_host; }
    void setHost(Host host);
    Placement placement() const { return m_placement; }
    void setPlacement(Placement placement);
    const QString& prompt() const { return m_prompt; }
    void setPrompt(const QString& prompt);
    const QString& worktreeName() const { return m_worktreeName; }
    void setWorktreeName(const QString& name);

    bool worktreeNameEdited() const { return m_worktreeNameEdited; }
    void setWorktreeNameEdited(bool edited) { m_worktreeNameEdited = edited; }
    bool userPickedProject() const { return m_userPickedProject; }
    // Only ever set: a folder chosen here stays the user's choice.
    void setUserPickedProject() { m_userPickedProject = true; }

    // Derived on every read.
    std::optional<Agent> agent() const;
    std::optional<Project> project() const;
    // Where choosing a folder starts: beside the project, else at home (not
    // the working folder, which for a program started from a menu means nothing).
    QString folderToChooseFrom() const;
    // Orca only for a folder that carries an Orca repository id.
    QList<Host> availableHosts() const;
    bool canLaunch() const;
    // Why no launch may start, in the user's words; empty while one may, and
    // while one is running (the start button says so itself).
    QString launchBlocker() const;

    // The stored terminal: a missing or unknown value reads as Terminal.
    Host preferredTerminal() const;
    // Orca is a choice for one launch only and is never stored.
    void setPreferredTerminal(Host host);

    // Fills agents and hosts now and the recent projects later.
    void load();
    // The agents again, after the installed-tools check found something new.
    void loadAgents();
    // A folder chosen in the folder panel becomes the chosen project once its
    // project is read, off the main thread.
    void pickFolder(const QUrl& url);
    // While the name was not typed by the user, it follows the prompt.
    void followPrompt();
    // Starts a launch when one may start; onSuccess runs on the main thread
    // after the agent started, unless the model is gone by then.
    void launch(std::function<void()> onSuccess);

    // Trimming of the request's texts.
    static QString trimmedPrompt(const QString& prompt);
    static QString trimmedName(const QString& name);

Q_SIGNALS:
    // The agents, folders and terminals on offer, and whether the folders still load.
    void offerChanged();
    // The agent, folder, terminal, placement, prompt and worktree name chosen,
    // and whether the folder is a git repository.
    void choicesChanged();
    // A launch started or ended, or failed with an error.
    void launchChanged();

private:
    void projectChanged();
    void applyProjects(QList<Project> list, std::optional<Project> remembered);
    void setIsGitRepo(bool on);
    void setError(const std::optional<QString>& error);
    void setIsLaunching(bool on);

    Services m_services;
    QList<Agent> m_agents;
    QList<Project> m_projects;
    QList<Host> m_hosts;
    bool m_isLoading = true;
    bool m_isLaunching = false;
    bool m_isGitRepo = false;
    std::optional<QString> m_error;
    QString m_agentID;
    QString m_projectPath;
    Host m_host = Host::terminal;
    Placement m_placement = Placement::checkout;
    QString m_prompt;
    QString m_worktreeName;
    bool m_worktreeNameEdited = false;
    bool m_userPickedProject = false;
};
