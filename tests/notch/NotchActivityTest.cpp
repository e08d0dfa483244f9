/*
 * Checks what a closed notch shows beside its housing. Activity inputs are turned by compute into
 * one activity: a finished turn, a GitHub event, a pair of indicator lists, or nothing. Indicators
 * have widths that add up to wing widths, and those widths in turn decide whether the name of a
 * running pipeline fits in the free space on the right. The tests follow the same path, from
 * single widths through wings to whole activities, so the numbers proved in the first tables
 * return in the later ones.
 */
#include "notch/NotchActivity.h"

#include <QSet>

#include <functional>

#include <gtest/gtest.h>

using I = NotchIndicator;
using Tone = GitHubEvent::Tone;
namespace A = NotchActivities;

// A plain counter is 16 wide up to a count of 1, then gains 4 plus 7 per digit: 9 gives 27 and 10
// gives 34. Artwork is the height less 10. A name takes 6.3 per character, capped at 80. A
// labelled ciRunning is the name plus 5 plus 33, and above one run it gains 6 plus 7 for each
// digit and one more 7: for 3 runs and 12 characters, 75.6 + 38 + 20 = 133.6.
TEST(NotchIndicatorWidth, FollowsTheWidthTable)
{
    const struct
    {
        I indicator;
        double h;
        double width;
    } cases[] = {
        {I::claude(1), 32, 16},
        {I::claude(9), 32, 27},
        {I::claude(10), 32, 34},
        {I::needsYou(0), 32, 16},
        {I::codex(2), 32, 27},
        {I::yourTurn(100), 32, 16 + 4 + 21},
        {I::artwork(), 32, 22},
        {I::artwork(), 24, 14},
        {I::equalizer(), 32, 18},
        {I::githubUnseen(1, Tone::bad), 32, 33},
        {I::githubUnseen(12, Tone::bad), 32, 33 + 4 + 14},
        {I::ciRunning(1, std::nullopt), 32, 33},
        {I::ciRunning(3, std::nullopt), 32, 44},
        {I::ciName(QStringLiteral("abcd")), 32, 6.3 * 4 + 17},
        {I::ciName(QString(20, QLatin1Char('x'))), 32, 80 + 17},
        {I::ciRunning(1, QStringLiteral("abcd")), 32, 25.2 + 5 + 33},
        // The worked examples: 12 characters fit under 80, 13 do not.
        {I::ciRunning(3, QString(12, QLatin1Char('x'))), 32, 133.6},
        {I::ciRunning(3, QString(13, QLatin1Char('x'))), 32, 138},
        {I::ciRunning(11, QStringLiteral("ab")), 32, 12.6 + 5 + 33 + 7 * 3 + 6},
    };
    // Multiples of 6.3 have no exact binary form, so the widths are compared within a tiny
    // tolerance.
    for (const auto& c : cases)
        EXPECT_NEAR(c.indicator.width(c.h), c.width, 1e-9) << c.indicator.id().toStdString();
}

// The id names the case alone, so a changed count keeps it, while equality also sees the count,
// tone and label. Code that matches indicators by id can thus tell an update from a replacement.
TEST(NotchIndicatorIdentity, IdIsTheCaseAndEqualityTheWholePayload)
{
    EXPECT_EQ(I::claude(1).id(), QStringLiteral("claude"));
    EXPECT_EQ(I::claude(7).id(), I::claude(1).id());
    EXPECT_EQ(I::ciRunning(2, QStringLiteral("x")).id(), QStringLiteral("ciRunning"));
    EXPECT_EQ(I::githubUnseen(2, Tone::good).id(), QStringLiteral("githubUnseen"));
    EXPECT_NE(I::claude(1), I::claude(2));
    EXPECT_NE(I::claude(1), I::codex(1));
    EXPECT_NE(I::githubUnseen(2, Tone::good), I::githubUnseen(2, Tone::bad));
    EXPECT_NE(I::ciRunning(2, std::nullopt), I::ciRunning(2, QStringLiteral("")));
    EXPECT_EQ(I::ciRunning(2, QStringLiteral("a")), I::ciRunning(2, QStringLiteral("a")));
    // Five entries fold to three: claude(1), claude(2) and artwork. This holds only while equal
    // indicators also hash alike.
    const QSet<I> set {I::claude(1), I::claude(1), I::claude(2), I::artwork(), I::artwork()};
    EXPECT_EQ(set.size(), 3);
}

// A wing is the sum of its indicators plus 8 between neighbours and 14 of padding, but an empty
// wing is 0, not 14. For two indicators that gives 27 + 16 + 8 + 14 = 65.
TEST(NotchWings, WingWidthAndBalance)
{
    EXPECT_EQ(A::wingWidth({}, 32), 0);
    EXPECT_EQ(A::wingWidth({I::claude(1)}, 32), 30);
    EXPECT_EQ(A::wingWidth({I::githubUnseen(12, Tone::bad)}, 32), 65);
    EXPECT_EQ(A::wingWidth({I::needsYou(2), I::claude(1)}, 32), 27 + 16 + 8 + 14);
    // Balanced: both wings take the wider one's width...
    EXPECT_EQ(A::balanced({I::claude(1)}, {I::githubUnseen(12, Tone::bad)}, 32), std::make_pair(65.0, 65.0));
    // Balancing widens an empty wing as well: the equalizer's 18 + 14 = 32 is taken on both sides.
    EXPECT_EQ(A::balanced({}, {I::equalizer()}, 32), std::make_pair(32.0, 32.0));
    // ...unless a wing carries a name.
    EXPECT_EQ(A::balanced({I::ciName(QStringLiteral("abcd"))}, {I::ciRunning(1, std::nullopt)}, 32),
        std::make_pair(25.2 + 17 + 14, 47.0));
    // A label inside ciRunning also counts as a name, so the sides keep their own widths: 16 + 14
    // = 30 and 63.2 + 14 = 77.2.
    EXPECT_EQ(A::balanced({I::claude(1)}, {I::ciRunning(1, QStringLiteral("abcd"))}, 32), std::make_pair(30.0, 77.2));
}

namespace {

// Id and name come from the same text, so two calls with one name give equal sessions and an
// expected value can be built afresh.
AgentSession session(const char* name, AgentSession::Tool tool = AgentSession::Tool::claude)
{
    AgentSession s;
    s.id = QString::fromUtf8(name);
    s.name = QString::fromUtf8(name);
    s.tool = tool;
    return s;
}

GitHubEvent kindEvent(GitHubEvent::Kind kind)
{
    GitHubEvent e;
    e.kind = kind;
    return e;
}

// Lets a table row start from default inputs and set just the fields it is about.
ActivityInputs in(const std::function<void(ActivityInputs&)>& set)
{
    ActivityInputs i;
    set(i);
    return i;
}

} // namespace

// The inputs pile up without being cleared, so each step shows that the new one outranks those
// already there: a finished turn beats a GitHub event, which beats the indicators.
TEST(NotchActivityRules, FinishedThenGitHubThenIndicators)
{
    // Inside this test the local variable hides the helper function of the same name.
    ActivityInputs in;
    EXPECT_EQ(A::compute(in).kind, NotchActivity::Kind::none);
    in.claudeWorking = 1;
    EXPECT_EQ(A::compute(in), NotchActivity::status({I::claude(1)}, {}));
    // The event is kept in a variable because GitHub activities compare by event id; a second
    // kindEvent call would not be equal.
    const GitHubEvent e = kindEvent(GitHubEvent::Kind::approved);
    in.latest = e;
    EXPECT_EQ(A::compute(in), NotchActivity::github(e));
    in.lastCompletion = session("done");
    EXPECT_EQ(A::compute(in), NotchActivity::finished(session("done")));
}

TEST(NotchActivityRules, Composition)
{
    const struct
    {
        const char* what;
        ActivityInputs in;
        QList<I> left;
        QList<I> right;
    } cases[] = {
        {"needs you takes the larger of sessions and prompts", in([](ActivityInputs& i) {
             // The two counts are not added: 2 sessions and 3 prompts give 3, not 5.
             i.needsAttention = 2;
             i.pendingPrompts = 3;
         }),
            {I::needsYou(3)}, {}},
        {"sessions beat fewer prompts", in([](ActivityInputs& i) {
             i.needsAttention = 4;
             i.pendingPrompts = 1;
         }),
            {I::needsYou(4)}, {}},
        {"left keeps three, artwork goes first", in([](ActivityInputs& i) {
             // Five indicators compete for the left wing here. The first three stay, your turn and
             // the artwork are dropped, and the equalizer on the right is not affected.
             i.needsAttention = 1;
             i.claudeWorking = 2;
             i.codexWorking = 1;
             i.yourTurn = 1;
             i.isPlaying = true;
             i.hasContent = true;
         }),
            {I::needsYou(1), I::claude(2), I::codex(1)}, {I::equalizer()}},
        {"music without a track shows nothing", in([](ActivityInputs& i) {
             i.isPlaying = true;
             i.hasContent = false;
         }),
            {}, {}},
        {"a track while paused shows nothing", in([](ActivityInputs& i) {
             i.isPlaying = false;
             i.hasContent = true;
         }),
            {}, {}},
        {"unseen without a tone shows nothing", in([](ActivityInputs& i) { i.unseenCount = 4; }), {}, {}},
        {"right wing order", in([](ActivityInputs& i) {
             i.isPlaying = true;
             i.hasContent = true;
             // Unseen events need a tone as well as a count to appear; the row above has a count
             // of 4 and shows nothing.
             i.unseenTone = Tone::warning;
             i.unseenCount = 2;
             i.myRunningCount = 1;
         }),
            {I::artwork()}, {I::githubUnseen(2, Tone::warning), I::ciRunning(1, std::nullopt), I::equalizer()}},
    };
    for (const auto& c : cases) {
        // compose is called directly, so the ranking of finished turns and GitHub events plays no
        // part. The lists compare in order, so the position within a wing is checked too.
        const auto [left, right] = A::compose(c.in, std::nullopt);
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(right, c.right) << c.what;
    }
}

TEST(NotchActivityRules, RunningPipelineName)
{
    const QString name = QStringLiteral("abcd");
    // One run named abcd makes a labelled wing of 25.2 + 5 + 33 + 14 = 77.2, the width the free
    // space is measured against below.
    const ActivityInputs base = in([&](ActivityInputs& i) {
        i.myRunningCount = 1;
        i.runningLabel = name;
        i.notchHeight = 32;
    });
    const auto status = [](QList<I> l, QList<I> r) { return NotchActivity::status(std::move(l), std::move(r)); };

    // Never measured: the label always counts as fitting.
    EXPECT_EQ(A::compute(base), status({}, {I::ciRunning(1, name)}));

    // 40 pt free: the labelled wing (77.2) does not fit; the name moves to the empty left wing.
    ActivityInputs tight = base;
    tight.rightFreeSpace = 40;
    EXPECT_EQ(A::compute(tight), status({I::ciName(name)}, {I::ciRunning(1, std::nullopt)}));

    // With something on the left a fresh name still shows; a stale one is dropped.
    ActivityInputs busy = tight;
    // The left wing is now taken, so the name cannot move there. A fresh name is then shown on the
    // right although 40 pt is too little for it.
    busy.needsAttention = 1;
    busy.runningLabelIsFresh = true;
    EXPECT_EQ(A::compute(busy), status({I::needsYou(1)}, {I::ciRunning(1, name)}));
    busy.runningLabelIsFresh = false;
    EXPECT_EQ(A::compute(busy), status({I::needsYou(1)}, {I::ciRunning(1, std::nullopt)}));

    // Exactly enough room: 77.2 + 6 + 4.
    ActivityInputs exact = base;
    exact.rightFreeSpace = 87.2;
    EXPECT_EQ(A::compute(exact), status({}, {I::ciRunning(1, name)}));
    // A tenth of a point less than the 87.2 needed already sends the name to the left wing.
    exact.rightFreeSpace = 87.1;
    EXPECT_EQ(A::compute(exact), status({I::ciName(name)}, {I::ciRunning(1, std::nullopt)}));

    // "notchNames": only a stored false turns names off.
    ActivityInputs off = base;
    off.notchNames = false;
    EXPECT_EQ(A::compute(off), status({}, {I::ciRunning(1, std::nullopt)}));
    // With names off, a lack of room must not bring the name back on the left wing.
    off.rightFreeSpace = 10;
    EXPECT_EQ(A::compute(off), status({}, {I::ciRunning(1, std::nullopt)}));
    // Type matters, not truth: a plain toBool() would read the integer 0 and the invalid QVariant
    // as false and turn the names off.
    for (const QVariant& on : {QVariant(true), QVariant(QStringLiteral("NO")), QVariant(0), QVariant()}) {
        ActivityInputs in = base;
        in.notchNames = on;
        EXPECT_EQ(A::compute(in), status({}, {I::ciRunning(1, name)})) << on.toString().toStdString();
    }
}

TEST(NotchActivityRules, WingsOfEachCase)
{
    EXPECT_EQ(NotchActivity::none().wings(32), std::make_pair(0.0, 0.0));
    // Both samples fit a left wing of the notch height plus 22, 54 at 32 and 46 at 24, with the
    // right wing at 150 for either height.
    EXPECT_EQ(NotchActivity::finished(session("a")).wings(32), std::make_pair(54.0, 150.0));
    EXPECT_EQ(NotchActivity::github(kindEvent(GitHubEvent::Kind::merged)).wings(24), std::make_pair(46.0, 150.0));
    EXPECT_EQ(
        NotchActivity::status({I::claude(1)}, {I::githubUnseen(12, Tone::bad)}).wings(32), std::make_pair(65.0, 65.0));
}

// GitHub activities compare by event id alone: a copy with another kind is equal, while a new
// event of the same kind is not. Finished ones compare the session's content, so a changed status
// is enough to differ.
TEST(NotchActivityEquality, ComparesWhatEachCaseCarries)
{
    const GitHubEvent e = kindEvent(GitHubEvent::Kind::merged);
    GitHubEvent sameId = e;
    sameId.kind = GitHubEvent::Kind::closed;
    EXPECT_EQ(NotchActivity::github(e), NotchActivity::github(sameId));
    EXPECT_NE(NotchActivity::github(e), NotchActivity::github(kindEvent(GitHubEvent::Kind::merged)));
    AgentSession a = session("a");
    AgentSession b = a;
    b.status = AgentSession::Status::yourTurn;
    EXPECT_NE(NotchActivity::finished(a), NotchActivity::finished(b));
    EXPECT_EQ(NotchActivity::none(), NotchActivity::none());
    // An empty status is still not the same as none; compute gives none when there is nothing to
    // show.
    EXPECT_NE(NotchActivity::none(), NotchActivity::status({}, {}));
}
