#pragma once

#include "github/RepoAccess.h"
#include "platform/ProgramEnvironment.h"
#include "reviews/ReviewRecord.h"
#include "sessions/AgentSession.h"
#include "terminals/GhHosts.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ReviewFolders;
class Settings;
class Workspace;

// A review's claude session resumed in the user's terminal, with the run's
// GitHub and Claude Code accounts. Main thread only.
class ReviewResume final
{
public:
    // Every pointer and function is required.
    struct Services
    {
        // The account that reads the run's repository, on GitHub's host.
        RepoAccess github;
        // The user's agent sessions: the terminal they run in hosts the run.
        std::function<QList<AgentSession>()> sessions;
        // The terminal the user chose for new agents.
        const Settings* settings = nullptr;
        // What the program was started with: the home and variables that name
        // the accounts' Claude Code folders, the login shell the run opens in.
        ProgramEnvironment program;
        // The claude executable the installed-tools check found.
        std::function<std::optional<QString>()> claudePath;
        // The GitHub CLI it found, which prints the run's token in the terminal.
        std::function<std::optional<GhHosts::Cli>()> gh;
        std::shared_ptr<const ReviewFolders> folders;
        // Where the user's sessions run; which terminals are installed.
        Workspace* workspace = nullptr;
    };

    explicit ReviewResume(Services services);

    // The shell command that resumes the run's claude session: every inserted
    // part single-quoted, the session id only when it is a UUID; none otherwise.
    std::optional<QString> command(const ReviewRecord& review) const;
    // Runs it in the terminal of the user's agent sessions, in the run's folder.
    void open(const ReviewRecord& review) const;

private:
    Services m_services;
};
