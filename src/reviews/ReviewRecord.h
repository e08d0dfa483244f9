#pragma once

#include "reviews/ReviewProfiles.h"
#include "reviews/ReviewVerdict.h"
#include "settings/Setting.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

struct PullRequest;

// One review run of one reviewer on one pull request, as the engine keeps it:
// claude's verdict, the stored form of the finished runs under "prReviews",
// and the runs of one pull request folded into one record. Pure values, any
// thread.
struct ReviewRecord
{
    using Model = ReviewModel;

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
        ReviewVerdict verdict;
        QString brief;
        QList<Issue> issues; // most important first
        bool secretRemoved = false; // a secret of the user's was taken out of it
        bool operator==(const Verdict&) const = default;
    };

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
    // The pull request's review as it was when the user posted it (PRReviews::postMark).
    std::optional<QString> postedMark;

    // runKey, else prID.
    QString key() const;
    // Whether it still speaks for the pull request's current code.
    bool isCurrent(const PullRequest& pr) const;
    // Who reviewed, as the views show it.
    QString reviewer() const;
    // The reviewer's name in combined lines: the profile's, or "Standard review".
    QString label() const;
    bool operator==(const ReviewRecord&) const = default;

    // The stored form of the finished runs.
    // Where the finished runs are kept, in the form below.
    static inline const Setting<QByteArray> storedRuns {QStringLiteral("prReviews")};
    // What is kept stays small: a verdict's texts are cut to these many
    // characters (its issues, most important first, to a total for their notes),
    // a pull request keeps its newest runs, and the runs of a pull request that
    // is closed or gone go some time after they ran.
    static constexpr qsizetype maxBrief = 2000;
    static constexpr qsizetype maxNote = 1000;
    static constexpr qsizetype maxNotes = 8000;
    static constexpr qsizetype maxWord = 100; // the verdict's and a severity's word
    static constexpr qsizetype maxFile = 500;
    static constexpr qsizetype maxIssues = 50;
    static constexpr qsizetype maxRunsPerPullRequest = 8;
    static constexpr qint64 keptAfterClosingDays = 30;
    static Verdict capped(const Verdict& verdict);
    // The finished runs as they are kept: capped, the newest of each pull request.
    static QMap<QString, ReviewRecord> kept(const QMap<QString, ReviewRecord>& runs);
    // Without the finished runs of the pull requests missing from `open` that
    // ran more than keptAfterClosingDays before `now`.
    static QMap<QString, ReviewRecord> withoutClosed(
        const QMap<QString, ReviewRecord>& runs, const QSet<QString>& open, const QDateTime& now);
    static QMap<QString, ReviewRecord> decodeStored(const QByteArray& bytes);
    static QByteArray encodeStored(const QMap<QString, ReviewRecord>& runs);
    static std::optional<ReviewRecord> decodeReview(const QJsonValue& value);
    static QJsonObject encodeReview(const ReviewRecord& review);
    static std::optional<Verdict> decodeVerdict(const QJsonValue& value);
    static QJsonObject encodeVerdict(const Verdict& verdict);

    // The runs of one pull request folded into one record (ReviewCombined.cpp).
    static QList<ReviewRecord> ordered(QList<ReviewRecord> runs);
    static QMap<QString, ReviewRecord> combined(const QMap<QString, ReviewRecord>& runs);
    static State combinedState(const QList<ReviewRecord>& ordered);
};
