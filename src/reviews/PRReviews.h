#pragma once

#include "reviews/ReviewProfiles.h"
#include "terminals/AgentLauncher.h"
#include "terminals/DevEnvironment.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class Agents;
class Clock;
class GitHubActions;
class Notifier;
class ReviewFolders;
class UserDefaults;
struct PullRequest;
namespace ChildProcess {
class Control;
}

// The AI review engine: read-only claude reviews of pull requests, queued per
// reviewer and run at most two at a time, each in a detached worktree of the
// pull request's head (or a plain folder) inside a bubblewrap sandbox; their
// verdicts, folded per pull request, kept across restarts under "prReviews",
// announced by a notification and resumable in a terminal.
//
// Main thread only; a run's checkout and claude run on the user-initiated pool
// and hand their results back by the run's session id.
class PRReviews final : public QObject
{
    Q_OBJECT
public:
    using Model = ReviewModel;
    using ReviewError = AgentLauncher::LaunchError;
    template<typename T> using Expected = AgentLauncher::Expected<T>;

    struct Issue
    {
        QString severity; // "high", "medium", "low", or whatever claude gave
        std::optional<QString> file;
        std::optional<qint64> line;
        QString note;
        bool operator==(const Issue&) const = default;
    };

    // Claude's answer.
    struct Verdict
    {
        QString verdict; // "approve", "request_changes", "comment", or whatever claude gave
        QString brief;
        QList<Issue> issues; // most important first
        bool operator==(const Verdict&) const = default;
    };

    // One review run of one reviewer on one pull request.
    struct Review
    {
        struct State
        {
            enum class Kind { queued, reviewing, done, failed };
            Kind kind = Kind::queued;
            std::optional<Verdict> verdict; // done only
            QString message; // failed only: the text the user sees

            static State queued() { return {}; }
            static State reviewing() { return {Kind::reviewing, std::nullopt, {}}; }
            static State done(Verdict v) { return {Kind::done, std::move(v), {}}; }
            static State failed(QString m) { return {Kind::failed, std::nullopt, std::move(m)}; }
            bool isRunning() const { return kind == Kind::queued || kind == Kind::reviewing; }
            bool operator==(const State&) const = default;
        };

        QString prID; // the pull request's node id
        QString repo; // owner/name
        qint64 number = 0;
        QString title;
        Model model = Model::sonnet;
        QString sessionID; // claude's session id: a lower-case UUID, new at each queueing
        State state;
        std::optional<QString> folder; // the run's worktree once it has one
        QDateTime started; // when it was queued; shared by the runs of one request
        std::optional<QString> headSHA; // the reviewed commit
        std::optional<ReviewProfile> profile; // none: the standard review
        std::optional<QString> runKey; // one of several runs of one request
        std::optional<QList<ReviewProfile>> panel; // only on a combined record

        // runKey, else prID.
        QString key() const;
        // Whether it still speaks for the pull request's current code.
        bool isCurrent(const PullRequest& pr) const;
        // Who reviewed, as the views show it.
        QString reviewer() const;
        // The reviewer's name in combined lines: the profile's, or "Standard review".
        QString label() const;
        bool operator==(const Review&) const = default;
    };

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

    // What the engine reads and calls outside the two models. Every pointer and
    // function is required.
    struct Services
    {
        UserDefaults* defaults = nullptr;
        Notifier* notifier = nullptr;
        ReviewProfiles* profiles = nullptr;
        const Clock* clock = nullptr;
        // The installed tools as last detected (claude's path).
        std::function<DevEnvironment()> environment;
        // Where the runs' worktrees and plain folders live (defaultFolder()).
        QString folder;
        // The user's home folder: accounts' Claude Code folders, the sandbox.
        QString home;
        // The sandbox program; none when bubblewrap is not installed.
        std::function<std::optional<QString>()> bubblewrap;
        int maxRunning = 2;
        int timeoutMs = 900'000;
    };

    PRReviews(GitHubActions* ci, Agents* agents, Services services, QObject* parent = nullptr);
    ~PRReviews() override;

    GitHubActions* ci() const { return m_ci; }
    Agents* agents() const { return m_agents; }

    // Every run, by key. Published through changed().
    const QMap<QString, Review>& runs() const { return m_runs; }
    // The pull request's runs in display order.
    QList<Review> runs(const QString& prID) const;
    // One record per pull request, keyed by its id.
    QMap<QString, Review> combined() const { return combined(m_runs); }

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

    // Combined state: pure, any thread.
    static QList<Review> ordered(QList<Review> runs);
    static QMap<QString, Review> combined(const QMap<QString, Review>& runs);
    static Review::State combinedState(const QList<Review>& ordered);

    // The claude command and its answer: pure, any thread.
    static QStringList allowedTools(qint64 number, const QString& repo);
    static QString disallowedTools();
    static QByteArray schema();
    static QString prompt(const Review& review, bool checkedOut);
    static QString profileSection(const std::optional<ReviewProfile>& profile);
    // The 17 arguments after the claude executable.
    static QStringList arguments(const Review& review, bool checkedOut);
    static std::optional<Verdict> verdict(const QString& output);
    static QString errorMessage(const QString& output);

    // Review texts posted on GitHub: a verdict heading, a blank line, the
    // message. Pure, any thread.
    static QString heading(const QString& event);
    static bool hasVerdictTitle(const QString& message);
    static QString titled(const QString& message, const QString& event);
    static QString message(const Verdict& verdict);
    // GitHub's review event for a verdict of claude's: "APPROVE",
    // "REQUEST_CHANGES", or "COMMENT" for anything else.
    static QString event(const QString& verdict);

    // Folders. $XDG_DATA_HOME/quorbel/Reviews.
    static QString defaultFolder();
    static QString folderName(const Review& review);
    QString worktreePath(const Review& review) const;
    QString plainFolder(const Review& review) const;

    // The shell command that resumes the run's claude session: every inserted
    // part single-quoted, the session id only when it is a UUID; none otherwise.
    std::optional<QString> resumeCommand(const Review& review) const;

    // The stored form of the finished runs.
    static QMap<QString, Review> decodeStored(const QByteArray& bytes);
    static QByteArray encodeStored(const QMap<QString, Review>& runs);
    static std::optional<Review> decodeReview(const QJsonValue& value);
    static QJsonObject encodeReview(const Review& review);
    static std::optional<Verdict> decodeVerdict(const QJsonValue& value);
    static QJsonObject encodeVerdict(const Verdict& verdict);

Q_SIGNALS:
    void changed();

private:
    struct Running
    {
        QString sessionID;
        std::shared_ptr<ChildProcess::Control> control;
    };
    struct Job;

    void load();
    void save();
    void runQueued();
    void run(const Review& review, const QString& claude);
    void finish(const QString& key, const QString& sessionID, const Expected<Verdict>& result);
    void setFolder(const QString& key, const QString& sessionID, const std::optional<QString>& folder);
    void removeCheckout(const Review& review);
    void notify(const Review& combined, const Verdict& verdict);
    void removeStaleFolders();
    static Expected<Verdict> review(
        const Job& job, const QString& folder, bool checkedOut, const std::optional<QString>& gitDir);

    GitHubActions* m_ci;
    Agents* m_agents;
    Services m_services;
    std::shared_ptr<ReviewFolders> m_folders;
    QMap<QString, Review> m_runs;
    QHash<QString, Running> m_processes; // by run key, while reviewing
    QSet<QString> m_ending; // session ids of dismissed runs whose child may still run
};
