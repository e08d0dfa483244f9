/*
 * Reopens a review run's claude session in a terminal, so that the user can carry on from it.
 * command() builds the shell line, or gives none when the session cannot be resumed, and open()
 * then does nothing. Otherwise open() settles the folder and reads the sessions and settings on
 * the calling thread, then hands copies to the user-initiated pool, where the terminal is chosen
 * and the command started. Failures there are only logged.
 */
#include "reviews/ReviewResume.h"

#include "platform/Dispatch.h"
#include "reviews/Logging.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewSkills.h"
#include "sessions/ClaudeProfiles.h"
#include "settings/Settings.h"
#include "terminals/CommandTerminals.h"
#include "terminals/GhHosts.h"
#include "terminals/LaunchHosts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

ReviewResume::ReviewResume(Services services)
    : m_services(std::move(services))
{
    Q_ASSERT_X(m_services.github.isComplete() && m_services.sessions && m_services.settings
            && !m_services.program.home.isEmpty() && m_services.claudePath && m_services.gh && m_services.folders
            && m_services.workspace,
        "ReviewResume", "every service is required");
}

std::optional<QString> ReviewResume::command(const ReviewRecord& review) const
{
    // The session id goes into the shell line without quoting, unlike the paths, so its form is
    // checked first; an id such as "abc" gives no command.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    const auto claude = m_services.claudePath();
    if (!claude || !uuid.match(review.sessionID).hasMatch())
        return std::nullopt;
    QStringList parts;
    // The token is asked of the GitHub CLI inside the terminal, never written here.
    const auto login = m_services.github.login(review.repo);
    const auto gh = m_services.gh();
    // Without a login or the GitHub CLI the token is left out, and the session can still be
    // resumed.
    if (login && gh)
        parts.append(GhHosts::tokenText(*gh, *login, m_services.github.host));
    // Claude Code keeps its sessions in its configuration folder, so a run made under a profile's
    // account has to be resumed with that account's folder.
    if (review.profile && review.profile->account)
        if (const auto configDir = ClaudeHooks::configDirVariable(ReviewSkills::configDir(
                review.profile->account, m_services.program.variables, m_services.program.home)))
            parts.append(QStringLiteral("CLAUDE_CONFIG_DIR=") + LaunchHosts::shellQuoted(*configDir));
    // The program comes after the variable assignment, since a shell takes NAME=value as
    // environment only in front of the command.
    parts << LaunchHosts::shellQuoted(*claude) << QStringLiteral("--resume") << review.sessionID;
    return parts.join(u' ');
}

void ReviewResume::open(const ReviewRecord& review) const
{
    const auto command = this->command(review);
    if (!command)
        return;
    // The session was started there; a plain folder removed since is made again
    // (empty), so that claude finds the session under the same folder.
    QString folder;
    // A recorded worktree may have been removed since the run, so it is used only while it is
    // still a directory.
    if (review.folder && QFileInfo(*review.folder).isDir()) {
        folder = *review.folder;
    } else {
        folder = m_services.folders->plainFolder(review);
        QDir().mkpath(folder);
    }
    const QList<AgentSession> sessions = m_services.sessions();
    const QString chosen = m_services.settings->launcherTerminal();
    const QString title = QStringLiteral("Review #") + QString::number(review.number);
    const QString name = review.repo + QLatin1Char('#') + QString::number(review.number);
    // Finding the sessions' terminals reads /proc and may ask tmux: off the main thread.
    Workspace* workspace = m_services.workspace;
    // The task captures values instead of `this`, so it does not depend on this object once
    // started. The workspace is captured as a plain pointer and has to outlive the task.
    Dispatch::async(Dispatch::userInitiated(),
        [workspace, program = m_services.program, command = *command, folder, sessions, chosen, title, name] {
            const LaunchHosts::Terminal host = CommandTerminals::terminalFor(*workspace, program, sessions, chosen);
            const LaunchHosts::Terminal fallback = CommandTerminals::fallbackTerminal(*workspace, program, chosen);
            qCInfo(
                lcReview, "review %s: resuming in %s", qUtf8Printable(name), qUtf8Printable(LaunchHosts::name(host)));
            if (const auto failed
                = LaunchHosts::runWithFallback(*workspace, program, command, folder, host, fallback, title))
                qCInfo(lcReview, "resume: %s (%s too)", qUtf8Printable(failed->message),
                    qUtf8Printable(LaunchHosts::name(fallback)));
        });
}
