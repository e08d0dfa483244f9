/*
 * Runs queued reviews as sandboxed claude processes, no more at once than the configured limit.
 * The queue's own thread picks the oldest queued records, copies all that one run needs into a Job
 * and posts a worker task. That task makes the checkout, prepares sign-in, GitHub material, proxy
 * and config folder in that order, runs claude and undoes the preparation. Two hand-backs bring
 * the folder and then the result to the queue, which frees the run's place. The worker never
 * touches the queue's members: the two sides share just the objects behind the Job's shared
 * pointers, among them the control that stops the child.
 */
#include "reviews/ReviewQueue.h"

#include "github/RepoName.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/RegularFile.h"
#include "reviews/Logging.h"
#include "reviews/ReviewCommand.h"
#include "reviews/ReviewConfig.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewGh.h"
#include "reviews/ReviewProxy.h"
#include "reviews/ReviewSandbox.h"
#include "reviews/ReviewSecrets.h"
#include "reviews/ReviewSignIn.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

// Copies taken on the main thread for one run's task.
struct ReviewQueue::Job
{
    // Copied before the run starts, so its state still says queued while the caller's map already
    // says reviewing.
    ReviewRecord review;
    QString claude;
    std::optional<QString> bubblewrap;
    std::optional<QString> forwarder;
    std::optional<QString> gh; // the GitHub CLI installed here
    std::function<PRMaterialFetched()> material; // none: no GitHub pull request
    QString githubFolder; // what the review reads of GitHub, and its gh
    // None when the repository has no local folder or its name is not valid; the review then works
    // in the plain folder.
    std::optional<QString> clone;
    ReviewFolders::Head head;
    QString worktree; // where its worktree goes
    QString plain; // its plain folder
    QString configFolder; // the run's own Claude Code folder
    QString signInFolder; // where the account's claude refreshes its sign-in
    ReviewConfig::Account account; // the reviewer's account
    QString home;
    QString runtimeDir;
    QMap<QString, QString> environment; // what the sandbox would inherit
    QList<ReviewProxy::Host> allowed; // what the run may reach
    QStringList secrets; // the user's tokens Quorbel knows of
    int timeoutMs = 0;
    qint64 startedMs = 0; // by the injected clock
    QElapsedTimer sinceStart;
    // The same object for every run of this queue, as are the folders; the control below belongs
    // to this run alone.
    std::shared_ptr<ReviewSignIn> signIn;
    std::shared_ptr<ChildProcess::Control> control;
    std::shared_ptr<ReviewFolders> folders;
    std::shared_ptr<ReviewProxy> proxy;
};

ReviewQueue::ReviewQueue(Services services, std::shared_ptr<ReviewFolders> folders, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_folders(std::move(folders))
    , m_signIn(std::make_shared<ReviewSignIn>())
{
    // Tests m_folders, not the parameter, which has been moved from by now. Builds without
    // assertions check nothing here, and the code below calls these services without testing them
    // first.
    Q_ASSERT_X(m_services.github.isComplete() && m_services.material && m_services.bubblewrap && m_services.forwarder
            && m_services.gh && m_services.proxy && m_services.clock && !m_services.home.isEmpty()
            && m_services.folderMade && m_services.finished && m_folders,
        "ReviewQueue", "every service is required");
}

// Only runs not yet stopped are in m_processes; the ones in m_ending got their stop earlier. The
// worker tasks own their Job and hold no pointer to the queue, so they can still finish their
// cleanup after it is gone.
ReviewQueue::~ReviewQueue()
{
    for (const Running& r : std::as_const(m_processes))
        r.control->stop();
}

// Fills the free places from the queued records, marks those records reviewing in the caller's
// map, and returns their keys. The map must be keyed by the record's key(): under another key, the
// state would be set on a newly inserted empty record.
QStringList ReviewQueue::startQueued(QMap<QString, ReviewRecord>& runs, const QString& claude)
{
    qsizetype reviewing = 0;
    QList<ReviewRecord> queued;
    for (const ReviewRecord& r : std::as_const(runs)) {
        if (r.state.kind == ReviewRecord::State::Kind::reviewing)
            ++reviewing;
        else if (r.state.kind == ReviewRecord::State::Kind::queued)
            queued.append(r);
    }
    // A stopped run whose child has not ended yet still holds its place: no
    // more claude processes run at once than the limit.
    const qsizetype busy = reviewing + m_ending.size();
    // With a limit of 3, one run reviewing and one ending leave 1 place; two of each would give
    // -1, which counts as 0. A stopped run whose record still says reviewing is counted twice, so
    // its record should change state along with the stop.
    const qsizetype free = qMax<qsizetype>(0, m_services.maxRunning - busy);
    // Oldest first. Equal start times fall back to the key, so the order does not depend on
    // anything but the records.
    std::stable_sort(queued.begin(), queued.end(), [](const ReviewRecord& a, const ReviewRecord& b) {
        if (a.started != b.started)
            return a.started < b.started;
        return a.key() < b.key();
    });
    QStringList started;
    for (qsizetype i = 0; i < qMin(free, queued.size()); ++i) {
        runs[queued[i].key()].state = ReviewRecord::State::reviewing();
        run(queued[i], claude);
        started.append(queued[i].key());
    }
    return started;
}

// Ends the run of exactly this session. A record from an earlier session of the same key finds a
// different session ID here and leaves the newer run alone.
void ReviewQueue::stop(const ReviewRecord& review)
{
    const auto running = m_processes.find(review.key());
    if (running == m_processes.end() || running->sessionID != review.sessionID)
        return;
    running->control->stop();
    // The session moves from one collection to the other: the key is free for a new run at once,
    // while the place stays taken until ended() hears from the worker.
    m_ending.insert(review.sessionID);
    m_processes.erase(running);
}

void ReviewQueue::ended(const QString& key, const QString& sessionID, const Result& result)
{
    m_ending.remove(sessionID);
    // The entry may belong to a successor: if session A was stopped and B started under the same
    // key, A's end must leave B's entry, or B could no longer be stopped.
    const auto running = m_processes.find(key);
    if (running != m_processes.end() && running->sessionID == sessionID)
        m_processes.erase(running);
    // Last, so that a callback which starts queued runs already finds this place free. Stopped
    // runs are reported here too.
    m_services.finished(key, sessionID, result);
}

void ReviewQueue::removeCheckout(const ReviewRecord& review)
{
    if (!review.folder)
        return;
    // Only a path this engine makes: a stored record names no other folder to delete.
    const QString path = QDir::cleanPath(*review.folder);
    // Both sides must be the same text, so the stored path is cleaned first: "/x/a/../b/" compares
    // as "/x/b".
    if (path != m_folders->worktreePath(review))
        return;
    Dispatch::async(Dispatch::utility(),
        [folders = m_folders, path, session = review.sessionID] { folders->remove(path, session); });
}

void ReviewQueue::removeStaleFolders(const QMap<QString, ReviewRecord>& runs)
{
    // Collected before the task is posted, because the caller's map may change or go away before
    // the task runs.
    QSet<QString> keep;
    for (const ReviewRecord& r : runs)
        if (r.folder)
            keep.insert(*r.folder);
    Dispatch::async(Dispatch::utility(), [folders = m_folders, keep] { folders->removeStale(keep); });
}

// Reads every service here, on the queue's thread, so that the task works from copies and needs
// nothing of the queue.
void ReviewQueue::run(const ReviewRecord& review, const QString& claude)
{
    const QString key = review.key();
    Job job;
    job.review = review;
    job.claude = claude;
    job.bubblewrap = m_services.bubblewrap();
    job.forwarder = m_services.forwarder();
    job.gh = m_services.gh();
    const RepoAccess& github = m_services.github;
    // A name that fails this leaves clone, head and material empty: no checkout is tried, and
    // review() ends with the error that there is no pull request.
    if (isRepoName(review.repo)) {
        job.clone = github.localFolder(review.repo);
        job.head = {review.number, review.headSHA, github.token(review.repo), github.cloneURL(review.repo)};
        job.material = m_services.material(review.repo, review.number);
    }
    job.worktree = m_folders->worktreePath(review);
    job.plain = m_folders->plainFolder(review);
    job.configFolder = m_folders->configFolder(review);
    job.githubFolder = m_folders->githubFolder(review);
    job.signInFolder = m_folders->signInFolder(review);
    const QProcessEnvironment& environment = m_services.variables;
    job.account
        = ReviewConfig::account(review.profile ? review.profile->account : std::nullopt, m_services.home, environment);
    job.home = m_services.home;
    job.runtimeDir = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const QString& name : environment.keys())
        job.environment.insert(name, environment.value(name));
    job.allowed = ReviewProxy::allowedHosts(environment);
    // These values are cut out of whatever the run answers, verdict or error. The account's own
    // sign-in tokens are added later, in review(), once they have been refreshed.
    if (job.head.token)
        job.secrets.append(*job.head.token);
    for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "ANTHROPIC_API_KEY",
             "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"})
        if (const QString value = environment.value(QString::fromLatin1(name)); !value.isEmpty())
            job.secrets.append(value);
    job.proxy = m_services.proxy;
    job.timeoutMs = m_services.timeoutMs;
    // Taken together with the timer below: the start time plus the elapsed time gives the present
    // time on the worker, without calling the injected clock from there.
    job.startedMs = m_services.clock->now().toMSecsSinceEpoch();
    job.sinceStart.start();
    job.signIn = m_signIn;
    job.control = std::make_shared<ChildProcess::Control>();
    job.folders = m_folders;
    // Registered before the task is posted, so a stop that comes before the worker begins is found
    // and seen by its first check.
    m_processes.insert(key, {review.sessionID, job.control});

    const QString session = review.sessionID;
    // Both reach this queue in order, and nothing once it is gone.
    auto folderMade = Dispatch::handBack<std::optional<QString>>(
        this, [this, key, session](const std::optional<QString>& worktree) {
            m_services.folderMade(key, session, worktree);
        });
    auto reviewed
        = Dispatch::handBack<Result>(this, [this, key, session](const Result& result) { ended(key, session, result); });
    // The Job is captured by value and `this` is not, so the task may outlive the queue.
    Dispatch::async(Dispatch::userInitiated(), [job, session, folderMade, reviewed] {
        std::optional<QString> worktree;
        if (job.clone && isRepoName(job.review.repo) && !job.control->isStopped()) {
            const auto made = job.folders->checkout(job.worktree, session, *job.clone, job.head);
            if (made)
                worktree = *made;
            else
                qCInfo(lcReview, "review %s#%lld: no checkout (%s)", qUtf8Printable(job.review.repo), job.review.number,
                    qUtf8Printable(made.error().message.trimmed()));
        }
        // Sent before the long review, and also when there is no checkout, so the record learns
        // its folder while the run is still going.
        folderMade(worktree);
        if (!worktree) {
            job.folders->claim(job.plain, session);
            QDir().mkpath(job.plain);
        }
        const auto gitDir = worktree ? ReviewFolders::commonGitDir(*worktree) : std::nullopt;
        const Result result = ReviewQueue::review(job, worktree.value_or(job.plain), worktree.has_value(), gitDir);
        // Dismissed meanwhile, maybe before its folder reached the record: nothing keeps it.
        if (job.control->isStopped() && worktree)
            job.folders->remove(*worktree, session);
        // After the removal above, so a stopped run holds its place until its checkout has been
        // dealt with.
        reviewed(result);
    });
}

// Runs on the worker and does everything around the claude process. Stops are checked between the
// slow steps, and each early return removes the folders claimed so far.
ReviewQueue::Result ReviewQueue::review(
    const Job& job, const QString& folder, bool checkedOut, const std::optional<QString>& gitDir)
{
    const QString stopped = QStringLiteral("Stopped");
    // Never unconfined, never with the machine's network.
    if (!job.bubblewrap)
        return ReviewError {ReviewSandbox::missingMessage()};
    if (!job.forwarder)
        return ReviewError {ReviewSandbox::missingForwarderMessage()};
    if (job.control->isStopped())
        return ReviewError {stopped};
    const QString session = job.review.sessionID;
    // The sign-in the run gets a copy of must last it: nothing inside can refresh it.
    ReviewSignIn::Run signIn;
    signIn.claude = job.claude;
    signIn.account = job.account;
    signIn.environment = job.environment;
    signIn.folder = job.signInFolder;
    // The sign-in has to outlive the longest run allowed, counted from the clock values below.
    signIn.lastsMs = job.timeoutMs;
    signIn.clockMs = job.startedMs;
    signIn.since = job.sinceStart;
    // Held just for the refresh and removed whether or not it succeeded.
    job.folders->claim(job.signInFolder, session);
    const auto signInFailure = job.signIn->ensure(signIn);
    job.folders->remove(job.signInFolder, session);
    if (signInFailure)
        return ReviewError {*signInFailure};
    if (job.control->isStopped())
        return ReviewError {stopped};
    // What the review reads of GitHub, read now: nothing inside reaches GitHub.
    if (!job.material)
        return ReviewError {QStringLiteral("There is no GitHub pull request to review")};
    const PRMaterialFetched fetched = job.material();
    if (!fetched.material)
        return ReviewError {QStringLiteral("Couldn't read the pull request on GitHub: ") + fetched.error};
    if (job.control->isStopped())
        return ReviewError {stopped};
    job.folders->claim(job.githubFolder, session);
    if (const auto error = ReviewGh::write(job.githubFolder, job.review.repo, job.review.number, *fetched.material)) {
        job.folders->remove(job.githubFolder, session);
        return ReviewError {*error};
    }
    // From here to the close below there must be no return: the socket, the config folder and the
    // GitHub folder are all released on that one path.
    const Expected<QString> socket = job.proxy->open(session, job.allowed);
    if (!socket) {
        job.folders->remove(job.githubFolder, session);
        return ReviewError {QStringLiteral("The review's network proxy couldn't start: ") + socket.error().message};
    }
    job.folders->claim(job.configFolder, session);
    // The user's tokens as they are before the run: none of them may come back in what it answers.
    QStringList secrets = job.secrets;
    // Read after the refresh above, so these are the tokens the run's copy is made from. A file
    // that cannot be read adds none.
    if (const auto signIn
        = RegularFile::read(job.account.folder + QStringLiteral("/.credentials.json"), ReviewConfig::kMaxCredentials))
        secrets += ReviewSecrets::credentialTokens(*signIn);
    Result result = ReviewError {stopped};
    if (const auto error = ReviewConfig::make(job.configFolder, job.account))
        result = ReviewError {*error};
    else
        result = runClaude(job, folder, checkedOut, gitDir, *socket);
    const QStringList refused = job.proxy->close(session);
    // Of all the run wrote, its transcript alone, for resuming the session.
    ReviewConfig::copyTranscript(job.configFolder, QFileInfo(folder).canonicalFilePath(), session, job.account);
    // Only after the transcript has been copied out of it.
    job.folders->remove(job.configFolder, session);
    job.folders->remove(job.githubFolder, session);
    if (result.ok())
        return ReviewSecrets::removed(*result, secrets);
    result = ReviewError {ReviewSecrets::removed(result.error().message, secrets)};
    // A refused host may explain a failure, so it is named: "... was refused example.com:443)". A
    // run the user stopped needs no explanation and keeps its plain message.
    if (result.error().message != stopped && !refused.isEmpty())
        return ReviewError {result.error().message
            + QStringLiteral(" (the review may reach only Claude's API, and was refused ")
            + refused.join(QStringLiteral(", ")) + QStringLiteral(")")};
    return result;
}

// Builds the sandbox around one claude process, waits for it to end, and turns its output, errors
// and exit code into a verdict or a message.
ReviewQueue::Result ReviewQueue::runClaude(const Job& job, const QString& folder, bool checkedOut,
    const std::optional<QString>& gitDir, const QString& proxySocket)
{
    const QString stopped = QStringLiteral("Stopped");
    ReviewSandbox::Setup setup;
    setup.claude = job.claude;
    setup.folder = folder;
    setup.gitDir = gitDir;
    setup.configDir = job.configFolder;
    setup.session = job.review.sessionID;
    setup.skills = ReviewConfig::skills(job.account);
    setup.home = job.home;
    setup.runtimeDir = job.runtimeDir;
    // The gh found inside is the script written with the fetched material; the machine's own is
    // passed separately as hostGh.
    setup.gh = job.githubFolder + QLatin1Char('/') + ReviewGh::scriptName();
    setup.hostGh = job.gh;
    setup.githubData = job.githubFolder;
    setup.forwarder = *job.forwarder;
    setup.proxySocket = proxySocket;
    setup.environment = job.environment;

    // The pull request's Claude Code folders: the top one is hidden inside,
    // and a link or file there, or one further down, cannot be; the checkout
    // is the engine's own, so they go.
    if (!ReviewFolders::withoutNestedClaude(folder))
        return ReviewError {QStringLiteral("Couldn't remove the pull request's .claude folders from ") + folder};
    // Must stay in scope until the child has run: the spec below carries just the descriptors'
    // numbers.
    const ReviewSandbox::Descriptors descriptors = ReviewSandbox::descriptors(setup);
    if (!descriptors.error.isEmpty())
        return ReviewError {descriptors.error};
    ChildProcess::Spec spec;
    spec.program = *job.bubblewrap;
    spec.arguments = ReviewSandbox::arguments(setup, ReviewCommand::arguments(job.review, checkedOut));
    spec.inherited = descriptors.numbers();
    // bwrap stays the sandbox's first process, whose environment any process
    // inside reads: it gets none, and hands claude the one its arguments build.
    spec.clearEnvironment = true;
    spec.timeoutMs = job.timeoutMs;
    spec.workingDirectory = folder;
    // The same control the queue keeps in m_processes, which is how stop() reaches this child.
    spec.control = job.control;
    spec.captureErrors = true;
    spec.maxOutput = ReviewCommand::maxOutput;

    const ChildProcess::Result r = ChildProcess::run(spec);
    using End = ChildProcess::Result::End;
    // A stop can also keep the child from starting, so the control decides which of the two
    // messages is true.
    if (r.end == End::notStarted)
        return ReviewError {job.control->isStopped() ? stopped : QStringLiteral("Couldn't start Claude: ") + r.error};
    if (r.end == End::outputTooLarge)
        return ReviewError {QStringLiteral("Claude ") + r.error + QStringLiteral(", so the review was stopped")};
    // Looked for before the way the process ended: a verdict that can be read counts even when
    // claude then exited with an error or was stopped.
    if (auto v = ReviewCommand::verdict(r.output))
        return *v;
    if (r.end != End::exited)
        return ReviewError {stopped};
    // From here on the process exited by itself without a verdict. The more specific explanations
    // are tried first, and the general one from claude's output comes last.
    if (const auto failure = ReviewSandbox::limitFailure(r.errors))
        return ReviewError {*failure};
    // The sandbox's own words: it, or claude inside it, could not start.
    if (const auto failure = ReviewSandbox::claudeStartFailure(r.code, r.errors))
        return ReviewError {*failure};
    // Asked only after a failing exit code: with code 0, text on the error stream is not taken as
    // a failed start.
    if (r.code != 0)
        if (const auto failure = ReviewSandbox::startFailure(r.errors))
            return ReviewError {*failure};
    return ReviewError {ReviewCommand::errorMessage(r.output)};
}
