// Posting the user's own review: the verdict headings and how texts are titled,
// the composer (prefill, re-titling, what it posts, its states) and the
// one-click control (what the second click posts, shown before it), against the
// fake GitHub's addPullRequestReview.
#include "review_views/ReviewComposer.h"
#include "reviews/ReviewText.h"
#include "ui/Text.h"

#include "ReviewsKit.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Reviews;
using Verdict = PRReviews::Verdict;
using Issue = PRReviews::Issue;
using PostKind = ReviewPostState::Kind;

namespace {

// These are the whole heading lines, emoji included, spelled out here and not taken from
// ReviewText. A change of one character in the code under test therefore fails the comparisons
// below.
const QString kApproved = QStringLiteral("## \u2705 Verdict: Approved");
const QString kNeedsChanges = QStringLiteral("## \u274C Verdict: Needs changes");
const QString kComment = QStringLiteral("## \U0001F4AC Verdict: Comment");

// Any verdict word is accepted, so a test can pass one that the mapping does not know. The brief
// is decoded as UTF-8 and may hold any character, while the word is read as Latin-1.
Verdict verdictOf(const char* verdict, const char* brief, QList<Issue> issues = {})
{
    return {QString::fromLatin1(verdict), QString::fromUtf8(brief), std::move(issues)};
}

// The GitHub model on the fake GitHub, and a pull request of bob's that ann sees.
class PostingTest : public ::testing::Test
{
protected:
    // Gives acme/app an empty run list before loading, so that each test starts with loaded models
    // and can hand *kit.tabs.ci to the control it builds.
    PostingTest()
    {
        kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
        kit.tabs.load();
    }

    // The two callbacks are given by position: first the one told when editing starts and ends,
    // then the one that runs something later. Both capture the fixture, which outlives the
    // composers because those are locals of the test bodies.
    ReviewComposer::Services services()
    {
        return {[this](bool on) { editing << on; },
            [this](int ms, std::function<void()> fn) {
                // No timer starts here. The delay is recorded and the callback parked, so a test
                // checks the 1200 ms without waiting and runs the callback itself. The returned
                // work item is a fresh one with no tie to the parked callback, so cancelling it
                // would not take the callback out of the list.
                delays << ms;
                later.push_back(std::move(fn));
                return std::make_shared<Dispatch::WorkItem>();
            }};
    }
    // Picks the posts out of all recorded mutations by the text of their query. A post that the
    // fake GitHub answers with an error is in the list too, which is why the retry tests expect
    // two.
    QList<FakeGitHub::Request> reviewPosts() const
    {
        QList<FakeGitHub::Request> out;
        for (const auto& r : kit.tabs.kit.mutations())
            if (r.graphQLQuery().contains(QLatin1String("addPullRequestReview")))
                out.append(r);
        return out;
    }
    // A missing label gives a null string instead of a crash, so comparing the result with a
    // non-empty text fails cleanly when the label is not there.
    static QString textOf(QWidget* root, const QString& name)
    {
        auto* text = root->findChild<Text*>(name);
        return text ? text->text() : QString();
    }

    EngineKit kit;
    PullRequest pr = EngineKit::pullRequest(QStringLiteral("acme/app"), 12, QString(40, u'c'));
    QList<bool> editing;
    QList<int> delays;
    // Parked callbacks belong to the fixture and outlive the composer that scheduled them, so a
    // test may run one only while that composer still exists.
    std::vector<std::function<void()>> later;
};

} // namespace

// The table fixes how titled() works: it trims the message, drops a verdict heading found on the
// first line, then puts the event's own heading and a blank line before the rest. With APPROVE,
// the "Needs changes" heading followed by "A sentence." becomes the "Approved" heading, a blank
// line and "A sentence.". If nothing is left after the heading, the result is the new heading
// alone, with no trailing newlines.
TEST(ReviewText, HeadingsTitlesAndMessages)
{
    struct Case
    {
        const char* what;
        QString message;
        const char* event;
        QString titled;
    } cases[] = {
        {"empty, approved", QString(), "APPROVE", kApproved},
        {"a word in blanks", QStringLiteral("  word  \n"), "COMMENT", kComment + QStringLiteral("\n\nword")},
        {"another heading is replaced", kNeedsChanges + QStringLiteral("\n\nA sentence."), "APPROVE",
            kApproved + QStringLiteral("\n\nA sentence.")},
        {"a heading alone", kApproved, "REQUEST_CHANGES", kNeedsChanges},
        {"one number sign is no heading", QStringLiteral("# Verdict: x\nrest"), "COMMENT",
            kComment + QStringLiteral("\n\n# Verdict: x\nrest")},
        {"no space after the number signs", QStringLiteral("##Verdict: x"), "COMMENT",
            kComment + QStringLiteral("\n\n##Verdict: x")},
        {"an unknown event is a comment", QStringLiteral("ok"), "approve", kComment + QStringLiteral("\n\nok")},
        {"titling twice is titling once", kApproved + QStringLiteral("\n\nFine."), "APPROVE",
            kApproved + QStringLiteral("\n\nFine.")},
        {"a heading after blank lines is trimmed into place", QStringLiteral("\n\n") + kComment + QStringLiteral("\nx"),
            "APPROVE", kApproved + QStringLiteral("\n\nx")},
    };
    // The failed row is named by its description and the loop goes on, so one run reports every
    // wrong row.
    for (const Case& c : cases)
        EXPECT_EQ(ReviewText::titled(c.message, QString::fromLatin1(c.event)), c.titled) << c.what;

    // The check looks at the untrimmed first line.
    EXPECT_TRUE(ReviewText::hasVerdictTitle(kApproved + QStringLiteral("\nx")));
    // Here a leading newline hides the heading, while titled() trims first and does replace a
    // heading that follows blank lines. The two must stay different: the composer relies on this
    // check to leave a text alone once its heading has been moved down.
    EXPECT_FALSE(ReviewText::hasVerdictTitle(QStringLiteral("\n") + kApproved));
    EXPECT_FALSE(ReviewText::hasVerdictTitle(QStringLiteral(" ") + kApproved));

    // The three issues cover the optional parts of a location. With file and line it reads
    // `src/a.cpp:12`, with a file alone `README`, and a line without a file is dropped, so the 3
    // of the second issue appears nowhere.
    const Verdict verdict = verdictOf("request_changes", "Two problems.",
        {{QStringLiteral("high"), QStringLiteral("src/a.cpp"), 12, QStringLiteral("Crashes on empty input.")},
            {QStringLiteral("low"), std::nullopt, 3, QStringLiteral("Typo.")},
            {QStringLiteral("medium"), QStringLiteral("README"), std::nullopt, QStringLiteral("Stale.")}});
    EXPECT_EQ(ReviewText::message(verdict),
        QStringLiteral("Two problems.\n\n- **high** `src/a.cpp:12` Crashes on empty input.\n- **low** Typo.\n"
                       "- **medium** `README` Stale."));
    // Without issues the brief comes back untouched, spaces included. Trimming is left to
    // titled().
    EXPECT_EQ(ReviewText::message(verdictOf("approve", " Fine. ")), QStringLiteral(" Fine. "));

    // The mapping is case-sensitive, and a word it does not know falls back to COMMENT. "Approve"
    // with a capital therefore never turns into an approval.
    for (const auto& [verdictWord, event] :
        {std::pair {"approve", "APPROVE"}, std::pair {"request_changes", "REQUEST_CHANGES"},
            std::pair {"comment", "COMMENT"}, std::pair {"Approve", "COMMENT"}})
        EXPECT_EQ(ReviewText::event(QString::fromLatin1(verdictWord)), QString::fromLatin1(event));

    // A message counts as empty when only blanks and a verdict heading are in it, even if the
    // heading belongs to another event, as in the third row. APPROVE is the one event here that
    // may go out without a text.
    struct Needs
    {
        const char* event;
        QString message;
        bool needs;
    } needs[] = {
        {"COMMENT", QStringLiteral("   "), true},
        {"REQUEST_CHANGES", kNeedsChanges, true},
        {"REQUEST_CHANGES", QStringLiteral(" \n") + kComment + QStringLiteral("\n  "), true},
        {"APPROVE", QString(), false},
        {"COMMENT", QStringLiteral("x"), false},
    };
    for (const Needs& n : needs)
        EXPECT_EQ(ReviewComposer::needsMessage(QString::fromLatin1(n.event), n.message), n.needs) << n.event;
}

TEST_F(PostingTest, AComposerWithoutAVerdictWaitsForAMessageAndPostsExactlyWhatItShows)
{
    int closed = 0;
    ReviewComposer composer(
        *kit.tabs.ci, pr, std::nullopt, [&] { ++closed; }, services());
    PrTabs::showAt(&composer, QStringLiteral("composer-empty"), 600, 200, QStringLiteral("reviews"));
    // By now the composer has reported the start of editing exactly once.
    EXPECT_EQ(editing, QList<bool> {true});
    EXPECT_EQ(composer.reviewEvent(), QStringLiteral("COMMENT"));
    EXPECT_TRUE(composer.message().isEmpty());
    // Without a verdict the label is not created at all, so the lookup gives null.
    EXPECT_FALSE(composer.findChild<Text*>(QStringLiteral("prefilled")));
    EXPECT_FALSE(composer.canPost());
    EXPECT_FALSE(composer.postButton()->isEnabled());
    EXPECT_EQ(
        textOf(&composer, QStringLiteral("status")), QStringLiteral("Request changes and Comment need a message."));
    // The editor takes the keyboard on the next turn.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return composer.editor()->hasFocus() || !composer.isActiveWindow(); }));

    // A message without a heading is left as written when the event changes.
    QTest::keyClicks(composer.editor(), QStringLiteral("Looks good, one nit."));
    // The event is still COMMENT here, so it is the typed text alone that makes posting possible.
    EXPECT_TRUE(composer.canPost());
    composer.setReviewEvent(QStringLiteral("APPROVE"));
    EXPECT_EQ(composer.message(), QStringLiteral("Looks good, one nit."));

    // The blanks around the text are there to show that they are cut off when posting: the body
    // expected below has neither the two leading spaces nor the trailing newlines.
    composer.setMessage(QStringLiteral("  Looks good, one nit.\n\n"));
    composer.post();
    // The state changes inside post(), before any answer can arrive. The button is therefore
    // disabled at once, and a second click cannot send the review twice.
    EXPECT_EQ(composer.state().kind, PostKind::posting);
    EXPECT_FALSE(composer.postButton()->isEnabled());
    // This has to stop the test on failure, as the lines below read the recorded post by index.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return composer.state().kind == PostKind::posted; }));
    PrTabs::showAt(&composer, QStringLiteral("composer-posted"), 600, 200, QStringLiteral("reviews"));
    const auto posts = reviewPosts();
    ASSERT_EQ(posts.size(), 1);
    // The whole variables object is compared, so a missing or an additional field fails as well.
    // The body has no verdict heading: the composer does not add one to a text written without it.
    EXPECT_EQ(posts[0].variables(),
        (QJsonObject {{QStringLiteral("id"), pr.id}, {QStringLiteral("event"), QStringLiteral("APPROVE")},
            {QStringLiteral("body"), QStringLiteral("Looks good, one nit.")}}));
    // The message is still there, but a posted review cannot be posted again.
    EXPECT_FALSE(composer.canPost());

    // 1.2 s after the post it closes itself.
    EXPECT_EQ(delays, QList<int> {1200});
    // The close callback is parked and has not run yet. Calling it on the next line stands in for
    // the timer.
    EXPECT_EQ(closed, 0);
    later.front()();
    EXPECT_EQ(closed, 1);
}

TEST_F(PostingTest, AComposerPrefilledFromClaudeRetitlesOnlyItsHeading)
{
    const Verdict verdict = verdictOf("request_changes", "It breaks login.",
        {{QStringLiteral("high"), QStringLiteral("src/auth/session.cpp"), 88, QStringLiteral("The token is logged.")}});
    ReviewComposer composer(
        *kit.tabs.ci, pr, verdict, [] {}, services());
    PrTabs::showAt(&composer, QStringLiteral("composer-prefilled"), 600, 200, QStringLiteral("reviews"));
    // This is what ReviewText::message makes of the verdict. It has to stay the same to the
    // character through every change of heading below.
    const QString body
        = QStringLiteral("It breaks login.\n\n- **high** `src/auth/session.cpp:88` The token is logged.");
    EXPECT_EQ(composer.reviewEvent(), QStringLiteral("REQUEST_CHANGES"));
    EXPECT_EQ(composer.message(), kNeedsChanges + QStringLiteral("\n\n") + body);
    EXPECT_EQ(textOf(&composer, QStringLiteral("prefilled")), QStringLiteral("Prefilled from Claude's review"));

    // The composer starts at REQUEST_CHANGES, so each step is a real change and the last one leads
    // back to the start. A heading added on top of the old one, or a line lost from the body,
    // would show in that step and in those after it.
    for (const auto& [event, heading] : {std::pair {"APPROVE", kApproved}, std::pair {"COMMENT", kComment},
             std::pair {"REQUEST_CHANGES", kNeedsChanges}}) {
        composer.setReviewEvent(QString::fromLatin1(event));
        EXPECT_EQ(composer.message(), heading + QStringLiteral("\n\n") + body) << event;
    }
    // A heading the user moved down is no heading: the text stays.
    composer.setMessage(QStringLiteral("\n") + kNeedsChanges + QStringLiteral("\nmine"));
    // The loop ended at REQUEST_CHANGES, so this is a change of event too. The first line is now
    // empty, no heading is recognised, and the old heading stays although it no longer fits the
    // event.
    composer.setReviewEvent(QStringLiteral("COMMENT"));
    EXPECT_EQ(composer.message(), QStringLiteral("\n") + kNeedsChanges + QStringLiteral("\nmine"));
    // Only a heading: nothing to say yet.
    composer.setMessage(kComment);
    // The event is COMMENT, which needs a message, and nothing remains once the heading is taken
    // away.
    EXPECT_FALSE(composer.canPost());
    EXPECT_EQ(
        textOf(&composer, QStringLiteral("status")), QStringLiteral("Request changes and Comment need a message."));
}

TEST_F(PostingTest, AFailedPostKeepsTheTextAndCanBeSentAgain)
{
    // The fake GitHub answers review posts with this error until it is reset with nullopt.
    kit.tabs.kit.failReviews(QStringLiteral("Can not approve your own pull request"));
    ReviewComposer composer(
        *kit.tabs.ci, pr, verdictOf("approve", "Fine."), [] {}, services());
    composer.show();
    // Taken before the post, to compare with what the editor holds after the failure.
    const QString text = composer.message();
    composer.post();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return composer.state().kind == PostKind::failed; }));
    // GitHub's own wording reaches both the state and the label unchanged.
    EXPECT_EQ(composer.state().message, QStringLiteral("Can not approve your own pull request"));
    EXPECT_EQ(textOf(&composer, QStringLiteral("failure")), QStringLiteral("Can not approve your own pull request"));
    EXPECT_EQ(composer.message(), text);
    // A failed post leaves the composer ready to send, unlike the posting and posted states, in
    // which canPost() or the button refuses.
    EXPECT_TRUE(composer.canPost());
    PrTabs::showAt(&composer, QStringLiteral("composer-failed"), 600, 200, QStringLiteral("reviews"));

    kit.tabs.kit.failReviews(std::nullopt);
    composer.post();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return composer.state().kind == PostKind::posted; }));
    // Both attempts reached the fake GitHub, the refused one included.
    EXPECT_EQ(reviewPosts().size(), 2);
    // Only the successful post scheduled a close. After a failure the composer has to stay open
    // with its text, so a second entry here would mean that the failure had scheduled one too.
    EXPECT_TRUE(later.size() == 1);
    composer.hide();
    // Hiding reports the end of editing. The composer was shown twice in this test, yet the start
    // is reported once.
    EXPECT_EQ(editing, (QList<bool> {true, false}));
}

TEST_F(PostingTest, TheOneClickControlShowsWhatItPostsBeforeTheClickThatPostsIt)
{
    int composing = 0;
    // The issue is in the verdict to prove that it is left out: this control shows and posts the
    // heading and the brief, while a composer prefilled from the same verdict would list the issue
    // as well.
    const Verdict approve = verdictOf("approve", "Small and well tested.",
        {{QStringLiteral("low"), QStringLiteral("a.c"), 1, QStringLiteral("Not posted by this control.")}});
    PostVerdictButton button(*kit.tabs.ci, pr, approve, [&] { ++composing; });
    // The spy must exist before the first click, since it records only signals sent after it was
    // made.
    QSignalSpy preview(&button, &PostVerdictButton::preview);
    PrTabs::showAt(&button, QStringLiteral("verdict-idle"), 320, 0, QStringLiteral("reviews"));
    ASSERT_EQ(button.buttons().size(), 1);
    EXPECT_EQ(button.buttons()[0]->title(), QStringLiteral("Approve…"));

    // The first click arms it and shows the heading and Claude's brief.
    button.buttons()[0]->click();
    EXPECT_TRUE(button.isChoosing());
    ASSERT_EQ(preview.count(), 1);
    EXPECT_EQ(
        preview.last().at(0).value<std::optional<QString>>(), kApproved + QStringLiteral("\n\nSmall and well tested."));
    QStringList titles;
    // The buttons are asked for again, because arming replaces the single button by two. Pointers
    // kept from before a change of state should not be reused.
    for (VerdictButton* b : button.buttons())
        titles << b->title();
    EXPECT_EQ(titles, (QStringList {QStringLiteral("Approve"), QStringLiteral("With comments…")}));
    PrTabs::showAt(&button, QStringLiteral("verdict-choosing"), 420, 0, QStringLiteral("reviews"));
    EXPECT_TRUE(reviewPosts().isEmpty());

    // The way back posts nothing.
    button.cancel();
    EXPECT_FALSE(button.isChoosing());
    // No value means that there is nothing to preview, which is distinct from a preview with an
    // empty text.
    EXPECT_EQ(preview.last().at(0).value<std::optional<QString>>(), std::nullopt);

    // "With comments…" opens the composer and leaves the control as it was.
    button.choose();
    // When armed, index 0 is the button that posts and index 1 the one that opens the composer.
    button.buttons()[1]->click();
    EXPECT_EQ(composing, 1);

    // The second click posts exactly the shown text.
    button.buttons()[0]->click();
    // This also proves that the control was still armed after "With comments…". Otherwise the
    // click would only have armed it, and the wait would run out.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return button.state().kind == PostKind::posted; }));
    const auto posts = reviewPosts();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].variables().value(QLatin1String("event")).toString(), QStringLiteral("APPROVE"));
    // The same text as in the preview signal above: what was shown before the click is what is
    // sent.
    EXPECT_EQ(posts[0].variables().value(QLatin1String("body")).toString(),
        kApproved + QStringLiteral("\n\nSmall and well tested."));
    PrTabs::showAt(&button, QStringLiteral("verdict-posted"), 320, 0, QStringLiteral("reviews"));
}

TEST_F(PostingTest, TheOneClickControlOfEachVerdict)
{
    // A comment opens the composer at once; changes requested post REQUEST_CHANGES; a failure offers Retry.
    int composing = 0;
    PostVerdictButton comment(*kit.tabs.ci, pr, verdictOf("comment", "Notes."), [&] { ++composing; });
    EXPECT_EQ(comment.buttons()[0]->title(), QStringLiteral("Comment…"));
    comment.buttons()[0]->click();
    EXPECT_EQ(composing, 1);
    // The control was never armed, so there is no preview and no second click for a plain comment.
    EXPECT_FALSE(comment.isChoosing());

    kit.tabs.kit.failReviews(QStringLiteral("GitHub didn't answer."));
    PostVerdictButton changes(*kit.tabs.ci, pr, verdictOf("request_changes", "Breaks login."), [] {});
    EXPECT_EQ(changes.buttons()[0]->title(), QStringLiteral("Request changes…"));
    // Arms the control as the first click does. The title then loses its ellipsis, since the next
    // click acts at once.
    changes.choose();
    EXPECT_EQ(changes.buttons()[0]->title(), QStringLiteral("Request changes"));
    changes.post();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return changes.state().kind == PostKind::failed; }));
    EXPECT_EQ(changes.state().message, QStringLiteral("GitHub didn't answer."));
    ASSERT_EQ(changes.buttons().size(), 1);
    EXPECT_EQ(changes.buttons()[0]->title(), QStringLiteral("Retry"));
    PrTabs::showAt(&changes, QStringLiteral("verdict-failed"), 420, 0, QStringLiteral("reviews"));
    kit.tabs.kit.failReviews(std::nullopt);
    // Retry posts directly, without arming again, because the user has already confirmed this
    // text.
    changes.buttons()[0]->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return changes.state().kind == PostKind::posted; }));
    const auto posts = reviewPosts();
    ASSERT_EQ(posts.size(), 2);
    // The refused and the repeated post must be identical, so the retry neither loses the brief
    // nor adds a second heading.
    for (const auto& post : posts) {
        EXPECT_EQ(post.variables().value(QLatin1String("event")).toString(), QStringLiteral("REQUEST_CHANGES"));
        EXPECT_EQ(post.variables().value(QLatin1String("body")).toString(),
            kNeedsChanges + QStringLiteral("\n\nBreaks login."));
    }
}
