// Review records: their stored form, who reviewed, whether they are current,
// and how several runs of one pull request fold into one.
#include "reviews/PRReviews.h"

#include "github/PullRequest.h"
#include "reviews/ReviewRecord.h"

#include "QtPrinters.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Review = PRReviews::Review;
using State = Review::State;
using Verdict = PRReviews::Verdict;
using Issue = PRReviews::Issue;

// Only the id and the name are set, so each other field of the profile keeps its default. The id
// matters most here, because run() builds the key of the run from it.
ReviewProfile named(const QString& id, const QString& name)
{
    ReviewProfile p;
    p.id = id;
    p.name = name;
    return p;
}

// Builds a run with fixed values, so two runs differ only in what a test passes in. The default
// start is one fixed UTC moment: runs made without a start of their own tie on time, and tests
// about order have to pass one.
Review run(const QString& prID, State state, std::optional<ReviewProfile> profile = std::nullopt,
    const QDateTime& started = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC))
{
    Review r;
    r.prID = prID;
    r.repo = QStringLiteral("acme/tools");
    r.number = 42;
    r.title = QStringLiteral("Add retries");
    r.sessionID = QStringLiteral("0b6d2f9e-31c4-4a57-8a5e-6f3d9c1e2b70");
    r.state = std::move(state);
    r.started = started;
    r.headSHA = QStringLiteral("abc");
    r.profile = std::move(profile);
    // Reads r.profile and not the parameter, which has been moved from by now. A run without a
    // profile gets no runKey, and its key() is then the bare pull request id; with profile A on
    // PR_1 it is "PR_1#A".
    if (r.profile)
        r.runKey = prID + QLatin1Char('#') + r.profile->id;
    return r;
}

// Leaves secretRemoved at its default; tests that need it set it on the result.
Verdict verdict(const QString& word, const QString& brief, QList<Issue> issues = {})
{
    return {word, brief, std::move(issues)};
}

} // namespace

TEST(ReviewRecordsTest, OnlyFinishedRunsAreStoredAndTheyReadBackWhole)
{
    // The two issues cover both shapes: one with a file and a line, one with neither. Both must
    // come back equal, so an absent value may not turn into an empty string or a zero.
    Review done = run(QStringLiteral("PR_1"),
        State::done(verdict(QStringLiteral("approve"), QStringLiteral("Fine."),
            {{QStringLiteral("low"), QStringLiteral("a.cpp"), 7, QStringLiteral("Nit.")},
                {QStringLiteral("high"), std::nullopt, std::nullopt, QStringLiteral("Bug.")}})),
        named(QStringLiteral("3F2A9C1B-0000-0000-0000-000000000000"), QStringLiteral("Security")));
    done.folder = QStringLiteral("/r/acme-tools-42-3f2a9c1b");
    // The 250 milliseconds check that the stored start keeps fractions of a second. Rounding to
    // whole seconds would make the comparison of the maps fail.
    done.started = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0, 250), Qt::UTC);
    // The map key has to be the run's own key(), since decoding drops an entry filed under another
    // one.
    QMap<QString, Review> runs {{done.key(), done}};
    const QByteArray bytes = ReviewRecord::encodeStored(runs);
    EXPECT_EQ(ReviewRecord::decodeStored(bytes), runs);
    // Posted, with a secret taken out: both kept as they are stored.
    done.postedMark = done.sessionID;
    // The map holds a copy of the run, so it is built again after these changes.
    done.state.verdict->secretRemoved = true;
    runs = {{done.key(), done}};
    // Goes through kept() as well, which must leave the mark, the flag and short texts as they
    // are.
    EXPECT_EQ(ReviewRecord::decodeStored(ReviewRecord::encodeStored(ReviewRecord::kept(runs))), runs);

    // Absent optional fields are absent keys, not nulls.
    Review plain = run(QStringLiteral("PR_2"), State::done(verdict(QStringLiteral("comment"), QStringLiteral("Hm."))));
    // run() fills in a commit, so it is cleared here to make this optional field absent too.
    plain.headSHA.reset();
    const QJsonObject o = ReviewRecord::encodeReview(plain);
    for (const char* key : {"folder", "headSHA", "profile", "runKey", "panel", "postedMark"})
        EXPECT_FALSE(o.contains(QLatin1String(key))) << key;
    // A state is stored as an object with one key that names the case; the verdict sits below it
    // under "_0".
    EXPECT_EQ(o.value(QLatin1String("state")).toObject().keys(), QStringList {QStringLiteral("done")});
    // A flag that is false is left out as well, not written as false.
    EXPECT_FALSE(o.value(QLatin1String("state"))
                     .toObject()
                     .value(QLatin1String("done"))
                     .toObject()
                     .value(QLatin1String("_0"))
                     .toObject()
                     .contains(QLatin1String("secretRemoved")));
    // From the start of 2001 to 1 May 2026 are 9251 days, or 799286400 seconds; the ten hours to
    // 10:00 add 36000.
    EXPECT_DOUBLE_EQ(o.value(QLatin1String("started")).toDouble(), 799322400.0); // seconds since 2001
}

TEST(ReviewRecordsTest, ABrokenOrForeignStoredEntryIsSkippedAlone)
{
    // The valid entry comes from the encoder itself, so it follows the format when that changes.
    // The broken ones are written by hand.
    const QByteArray good = QJsonDocument(ReviewRecord::encodeReview(run(QStringLiteral("PR_1"),
                                              State::done(verdict(QStringLiteral("approve"), QStringLiteral("ok"))))))
                                .toJson(QJsonDocument::Compact);
    // Each bad entry fails in its own way: PR_2 lacks most fields, PR_3 is an array, PR_4 is
    // complete but has a fractional number, and PR_5 has a verdict without brief and issues. The
    // last one is the valid entry again, under a key that is not its own.
    const QByteArray stored = "{\"PR_1\":" + good
        + ",\"PR_2\":{\"prID\":\"PR_2\"},"
          "\"PR_3\":[1],"
          "\"PR_4\":{\"prID\":\"PR_4\",\"repo\":\"a/b\",\"number\":1.5,\"title\":\"t\",\"model\":\"sonnet\","
          "\"sessionID\":\"s\",\"started\":0,\"state\":{\"done\":{\"_0\":{\"verdict\":\"approve\",\"brief\":\"b\","
          "\"issues\":[]}}}},"
          "\"PR_5\":{\"prID\":\"PR_5\",\"repo\":\"a/b\",\"number\":1,\"title\":\"t\",\"model\":\"sonnet\","
          "\"sessionID\":\"s\",\"started\":0,\"state\":{\"done\":{\"_0\":{\"verdict\":\"approve\"}}}},"
          "\"wrong-key\":"
        + good + "}";
    const auto runs = ReviewRecord::decodeStored(stored);
    EXPECT_EQ(runs.keys(), QStringList {QStringLiteral("PR_1")});
    // Input that is not JSON at all gives an empty map.
    EXPECT_TRUE(ReviewRecord::decodeStored("not json").isEmpty());
}

// What is cut keeps its characters whole: a letter with its accent, a flag, a
// joined emoji, a letter under a pile of marks is kept or left out whole.
TEST(ReviewRecordsTest, CutsKeepCharactersWhole)
{
    const qsizetype limit = ReviewRecord::maxBrief;
    // Leaves two UTF-16 units below the limit. A cut text ends in an ellipsis of one unit, so just
    // one unit of further text fits after this padding.
    const QString pad(limit - 2, u'b');
    // One flag is two code points of two units each, four units in all.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    // In the first case the bare "e" would fit but its accent would not, so both go and the result
    // is one unit short of the limit. In the flag case two units are free, enough for half a flag,
    // which would show as a different character. In the last case letter and accent take limit - 3
    // up to limit - 1, and the ellipsis fills the limit exactly.
    const struct
    {
        const char* name;
        QString brief;
        QString kept;
    } cases[] = {
        {"an accent across the limit", pad + QStringLiteral("e\u0301z"), pad + QChar(0x2026)},
        {"a flag across the limit", pad.left(limit - 3) + flag + QStringLiteral("z"),
            pad.left(limit - 3) + QChar(0x2026)},
        {"a pile of marks across the limit", pad + QStringLiteral("e") + QString(5000, QChar(0x0301)),
            pad + QChar(0x2026)},
        {"an accent within", pad.left(limit - 3) + QStringLiteral("e\u0301zz"),
            pad.left(limit - 3) + QStringLiteral("e\u0301") + QChar(0x2026)},
    };
    for (const auto& c : cases) {
        const Verdict kept = ReviewRecord::capped(verdict(QStringLiteral("approve"), c.brief));
        EXPECT_EQ(kept.brief, c.kept) << c.name;
        EXPECT_LE(kept.brief.size(), limit) << c.name;
    }
}

// What is kept stays small whatever claude answered: texts cut (never inside
// a surrogate pair), issues to a total, the newest runs of a pull request.
TEST(ReviewRecordsTest, WhatIsKeptStaysSmall)
{
    const QString emoji = QStringLiteral("\U0001F600");
    QList<Issue> many;
    // Each text of each issue is over its own cap, and there are more issues than the total
    // allows. The line number is the index, which shows later which issues stayed.
    for (int i = 0; i < 200; ++i)
        many.append({QString(300, u's'), QString(3000, u'f'), i, QString(5000, u'n')});
    // The brief is two units too long. The first emoji would end exactly at the limit and leave no
    // room for the ellipsis.
    const Verdict huge = verdict(QString(1000, u'v'), QString(ReviewRecord::maxBrief - 2, u'b') + emoji + emoji, many);
    const Verdict kept = ReviewRecord::capped(huge);
    EXPECT_EQ(kept.verdict, QString(ReviewRecord::maxWord - 1, u'v') + QChar(0x2026));
    // The pair at the limit is dropped whole.
    EXPECT_EQ(kept.brief, QString(ReviewRecord::maxBrief - 2, u'b') + QChar(0x2026));
    // Each note is cut to maxNote first, so the total for all notes has room for this many full
    // ones.
    EXPECT_EQ(kept.issues.size(), ReviewRecord::maxNotes / ReviewRecord::maxNote);
    qsizetype notes = 0;
    for (const Issue& issue : kept.issues) {
        EXPECT_EQ(issue.severity.size(), ReviewRecord::maxWord);
        EXPECT_EQ(issue.file->size(), ReviewRecord::maxFile);
        EXPECT_EQ(issue.note.size(), ReviewRecord::maxNote);
        notes += issue.note.size();
    }
    EXPECT_LE(notes, ReviewRecord::maxNotes);
    EXPECT_EQ(kept.issues.first().line, 0);
    // The verdict goes in uncut, so this holds only if kept() applies the caps itself. The size is
    // counted in encoded bytes, not in characters.
    const QByteArray stored = ReviewRecord::encodeStored(
        ReviewRecord::kept({{QStringLiteral("PR_1"), run(QStringLiteral("PR_1"), State::done(huge))}}));
    EXPECT_LT(stored.size(), 32 * 1024);
    // A small answer stays as it is.
    const Verdict small = verdict(QStringLiteral("approve"), QStringLiteral("Fine \U0001F600."),
        {{QStringLiteral("low"), QStringLiteral("a.cpp"), 7, QStringLiteral("Nit.")}});
    EXPECT_EQ(ReviewRecord::capped(small), small);

    // Twelve reviewers of one pull request: the newest eight stay; unfinished runs are not kept.
    QMap<QString, Review> runs;
    const QDateTime first(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    for (int i = 0; i < 12; ++i) {
        // The ids are padded to two digits, P00 to P11, so the sorted keys of the map follow the
        // start times, one second apart.
        const Review r = run(QStringLiteral("PR_9"), State::done(small),
            named(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("R")), first.addSecs(i));
        runs.insert(r.key(), r);
    }
    // PR_8 sorts before PR_9, so this failed run would show up as the first key if it were kept.
    const Review other = run(QStringLiteral("PR_8"), State::failed(QStringLiteral("x")));
    runs.insert(other.key(), other);
    const auto keys = ReviewRecord::kept(runs).keys();
    // Stops the test here on a wrong count, since first() and last() need a list that is not
    // empty.
    ASSERT_EQ(keys.size(), ReviewRecord::maxRunsPerPullRequest);
    // Of P00 to P11 the four oldest go, which leaves P04 to P11.
    EXPECT_EQ(keys.first(), QStringLiteral("PR_9#P04"));
    EXPECT_EQ(keys.last(), QStringLiteral("PR_9#P11"));
}

TEST(ReviewRecordsTest, RunsOfClosedPullRequestsGoAMonthAfterTheyRan)
{
    // The current time is passed in, so the result does not depend on the day the test runs.
    const QDateTime now(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC);
    // The ages of 31 and 29 days lie on either side of the limit. Age alone does not remove a run:
    // an open pull request keeps one of 90 days, and a run still in progress stays even when its
    // pull request is gone.
    const struct
    {
        const char* prID;
        State state;
        qint64 daysAgo;
        bool kept;
    } cases[] = {
        {"PR_open_old", State::done(verdict(QStringLiteral("approve"), {})), 90, true},
        {"PR_gone_old", State::done(verdict(QStringLiteral("approve"), {})), 31, false},
        {"PR_gone_recent", State::done(verdict(QStringLiteral("approve"), {})), 29, true},
        {"PR_gone_running", State::reviewing(), 31, true},
    };
    QMap<QString, Review> runs;
    for (const auto& c : cases) {
        const Review r = run(QString::fromLatin1(c.prID), c.state, std::nullopt, now.addDays(-c.daysAgo));
        runs.insert(r.key(), r);
    }
    // The second argument lists the open pull requests; those not in it count as closed.
    const auto kept = ReviewRecord::withoutClosed(runs, {QStringLiteral("PR_open_old")}, now);
    for (const auto& c : cases)
        EXPECT_EQ(kept.contains(QString::fromLatin1(c.prID)), c.kept) << c.prID;
}

TEST(ReviewRecordsTest, WhoReviewedAndWhetherItIsCurrent)
{
    Review r = run(QStringLiteral("PR_1"), State::queued());
    // run() sets no model, so this is the default one. Without a profile the model alone names the
    // reviewer.
    EXPECT_EQ(r.reviewer(), QStringLiteral("Claude Sonnet"));
    r.model = PRReviews::Model::opus;
    // A name of nothing but white space counts as no name.
    r.profile = named(QStringLiteral("A"), QStringLiteral("  \n"));
    EXPECT_EQ(r.reviewer(), QStringLiteral("Untitled · Claude Opus"));
    // The panel wins over the profile, which is still set here. Its names are trimmed and joined,
    // and the model is no longer shown.
    r.panel
        = QList<ReviewProfile> {named(QStringLiteral("A"), QStringLiteral(" Sec ")), named(QStringLiteral("B"), {})};
    EXPECT_EQ(r.reviewer(), QStringLiteral("Sec + Untitled"));

    PullRequest pr;
    pr.headSHA = QStringLiteral("abc");
    EXPECT_TRUE(r.isCurrent(pr));
    pr.headSHA = QStringLiteral("def");
    EXPECT_FALSE(r.isCurrent(pr));
    // With no head commit known for the pull request there is nothing to compare, and the review
    // counts as current.
    pr.headSHA.clear();
    EXPECT_TRUE(r.isCurrent(pr));

    // An older record without the reviewed commit: current unless the user's own review is outdated.
    r.headSHA.reset();
    pr.headSHA = QStringLiteral("new");
    pr.login = QStringLiteral("ann");
    pr.author = QStringLiteral("bob");
    EXPECT_TRUE(r.isCurrent(pr));
    // The user's own review was made on "old" while the head is "new", which makes it outdated,
    // and the record with it.
    pr.reviews
        = {{QStringLiteral("R1"), QStringLiteral("ann"), PullRequest::ReviewState::approved, QStringLiteral("old")}};
    ASSERT_TRUE(pr.myReview().has_value());
    EXPECT_FALSE(r.isCurrent(pr));
}

TEST(CombinedReviewTest, RunsFoldIntoOneStatePerPullRequest)
{
    const ReviewProfile a = named(QStringLiteral("A"), QStringLiteral("Alpha"));
    const ReviewProfile b = named(QStringLiteral("B"), QStringLiteral("Beta"));
    const Verdict approve = verdict(QStringLiteral("approve"), QStringLiteral("Looks right."));
    const Verdict comment = verdict(QStringLiteral("comment"), QStringLiteral("Some notes."));
    const Verdict changes = verdict(QStringLiteral("request_changes"), QStringLiteral("Broken."));
    // Takes the verdict by value, so the shared ones above stay without the flag.
    const auto withoutASecret = [](Verdict v) {
        v.secretRemoved = true;
        return v;
    };
    struct Case
    {
        const char* name;
        State first; // Alpha's
        State second; // Beta's
        State expected;
    };
    // While a run is waiting or in progress the fold is not done; it is queued only if both wait.
    // After that the strictest word wins, request_changes over comment over approve, and words
    // that are not known give comment. A failed run adds its line after the finished ones, and the
    // whole fails only if both did. The removed secret carries over from either run.
    const Case cases[] = {
        {"one reviewing", State::done(approve), State::reviewing(), State::reviewing()},
        {"one done, one waiting", State::done(approve), State::queued(), State::reviewing()},
        {"both waiting", State::queued(), State::queued(), State::queued()},
        {"approve and comment", State::done(approve), State::done(comment),
            State::done(verdict(QStringLiteral("comment"), QStringLiteral("Alpha: Looks right.\nBeta: Some notes.")))},
        {"request changes wins", State::done(changes), State::done(comment),
            State::done(
                verdict(QStringLiteral("request_changes"), QStringLiteral("Alpha: Broken.\nBeta: Some notes.")))},
        {"one failed", State::failed(QStringLiteral("Stopped")), State::done(approve),
            State::done(verdict(
                QStringLiteral("approve"), QStringLiteral("Beta: Looks right.\nAlpha: Stopped (review failed)")))},
        {"all failed", State::failed(QStringLiteral("Stopped")), State::failed(QStringLiteral("No login")),
            State::failed(QStringLiteral("Alpha: Stopped\nBeta: No login"))},
        {"a secret taken out of one", State::done(withoutASecret(approve)), State::done(comment),
            State::done(withoutASecret(
                verdict(QStringLiteral("comment"), QStringLiteral("Alpha: Looks right.\nBeta: Some notes."))))},
        {"unknown words only", State::done(verdict(QStringLiteral("lgtm"), QStringLiteral("x"))),
            State::done(verdict(QStringLiteral("meh"), QStringLiteral("y"))),
            State::done(verdict(QStringLiteral("comment"), QStringLiteral("Alpha: x\nBeta: y")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Review ra = run(QStringLiteral("PR_1"), c.first, a);
        const Review rb = run(QStringLiteral("PR_1"), c.second, b);
        // Beta is passed first, yet Alpha must lead the brief and the panel. Both runs start at
        // the same moment, so the start time cannot settle it.
        const auto folded = ReviewRecord::combined({{rb.key(), rb}, {ra.key(), ra}});
        ASSERT_EQ(folded.size(), 1);
        const Review& f = folded.value(QStringLiteral("PR_1"));
        EXPECT_EQ(f.state, c.expected);
        // The folded run goes by the bare pull request id, because it belongs to no single
        // reviewer. That is why profile, folder and runKey must be empty below.
        EXPECT_EQ(f.key(), QStringLiteral("PR_1"));
        EXPECT_EQ(f.panel, (QList<ReviewProfile> {a, b}));
        EXPECT_FALSE(f.profile || f.folder || f.runKey);
        EXPECT_EQ(f.reviewer(), QStringLiteral("Alpha + Beta"));
    }
}

TEST(CombinedReviewTest, OrderLabelsAndIssues)
{
    const ReviewProfile a = named(QStringLiteral("A"), QStringLiteral("Alpha"));
    const ReviewProfile blank = named(QStringLiteral("Z"), QStringLiteral(" "));
    Review ra = run(QStringLiteral("PR_1"),
        State::done(verdict(QStringLiteral("comment"), QStringLiteral("a"),
            {{QStringLiteral("low"), std::nullopt, std::nullopt, QStringLiteral("l")},
                {QStringLiteral("medium"), std::nullopt, std::nullopt, QStringLiteral("m")}})),
        a);
    Review standard = run(QStringLiteral("PR_1"),
        State::done(verdict(QStringLiteral("approve"), QStringLiteral("s"),
            {{QStringLiteral("odd"), QStringLiteral("f"), 3, QStringLiteral("o")},
                {QStringLiteral("high"), std::nullopt, std::nullopt, QStringLiteral("h")}})));
    // run() sets a runKey only for a profile, so the standard review gets its own by hand.
    standard.runKey = QStringLiteral("PR_1#standard");
    Review untitled = run(QStringLiteral("PR_1"), State::failed(QStringLiteral("x")), blank);

    // The standard review sorts before named reviewers that started with it.
    const auto order = ReviewRecord::ordered({untitled, ra, standard});
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(order[0].key(), QStringLiteral("PR_1#standard"));
    EXPECT_EQ(order[1].key(), QStringLiteral("PR_1#A"));
    EXPECT_EQ(order[2].label(), QStringLiteral("Untitled"));

    const State s = ReviewRecord::combinedState(order);
    // The loop below reads through the optional, so the test must stop here if it is empty.
    ASSERT_TRUE(s.verdict.has_value());
    QStringList notes;
    for (const Issue& i : s.verdict->issues)
        notes.append(i.severity + QLatin1Char(' ') + i.note);
    // Issues of both runs are sorted together by severity, with unknown words last, and each note
    // gets the label of its run in front. Alpha lists low before medium, so keeping the order
    // within a run would fail. The failed run adds no issue.
    EXPECT_EQ(notes,
        (QStringList {QStringLiteral("high Standard review: h"), QStringLiteral("medium Alpha: m"),
            QStringLiteral("low Alpha: l"), QStringLiteral("odd Standard review: o")}));
    EXPECT_EQ(s.verdict->issues.last().file, QStringLiteral("f"));
    EXPECT_EQ(s.verdict->issues.last().line, 3);

    // One run alone is itself, its own key included; an earlier start sorts first.
    Review alone = run(QStringLiteral("PR_2"), State::queued(), a);
    // The result is filed under the bare id, but the run inside still has the key "PR_2#A" and no
    // panel.
    EXPECT_EQ(ReviewRecord::combined({{alone.key(), alone}}).value(QStringLiteral("PR_2")), alone);
    // Shares the pull request with Alpha's run but has the later id, Z, so only its earlier start
    // can put it first.
    Review early
        = run(QStringLiteral("PR_1"), State::queued(), blank, QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(ReviewRecord::ordered({ra, early}).first().key(), early.key());
}
