#pragma once

#include "github/PRMaterial.h"
#include "github/RepoAccess.h"
#include "reviews/ReviewRecord.h"
#include "terminals/LaunchOutcome.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ReviewFolders;
class ReviewProxy;
class ReviewSignIn;
namespace ChildProcess {
class Control;
}

// The queue of review runs: queued runs start oldest request first, while no
// more than `maxRunning` claude processes run; each run's checkout and its
// claude in the bubblewrap sandbox run on the user-initiated pool, with a
// Claude Code folder of the run's own and the network through the proxy, and
// the run's folder and result come back to the main thread through the services.
// A sign-in that would run out during the run is refreshed before it, outside
// the sandbox (ReviewSignIn).
//
// Main thread only, but for the task of a run.
class ReviewQueue final : public QObject
{
    Q_OBJECT
public:
    using Verdict = ReviewRecord::Verdict;
    using ReviewError = AgentLauncher::LaunchError;
    using Result = AgentLauncher::Expected<Verdict>;

    // Every pointer and function is required.
    struct Services
    {
        // The pull request's clone, the token that fetches its head and where
        // GitHub is (what the run may reach).
        RepoAccess github;
        // A fetch of what the review reads of the pull request, for the run's thread.
        std::function<std::function<PRMaterialFetched()>(const QString& repo, qint64 number)> material;
        // The user's home folder: accounts' Claude Code folders, the sandbox.
        QString home;
        // The program's environment: what the runs inherit, and the variables read for them.
        QProcessEnvironment variables;
        // The sandbox program; none when bubblewrap is not installed.
        std::function<std::optional<QString>()> bubblewrap;
        // The forwarder inside the sandbox (socat); none when it is not installed.
        std::function<std::optional<QString>()> forwarder;
        // The GitHub CLI installed here, which the review's own stands in for; none when there is none.
        std::function<std::optional<QString>()> gh;
        // The runs' way to the model.
        std::shared_ptr<ReviewProxy> proxy;
        // When a run starts: how long its sign-in must still hold.
        const Clock* clock = nullptr;
        int maxRunning = 2;
        int timeoutMs = 900'000;
        // The run's worktree, or none when it reviews in its plain folder.
        std::function<void(const QString& key, const QString& sessionID, const std::optional<QString>& folder)>
            folderMade;
        std::function<void(const QString& key, const QString& sessionID, const Result& result)> finished;
    };

    ReviewQueue(Services services, std::shared_ptr<ReviewFolders> folders, QObject* parent = nullptr);
    // Children still running end with the queue.
    ~ReviewQueue() override;

    // Starts as many of the queued runs as there are free places, with the
    // claude executable; they become reviewing. The keys of those started.
    QStringList startQueued(QMap<QString, ReviewRecord>& runs, const QString& claude);
    // Stops the run's claude when it is the one running under its key; its
    // place stays taken until the child has ended.
    void stop(const ReviewRecord& review);

    // Removes the run's worktree, and only one this engine made.
    void removeCheckout(const ReviewRecord& review);
    // Removes whatever the Reviews folder holds but the runs' folders.
    void removeStaleFolders(const QMap<QString, ReviewRecord>& runs);

private:
    struct Running
    {
        QString sessionID;
        std::shared_ptr<ChildProcess::Control> control;
    };
    struct Job;

    void run(const ReviewRecord& review, const QString& claude);
    void ended(const QString& key, const QString& sessionID, const Result& result);
    static Result review(const Job& job, const QString& folder, bool checkedOut, const std::optional<QString>& gitDir);
    static Result runClaude(const Job& job, const QString& folder, bool checkedOut,
        const std::optional<QString>& gitDir, const QString& proxySocket);

    Services m_services;
    std::shared_ptr<ReviewFolders> m_folders;
    std::shared_ptr<ReviewSignIn> m_signIn; // refreshes, one at a time per account
    QHash<QString, Running> m_processes; // by run key, while reviewing
    QSet<QString> m_ending; // session ids of stopped runs whose child may still run
};
