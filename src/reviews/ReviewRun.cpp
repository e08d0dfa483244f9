// One review run: its checkout and its claude in the sandbox, on a background
// task; the folders' names and clean-up.
#include "reviews/PRReviews.h"

#include "github/GitHubActions.h"
#include "github/GitHubClient.h"
#include "platform/ChildProcess.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "github/CIFixer.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewSandbox.h"
#include "reviews/ReviewSkills.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

// Copies taken on the main thread for one run's task.
struct PRReviews::Job
{
    Review review;
    QString claude;
    std::optional<QString> bubblewrap;
    // Unset when the repository name is malformed or localFolder() gives none; the run then uses
    // the plain folder.
    std::optional<QString> clone;
    ReviewFolders::Head head;
    QString worktree; // where its worktree goes
    QString plain; // its plain folder
    QString configDir; // the account's Claude Code folder
    std::optional<QString> account; // set: CLAUDE_CONFIG_DIR is configDir
    QString home;
    QString runtimeDir;
    int timeoutMs = 0;
    // Shared with m_processes, so a stop requested on the main thread is seen by the task.
    std::shared_ptr<ChildProcess::Control> control;
    std::shared_ptr<ReviewFolders> folders;
};

QString PRReviews::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/quorbel/Reviews");
}

// With runKey set, "octo/app" number 12 and a profile id starting "3F2A9C01" give
// "octo-app-12-3f2a9c01", or "octo-app-12-standard" without a profile; with no runKey it is
// "octo-app-12".
QString PRReviews::folderName(const Review& review)
{
    QString repo = review.repo;
    repo.replace(u'/', u'-');
    QString name = repo + QLatin1Char('-') + QString::number(review.number);
    if (review.runKey)
        name += QLatin1Char('-') + (review.profile ? review.profile->id.left(8).toLower() : QStringLiteral("standard"));
    return name;
}

QString PRReviews::worktreePath(const Review& review) const
{
    return m_folders->root() + QLatin1Char('/') + folderName(review);
}

// A sibling of the worktree path, so a run without a checkout never occupies the place where a
// worktree would go.
QString PRReviews::plainFolder(const Review& review) const
{
    return worktreePath(review) + QStringLiteral("-gh");
}

void PRReviews::removeCheckout(const Review& review)
{
    if (!review.folder)
        return;
    // Only a path this engine makes: a stored record names no other folder to delete.
    const QString path = QDir::cleanPath(*review.folder);
    // Compared after cleanPath, so a trailing slash or ".." in the stored path can't make it
    // differ or slip through.
    if (path != worktreePath(review))
        return;
    // The task holds its own share of the folders object and touches nothing of this one, which
    // may be gone by then.
    Dispatch::async(Dispatch::utility(),
        [folders = m_folders, path, session = review.sessionID] { folders->remove(path, session); });
}

void PRReviews::removeStaleFolders()
{
    // Collected before dispatching, because the background task must not read m_runs.
    QSet<QString> keep;
    for (const Review& r : std::as_const(m_runs))
        if (r.folder)
            keep.insert(*r.folder);
    Dispatch::async(Dispatch::utility(), [folders = m_folders, keep] { folders->removeStale(keep); });
}

// Copies what the run needs into a Job, then leaves the main thread: the task makes the checkout,
// reports its folder, runs review() and posts the result to finish().
void PRReviews::run(const Review& review, const QString& claude)
{
    const QString key = review.key();
    const auto it = m_runs.find(key);
    if (it != m_runs.end())
        it->state = Review::State::reviewing();

    Job job;
    job.review = review;
    job.claude = claude;
    job.bubblewrap = m_services.bubblewrap();
    if (GitHubClient::isRepoName(review.repo)) {
        job.clone = m_ci->localFolder(review.repo);
        job.head = {review.number, review.headSHA, m_ci->token(review.repo),
            CIFixer::cloneURL(m_ci->client().config().api, review.repo)};
    }
    job.worktree = worktreePath(review);
    job.plain = plainFolder(review);
    job.account = review.profile ? review.profile->account : std::nullopt;
    job.configDir = ReviewSkills::configDir(job.account, m_services.home);
    job.home = m_services.home;
    // Empty when the variable is unset; the sandbox then adds no mount for it.
    job.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    job.timeoutMs = m_services.timeoutMs;
    job.control = std::make_shared<ChildProcess::Control>();
    job.folders = m_folders;
    // Registered before the task is dispatched, so the run can be stopped from its very start.
    m_processes.insert(key, {review.sessionID, job.control});
    Q_EMIT changed();

    // Tested only inside the main-thread callbacks; the task itself works from the job alone.
    QPointer<PRReviews> self(this);
    Dispatch::async(Dispatch::userInitiated(), [self, job, key] {
        const QString session = job.review.sessionID;
        std::optional<QString> worktree;
        if (job.clone && GitHubClient::isRepoName(job.review.repo) && !job.control->isStopped()) {
            const auto made = job.folders->checkout(job.worktree, session, *job.clone, job.head);
            if (made)
                worktree = *made;
            else
                qCInfo(lcReview, "review %s#%lld: no checkout (%s)", qUtf8Printable(job.review.repo),
                    job.review.number, qUtf8Printable(made.error().message.trimmed()));
        }
        // Posted before claude starts, so the record can name the folder while the review is still
        // running.
        Dispatch::mainAsync([self, key, session, worktree] {
            if (self)
                self->setFolder(key, session, worktree);
        });
        // A failed checkout doesn't end the run: claude works in an empty-handed plain folder, and
        // review() is told there is no checkout.
        if (!worktree) {
            job.folders->claim(job.plain, session);
            QDir().mkpath(job.plain);
        }
        // A worktree keeps its objects in the clone's git folder, which the sandbox must also show
        // for git to work there.
        const auto gitDir = worktree ? ReviewFolders::commonGitDir(*worktree) : std::nullopt;
        const Expected<Verdict> result = PRReviews::review(job, worktree.value_or(job.plain), worktree.has_value(), gitDir);
        // Dismissed meanwhile, maybe before its folder reached the record: nothing keeps it.
        if (job.control->isStopped() && worktree)
            job.folders->remove(*worktree, session);
        Dispatch::mainAsync([self, key, session, result] {
            if (self)
                self->finish(key, session, result);
        });
    });
}

// Runs on the background task and blocks until claude ends. It uses only the job, never the
// object's members.
PRReviews::Expected<PRReviews::Verdict> PRReviews::review(
    const Job& job, const QString& folder, bool checkedOut, const std::optional<QString>& gitDir)
{
    const QString stopped = QStringLiteral("Stopped");
    // Never unconfined.
    if (!job.bubblewrap)
        return ReviewError {ReviewSandbox::missingMessage()};
    if (job.control->isStopped())
        return ReviewError {stopped};
    // Must exist before bwrap starts, since binding a missing folder fails.
    QDir().mkpath(job.configDir);

    ReviewSandbox::Setup setup;
    setup.bubblewrap = *job.bubblewrap;
    setup.claude = job.claude;
    setup.folder = folder;
    setup.gitDir = gitDir;
    setup.configDir = job.configDir;
    setup.home = job.home;
    setup.runtimeDir = job.runtimeDir;
    // True only when neither the profile nor the program's own environment names a Claude Code
    // folder.
    setup.defaultAccount = !job.account && !qEnvironmentVariableIsSet("CLAUDE_CONFIG_DIR");

    ChildProcess::Spec spec;
    spec.program = *job.bubblewrap;
    spec.arguments = ReviewSandbox::arguments(setup, arguments(job.review, checkedOut));
    // The token only ever in the environment.
    if (job.head.token)
        spec.environment.insert(QStringLiteral("GH_TOKEN"), *job.head.token);
    if (job.account)
        spec.environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), job.configDir);
    spec.timeoutMs = job.timeoutMs;
    spec.workingDirectory = folder;
    spec.control = job.control;
    spec.captureErrors = true;

    const ChildProcess::Result r = ChildProcess::run(spec);
    using End = ChildProcess::Result::End;
    // A stop can also keep the process from starting, and that is no start failure to report.
    if (r.end == End::notStarted)
        return ReviewError {job.control->isStopped() ? stopped : QStringLiteral("Couldn't start Claude: ") + r.error};
    const QString output = QString::fromUtf8(r.output);
    // Read before the exit is judged: a verdict already printed counts even if the process was
    // then stopped or failed.
    if (auto v = verdict(output))
        return *v;
    if (r.end != End::exited)
        return ReviewError {stopped};
    // bwrap's own words: the sandbox, or claude inside it, could not start.
    if (r.code != 0 && r.errors.startsWith("bwrap: execvp ")) {
        // "bwrap: execvp /x/claude: No such file or directory" gives "No such file or directory".
        // This case comes before startFailure(), which matches every "bwrap: " line and would
        // blame the bubblewrap package.
        const QByteArray line = r.errors.left(r.errors.indexOf('\n') < 0 ? r.errors.size() : r.errors.indexOf('\n'));
        return ReviewError {QStringLiteral("Couldn't start Claude: ")
            + QString::fromUtf8(line.mid(line.lastIndexOf(": ") + 2)).trimmed()};
    }
    if (r.code != 0)
        if (const auto failure = ReviewSandbox::startFailure(r.errors))
            return ReviewError {*failure};
    // Reached without a verdict, even after exit code 0, so claude's output has to supply the
    // reason.
    return ReviewError {errorMessage(output)};
}
