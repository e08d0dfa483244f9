#pragma once

#include "github/PRMaterial.h"
#include "github/RepoAccess.h"
#include "platform/ProgramEnvironment.h"
#include "reviews/ReviewProfiles.h"
#include "reviews/ReviewRecord.h"
#include "sessions/AgentSession.h"
#include "terminals/DevEnvironment.h"
#include "terminals/LaunchOutcome.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Notifier;
class ReviewFolders;
class ReviewProxy;
class ReviewQueue;
class ReviewResume;
class Settings;
class UserDefaults;
class Workspace;
struct PullRequest;

// The AI review engine: read-only claude reviews of pull requests, queued per
// reviewer and run at most two at a time, each in a detached worktree of the
// pull request's head (or a plain folder) inside a bubblewrap sandbox; their
// verdicts, folded per pull request, kept across restarts under "prReviews",
// announced by a notification and resumable in a terminal. The records are
// ReviewRecord, the queue of runs ReviewQueue, the command ReviewCommand and
// the resumed session ReviewResume.
//
// Main thread only.
class PRReviews final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QMap<QString, PRReviews::Review> runs READ runs NOTIFY runsChanged)
public:
    using Model = ReviewModel;
    using ReviewError = AgentLauncher::LaunchError;
    template <typename T> using Expected = AgentLauncher::Expected<T>;
    using Issue = ReviewRecord::Issue;
    using Verdict = ReviewRecord::Verdict;
    // One review run of one reviewer on one pull request.
    using Review = ReviewRecord;

    // Which reviewers a request uses.
    struct ProfileChoice
    {
        enum class Kind { exactly, panel, automatic };
        Kind kind = Kind::automatic;
        std::optional<ReviewProfile> profile; // exactly: none is the standard review
        QList<ReviewProfile> profiles; // panel

        static ProfileChoice exactly(std::optional<ReviewProfile> p) { return {Kind::exactly, std::move(p), {}}; }
        static ProfileChoice panelOf(QList<ReviewProfile> ps) { return {Kind::panel, std::nullopt, std::move(ps)}; }
        static ProfileChoice automatic() { return {}; }
        bool operator==(const ProfileChoice&) const = default;
    };

    // What the engine asks of the GitHub model and the session registry, bound
    // to them by the assembly. Every member is required.
    struct Models
    {
        // The pull requests' clones, the accounts that read them and their tokens.
        RepoAccess github;
        // The user's agent sessions: the terminal they run in resumes a run.
        std::function<QList<AgentSession>()> sessions;
        // A fetch of what a review reads of a pull request (repository, number),
        // made now and run on the run's thread before claude starts.
        std::function<std::function<PRMaterialFetched()>(const QString& repo, qint64 number)> material;
    };

    // What the engine reads and calls outside those models. Every pointer and
    // function is required.
    struct Services
    {
        // Where the runs are kept.
        UserDefaults* defaults = nullptr;
        // The preferences: whether the data notice was seen, the terminal runs resume in.
        Settings* settings = nullptr;
        Notifier* notifier = nullptr;
        ReviewProfiles* profiles = nullptr;
        const Clock* clock = nullptr;
        // The installed tools as last detected (claude's path).
        std::function<DevEnvironment()> environment;
        // Where the runs' worktrees and plain folders live (ReviewFolders::defaultFolder()).
        QString folder;
        // What the program was started with: the home (accounts' Claude Code
        // folders, the sandbox), what the runs inherit and the variables read
        // for them, the login shell the resumed runs open in.
        ProgramEnvironment program;
        // The sandbox program; none when bubblewrap is not installed.
        std::function<std::optional<QString>()> bubblewrap;
        // The sandbox's network forwarder (socat); none when it is not installed.
        std::function<std::optional<QString>()> forwarder;
        // The runs' only way to the model.
        std::shared_ptr<ReviewProxy> proxy;
        int maxRunning = 2;
        int timeoutMs = 900'000;
        // Which terminals are installed and where a session runs (resuming a run).
        Workspace* workspace = nullptr;
    };

    PRReviews(Models models, Services services, QObject* parent = nullptr);
    ~PRReviews() override;

    // Every run, by key. Published through runsChanged().
    const QMap<QString, Review>& runs() const { return m_runs; }
    // The pull request's runs in display order.
    QList<Review> runs(const QString& prID) const;
    // One record per pull request, keyed by its id; folded once per change of the
    // runs, however many rows ask.
    QMap<QString, Review> combined() const;

    // The claude executable the installed-tools check found; none: reviews cannot run.
    std::optional<QString> claudePath() const;

    // Queues one run per reviewer of the choice, replacing the pull request's
    // earlier runs; nothing while one of them is queued or reviewing.
    void start(const PullRequest& pr, std::optional<Model> model, const ProfileChoice& choice);
    // The same reviewers again as `review` (a run or a combined record) had.
    void restart(const PullRequest& pr, const Review& review);
    // Queues one finished or failed run again.
    void retry(const PullRequest& pr, const QString& key);
    // Stops and removes a run, or every run of a pull request (its id).
    void dismiss(const QString& key);
    // Opens the run's claude session in the user's terminal, with the run's
    // GitHub and Claude Code accounts.
    void openInTerminal(const QString& key);
    // A poll listed the open pull requests (`complete`: every account answered):
    // the finished runs of the others go once they ran 30 days ago.
    void forgetClosed(const QList<PullRequest>& open, bool complete);

    // A review the user posted from the detail pane. `postMark` names the pull
    // request's review as it is now (its runs); a post that succeeds records
    // the mark taken when it began, with the runs (kept across restarts), and
    // the review counts as posted until a new one arrives, so that it is not
    // offered for posting twice.
    QString postMark(const QString& prID) const;
    void setPosted(const QString& prID, const QString& mark);
    bool isPosted(const QString& prID) const;

    // Starts the queued runs while claude is there: the installed-tools check
    // that finds it calls this, for the runs queued while it was missing.
    void runQueued();

    // Where the runs' folders lie, and the resumed sessions' commands.
    const ReviewFolders& folders() const { return *m_folders; }
    const ReviewResume& resume() const { return *m_resume; }

Q_SIGNALS:
    void runsChanged();

private:
    void load();
    void noteDataNoticeSeen();
    void save();
    void finish(const QString& key, const QString& sessionID, const Expected<Verdict>& result);
    void setFolder(const QString& key, const QString& sessionID, const std::optional<QString>& folder);
    void notify(const Review& combined, const Verdict& verdict);

    Services m_services;
    std::shared_ptr<ReviewFolders> m_folders;
    QMap<QString, Review> m_runs;
    mutable std::optional<QMap<QString, Review>> m_combined; // none: fold again
    std::unique_ptr<ReviewQueue> m_queue;
    std::unique_ptr<ReviewResume> m_resume;
};
