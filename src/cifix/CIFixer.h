#pragma once

#include "github/GitHubRun.h"
#include "github/PullRequest.h"
#include "github/RepoAccess.h"
#include "platform/ProgramEnvironment.h"
#include "sessions/AgentSession.h"
#include "settings/Setting.h"
#include "terminals/AgentLauncher.h"
#include "terminals/DevEnvironment.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Notifier;
class Settings;
class UserDefaults;
class Workspace;

// Turns a failed push into a fix attempt: a coding agent started in a new git
// worktree of the pushed commit with a prompt about the failure, or the agent
// already fixing it brought to the front. Without an installed agent a plain
// shell opens in the worktree and the prompt goes to the clipboard.
//
// Main thread only; the preparation (fetch, worktree, launch) runs on the
// user-initiated pool and hands its outcome back.
class CIFixer final : public QObject
{
    Q_OBJECT
public:
    using Push = GitHubPush;
    using Agent = AgentLauncher::Agent;
    using Host = LaunchHosts::Host;
    using Terminal = LaunchHosts::Terminal;
    template <typename T> using Expected = AgentLauncher::Expected<T>;

    // What the fixer asks of the GitHub model and the session registry, bound
    // to them by the assembly. Every member is required.
    struct Models
    {
        RepoAccess github;
        // The open and recently closed pull requests.
        std::function<QList<PullRequest>()> pullRequests;
        // The newest failed push of a branch among the fetched runs.
        std::function<std::optional<Push>(const QString& repo, const QString& branch)> failedPush;
        // The user's agent sessions, and bringing one to the front by its id.
        std::function<QList<AgentSession>()> sessions;
        std::function<void(const QString& id)> focus;
    };

    // What the fixer reads and calls outside those models. Every member is required.
    struct Services
    {
        UserDefaults* defaults = nullptr;
        // The launcher's agent and terminal, the fixer's fallbacks.
        const Settings* settings = nullptr;
        Notifier* notifier = nullptr;
        // The installed tools as last detected.
        std::function<DevEnvironment()> environment;
        // Puts plain text on the clipboard.
        std::function<void(const QString&)> copyText;
        // Which terminals are installed and where a session runs; brings a started one forward.
        Workspace* workspace = nullptr;
        // What the program was started with: the home, for folders written
        // with "~"; the login shell, git's ssh and Orca's tool, for the attempts.
        ProgramEnvironment program;
    };

    // What the fixer keeps across runs.
    struct Keys
    {
        // Push id to the worktree its fix made; a dictionary of texts.
        static inline const Setting<QVariantMap> worktrees {QStringLiteral("ciFix.worktrees")};
        // The agent the user chose for fixes; none: the launcher's, else Claude.
        static inline const Setting<std::optional<QString>> agent {QStringLiteral("ciFix.agent")};
    };

    CIFixer(Models models, Services services, QObject* parent = nullptr);
    ~CIFixer() override;

    // Published state.
    const QHash<QString, QString>& worktrees() const { return m_worktrees; } // push id -> folder
    const QSet<QString>& launching() const { return m_launching; }
    const QHash<QString, QString>& errors() const { return m_errors; } // push id -> message
    const QSet<QString>& promptCopied() const { return m_promptCopied; }
    const std::optional<QString>& chosenAgentID() const { return m_chosenAgentID; }
    // Stored under Keys::agent; none removes the key.
    void setChosenAgentID(const std::optional<QString>& id);

    // The agents a fix can start, in the launcher's order.
    QList<Agent> candidates() const;
    // The agent a new fix would start.
    std::optional<Agent> agent() const;
    // The label of a fix action.
    QString buttonTitle() const;
    // A failed push whose repository has a local clone.
    bool canFix(const Push& push) const;
    // The session running in the push's recorded worktree.
    std::optional<AgentSession> session(const Push& push) const;

    // Goes to the running session, or starts an attempt in the background.
    void fix(const Push& push);
    // The same for the newest failed push of a branch (the notification's action).
    void fix(const QString& repo, const QString& branch);

    // The preparation of one attempt. The ones that run git or Orca block.
    static QString worktreeName(const Push& push);
    // Why a push cannot be fixed safely (a branch git would refuse, a commit that
    // is not a full object id); none when it can.
    static std::optional<QString> invalidPush(const Push& push);
    // The start point of the fix worktree. `cloneURL` is where the token reaches
    // the repository when the origin cannot be fetched.
    static Expected<QString> fetchBase(const ProgramEnvironment& program, const QString& folder, const Push& push,
        const std::optional<QString>& token, const QUrl& cloneURL);
    static Expected<QString> makeOrcaWorktree(const ProgramEnvironment& program, const QString& folder,
        const Push& push, const QString& base, const std::optional<PullRequest>& pr);
    static std::optional<QString> currentBranch(const ProgramEnvironment& program, const QString& folder);
    static QString prompt(const Push& push, const QString& fixBranch, const std::optional<PullRequest>& pr);

Q_SIGNALS:
    // What is launching, failed, copied or has a worktree.
    void fixesChanged();
    void chosenAgentChanged();

private:
    struct Attempt;
    struct Result;
    static Result run(const Attempt& attempt);
    void finish(const Push& push, const Result& result);
    void fail(const Push& push, const QString& message);
    void notify(const QString& title, const QString& subtitle, const QString& body);
    void storeWorktrees();

    Models m_models;
    Services m_services;

    QHash<QString, QString> m_worktrees;
    QSet<QString> m_launching;
    QHash<QString, QString> m_errors;
    QSet<QString> m_promptCopied;
    std::optional<QString> m_chosenAgentID;
};
