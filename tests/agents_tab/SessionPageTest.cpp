/*
 * Drives a session page from its background reads to the widgets the user sees. SessionActivity
 * fetches the transcript and the terminal screen on a worker pool and types replies there, while
 * SessionDetailView shows the results and passes user actions on through callbacks. FakeOrca
 * replaces the outside reads and PageProbe records the callbacks. Results come back through the
 * event loop, so the tests wait for a condition or drain events before checking. The fakes are
 * declared before the activity or page that uses them, so that they are destroyed after it.
 */
#include "agents_tab/SessionActivity.h"
#include "agents_tab/SessionDetailView.h"
#include "agents_tab/SessionPagePieces.h"
#include "platform/Dispatch.h"
#include "ui/PlainButton.h"
#include "ui/Text.h"

#include "AgentsTabSupport.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QLineEdit>
#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

using AgentsTabTest::fixture;
using AgentsTabTest::session;
using AgentsTabTest::showsText;
using AgentsTabTest::snapshot;
using TestSupport::waitUntil;
using SendState = SessionActivity::SendState;

namespace {

// Fake outside reads: transcripts from the fixtures, an Orca pane that exists
// or not, and a record of what was typed.
struct FakeOrca
{
    // Set by the test thread and read by the fakes on worker threads, hence atomic.
    std::atomic<bool> pane {true};
    std::atomic<bool> sendWorks {true};
    std::atomic<int> screens {0};
    // Guards the list below, which workers append to. A test must hold it while reading the list.
    QMutex mutex;
    QStringList typed;

    // A refresh still in flight when the test ends calls into this object.
    ~FakeOrca() { Dispatch::userInitiated().waitForDone(); }

    // The functions capture this object, so it has to outlive every activity that was given them.
    // Passing false imitates a Claude session whose transcript cannot be found.
    SessionActivity::Services services(bool transcripts = true)
    {
        SessionActivity::Services s;
        s.claudeTranscript = [transcripts](const QString&) -> std::optional<QString> {
            if (!transcripts)
                return std::nullopt;
            return fixture(QStringLiteral("claude-turn.jsonl"));
        };
        s.codexRollout
            = [](const QString&) -> std::optional<QString> { return fixture(QStringLiteral("codex-rollout.jsonl")); };
        // This check and stillAgent follow the same flag, so a single change makes the pane vanish
        // for both.
        s.hasPane = [this](qint32) { return pane.load(); };
        s.screen = [this](qint32, int maxLines) -> std::optional<OrcaTerminal::Screen> {
            // Counted before the pane check, so a read that finds no pane still shows that a
            // refresh got this far.
            ++screens;
            if (!pane.load())
                return std::nullopt;
            // The requested line count is put into the text so that a test can see it: asking for
            // 40 lines gives "ok 40".
            return OrcaTerminal::Screen {{QStringLiteral("$ make"), QStringLiteral("ok %1").arg(maxLines)}, true};
        };
        s.stillAgent = [this](qint32) { return pane.load(); };
        s.send = [this](const QString& text, qint32) {
            QMutexLocker lock(&mutex);
            // Recorded even when sending is set to fail, so the list shows attempts, not
            // successes.
            typed << text;
            return sendWorks.load();
        };
        return s;
    }
};

AgentSession claudeWithPid()
{
    auto s = session(QStringLiteral("abc"), AgentSession::Tool::claude, AgentSession::Status::working);
    s.pid = qint32(QCoreApplication::applicationPid()); // a live process, so its start time reads
    s.summary = QStringLiteral("Running the tests");
    return s;
}

} // namespace

TEST(SessionActivity, ClaudeRefreshReadsTimelineReplyAndScreen)
{
    FakeOrca orca;
    SessionActivity activity(claudeWithPid(), orca.services());
    // Loading is true from construction on, before any refresh has been asked for.
    EXPECT_TRUE(activity.isLoading());
    activity.refresh();
    ASSERT_TRUE(waitUntil([&] { return !activity.isLoading(); }));
    ASSERT_TRUE(activity.timeline());
    EXPECT_EQ(activity.timeline()->stepCount, 7);
    EXPECT_TRUE(activity.canReply());
    // The pane exists, yet its screen is not read while the terminal is hidden. The counter proves
    // that no read took place, not just that no result was kept.
    EXPECT_EQ(activity.screen(), std::nullopt);
    EXPECT_EQ(orca.screens.load(), 0);

    activity.setShowsTerminal(true); // refreshes at once
    ASSERT_TRUE(waitUntil([&] { return activity.screen().has_value(); }));
    EXPECT_EQ(activity.screen()->lines.last(), QStringLiteral("ok 40"));
    activity.setShowsTerminal(false);
    // Hiding the terminal drops the screen it had, but not at once, so this has to wait.
    ASSERT_TRUE(waitUntil([&] { return !activity.screen().has_value(); }));
}

TEST(SessionActivity, AnUnchangedRefreshPublishesNothing)
{
    FakeOrca orca;
    SessionActivity activity(claudeWithPid(), orca.services());
    activity.setShowsTerminal(true);
    ASSERT_TRUE(waitUntil([&] { return activity.screen().has_value(); }));
    // Attached only after the first screen has arrived, so the signals of the initial load are not
    // counted.
    QSignalSpy spy(&activity, &SessionActivity::contentChanged);
    const int before = orca.screens.load();
    activity.refresh();
    // Proving that no signal comes takes three steps: the refresh must have reached the screen
    // read, the worker must have finished, and its result must have been delivered. Checking any
    // earlier could pass just because the signal was still on its way.
    ASSERT_TRUE(waitUntil([&] { return orca.screens.load() > before; }));
    Dispatch::userInitiated().waitForDone();
    TestSupport::drainEvents();
    EXPECT_EQ(spy.count(), 0);
    // A pane that goes away is a change.
    orca.pane = false;
    activity.refresh();
    EXPECT_TRUE(waitUntil([&] { return spy.count() > 0; }));
    EXPECT_EQ(activity.screen(), std::nullopt);
}

TEST(SessionActivity, CodexNeverRepliesAndWithoutPidNothingIsSent)
{
    FakeOrca orca;
    auto codex = session(QStringLiteral("t1"), AgentSession::Tool::codex);
    // Given a pid so that the refusal to reply comes from the tool and not from a missing process.
    codex.pid = 1;
    SessionActivity a(codex, orca.services());
    // Also starts the first refresh. No screen may appear for Codex, although the fake pane is
    // there.
    a.setShowsTerminal(true);
    ASSERT_TRUE(waitUntil([&] { return !a.isLoading(); }));
    EXPECT_FALSE(a.canReply());
    EXPECT_EQ(a.screen(), std::nullopt);
    EXPECT_EQ(a.timeline()->request, QStringLiteral("Rename the build target"));

    auto noPid = claudeWithPid();
    noPid.pid.reset();
    SessionActivity b(noPid, orca.services(false));
    b.refresh();
    ASSERT_TRUE(waitUntil([&] { return !b.isLoading(); }));
    EXPECT_FALSE(b.canReply());
    EXPECT_EQ(b.timeline(), std::nullopt); // no transcript: still loaded
    // Without a pid there is nothing to type into, so the state does not even pass through
    // sending.
    b.send(QStringLiteral("hello"));
    EXPECT_EQ(b.sendState(), SendState::idle);
}

TEST(SessionActivity, RefreshWhileOneRunsIsDropped)
{
    FakeOrca orca;
    std::atomic<int> reads {0};
    auto services = orca.services();
    services.claudeTranscript = [&](const QString&) -> std::optional<QString> {
        ++reads;
        return std::nullopt;
    };
    SessionActivity a(claudeWithPid(), services);
    // No events are handled between these calls, so the first refresh cannot have delivered its
    // result when the others arrive. They are dropped, not queued: the count stays at one even
    // after the events are drained.
    a.refresh();
    a.refresh();
    a.refresh();
    ASSERT_TRUE(waitUntil([&] { return !a.isLoading(); }));
    TestSupport::drainEvents();
    EXPECT_EQ(reads.load(), 1);
}

TEST(SessionActivity, SendStatesAndTypedText)
{
    FakeOrca orca;
    SessionActivity a(claudeWithPid(), orca.services());
    // Sent and failed fall back to idle after this delay, in milliseconds. It is shortened so that
    // the test does not wait long.
    a.setIdleDelayForTesting(50);
    a.send(QStringLiteral("   "));
    EXPECT_EQ(a.sendState(), SendState::idle);

    QList<SendState> seen;
    // Signals that repeat the current state are skipped, so the list holds only real changes and
    // can be compared exactly.
    QObject::connect(&a, &SessionActivity::sendStateChanged, [&] {
        if (seen.isEmpty() || seen.last() != a.sendState())
            seen << a.sendState();
    });
    a.send(QStringLiteral("  yes\tplease\x1b[2J  "));
    // The state changes within the call itself, before any worker can answer.
    EXPECT_EQ(a.sendState(), SendState::sending);
    ASSERT_TRUE(waitUntil([&] { return seen.contains(SendState::idle); }));
    EXPECT_EQ(seen, (QList<SendState> {SendState::sending, SendState::sent, SendState::idle}));
    QMutexLocker lock(&orca.mutex);
    // Surrounding spaces kept; the escape character removed, the tab a space.
    EXPECT_EQ(orca.typed, QStringList {QStringLiteral("  yes please[2J  ")});
}

TEST(SessionActivity, PaneGoneMeansFailedAndNothingTyped)
{
    FakeOrca orca;
    SessionActivity a(claudeWithPid(), orca.services());
    a.setIdleDelayForTesting(50);
    // The text is recorded by the send function, so an empty list at the end shows that the pane
    // was checked before that function was called.
    orca.pane = false; // the pane closed after the page looked
    a.send(QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil([&] { return a.sendState() == SendState::failed; }));
    ASSERT_TRUE(waitUntil([&] { return a.sendState() == SendState::idle; }));
    QMutexLocker lock(&orca.mutex);
    EXPECT_TRUE(orca.typed.isEmpty());
}

TEST(SessionActivity, AnActivityGoneWhileItTypesGetsNoAnswer)
{
    FakeOrca orca;
    // The first semaphore tells the test that typing has begun; the second holds the worker there
    // until the test lets it go.
    QSemaphore typing, typed;
    auto services = orca.services();
    services.send = [&](const QString&, qint32) {
        typing.release();
        typed.acquire();
        return true;
    };
    auto a = std::make_unique<SessionActivity>(claudeWithPid(), services);
    a->send(QStringLiteral("hello"));
    ASSERT_TRUE(typing.tryAcquire(1, 10000));
    // Destroyed while the worker is blocked inside send. The destructor must not wait for the
    // worker, because the release that frees it comes only afterwards.
    a.reset();
    typed.release();
    ASSERT_TRUE(Dispatch::userInitiated().waitForDone(10000));
    TestSupport::drainEvents(); // the answer, were it handed to the gone activity, would be a use after free
}

TEST(SessionActivity, TypeableText)
{
    // Newline, carriage return and tab each turn into one space, so the last two give a double
    // space.
    EXPECT_EQ(SessionActivity::typeable(QStringLiteral("a\nb\r\tc")), QStringLiteral("a b  c"));
    // Other control characters and the zero-width space are removed without a replacement, while
    // the ordinary leading space stays.
    EXPECT_EQ(SessionActivity::typeable(QStringLiteral("\x03\x1b\x7f ok\u200b")), QStringLiteral(" ok"));
}

namespace {

// Its callbacks capture this object, so a probe must outlive the pages that use it.
struct PageProbe
{
    int backs = 0;
    int opens = 0;
    // Each change in order, so the last entry is the current state.
    QList<bool> editing;
    // Completions are stored instead of called, which keeps the page in its ending state until the
    // test answers with an error text, or with no value for success.
    QList<SessionDetailView::EndCompletion> ends;

    SessionDetailView::Callbacks callbacks()
    {
        SessionDetailView::Callbacks c;
        c.onBack = [this] { ++backs; };
        c.onOpen = [this] { ++opens; };
        c.onEditing = [this](bool on) { editing << on; };
        c.onEnd = [this](SessionDetailView::EndCompletion done) { ends << done; };
        return c;
    }
};

} // namespace

TEST(SessionDetailView, ConversationReplyAndSendStates)
{
    FakeOrca orca;
    PageProbe probe;
    auto s = claudeWithPid();
    s.status = AgentSession::Status::waiting;
    s.title = QStringLiteral("Login fix");
    s.profile = QStringLiteral("work");
    SessionDetailView page(s, false, probe.callbacks(), nullptr, orca.services());
    page.activity().setIdleDelayForTesting(100);
    snapshot(&page, QStringLiteral("page-loading"), QSize(560, 300));
    ASSERT_TRUE(waitUntil([&] { return !page.activity().isLoading(); }));
    TestSupport::drainEvents();
    EXPECT_TRUE(showsText(&page, QStringLiteral("Fix the flaky test suite"))); // the transcript's title
    EXPECT_TRUE(showsText(&page, QStringLiteral("app \u00b7 work")));
    // The fixture has seven steps, so three counted as earlier leave four to be listed.
    EXPECT_TRUE(showsText(&page, QStringLiteral("3 earlier steps")));
    EXPECT_TRUE(showsText(&page, QStringLiteral("Running the tests"))); // waiting: the summary
    EXPECT_TRUE(page.replyField()->isVisibleTo(&page));
    EXPECT_TRUE(page.terminalToggle()->isVisibleTo(&page));
    // The placeholder uses the session's own title, although the header shows the one from the
    // transcript.
    EXPECT_EQ(page.replyField()->placeholderText(), QStringLiteral("Answer Login fix\u2026"));
    snapshot(&page, QStringLiteral("page-claude"), QSize(560, 300));

    EXPECT_EQ(page.sendControlKind(), QStringLiteral("send"));
    page.replyField()->setText(QStringLiteral("  \t "));
    page.sendReply(); // blank: nothing
    EXPECT_EQ(page.activity().sendState(), SendState::idle);
    page.replyField()->setText(QStringLiteral(" go on "));
    QTest::keyClick(page.replyField(), Qt::Key_Return);
    // The field is emptied as soon as the reply is handed over, not when the outcome is known.
    EXPECT_EQ(page.replyField()->text(), QString());
    EXPECT_EQ(page.sendControlKind(), QStringLiteral("spinner"));
    // Sent is a passing state that lasts for the idle delay set above, after which the send
    // control comes back.
    ASSERT_TRUE(waitUntil([&] { return page.sendControlKind() == QStringLiteral("sent"); }));
    snapshot(&page, QStringLiteral("page-sent"), QSize(560, 300));
    ASSERT_TRUE(waitUntil([&] { return page.sendControlKind() == QStringLiteral("send"); }));
    {
        // The scope frees the lock before the next reply. The fake takes the same mutex when it
        // types, so holding on to it would block the worker and the wait for "failed" would never
        // succeed.
        QMutexLocker lock(&orca.mutex);
        EXPECT_EQ(orca.typed, QStringList {QStringLiteral(" go on ")});
    }
    orca.sendWorks = false;
    page.replyField()->setText(QStringLiteral("again"));
    page.sendReply();
    ASSERT_TRUE(waitUntil([&] { return page.sendControlKind() == QStringLiteral("failed"); }));

    page.terminalToggle()->click();
    // The terminal view shows a spinner until its first screen has been read, so its existence
    // alone is not enough.
    ASSERT_TRUE(waitUntil([&] { return page.terminal() && !page.terminal()->showsSpinner(); }));
    EXPECT_EQ(page.terminal()->shownText(), QStringLiteral("$ make\nok 40"));
    snapshot(&page, QStringLiteral("page-terminal"), QSize(560, 300));
}

TEST(SessionDetailView, EndConfirmationFlow)
{
    FakeOrca orca;
    PageProbe probe;
    auto s = claudeWithPid();
    s.pid.reset();
    // The true argument opens the page with the end confirmation already showing.
    SessionDetailView page(s, true, probe.callbacks(), nullptr, orca.services());
    page.show();
    EXPECT_TRUE(page.endStrip()->isVisibleTo(&page));
    EXPECT_FALSE(page.replyField()->isVisibleTo(&page));
    EXPECT_TRUE(showsText(&page, SessionDetailView::explanation(SessionDetailView::EndKind::claude)));
    snapshot(&page, QStringLiteral("page-end-confirm"), QSize(560, 300));

    page.confirmEnd();
    EXPECT_TRUE(page.isEnding());
    ASSERT_EQ(probe.ends.size(), 1);
    page.confirmEnd(); // disabled while ending
    EXPECT_EQ(probe.ends.size(), 1);
    // A text means that ending failed. The page leaves its ending state, shows the text and stays
    // open, so no step back is counted.
    probe.ends[0](QStringLiteral("The session has already ended."));
    ASSERT_TRUE(waitUntil([&] { return !page.isEnding(); }));
    EXPECT_TRUE(showsText(&page, QStringLiteral("The session has already ended.")));
    EXPECT_EQ(probe.backs, 0);
    snapshot(&page, QStringLiteral("page-end-error"), QSize(560, 300));

    page.confirmEnd(); // clears the error before the new attempt
    EXPECT_EQ(page.endError(), std::nullopt);
    // No value means success, and the page then asks to go back exactly once.
    probe.ends[1](std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return probe.backs > 0; }));
    EXPECT_EQ(probe.backs, 1);

    page.cancelEnd();
    EXPECT_FALSE(page.isConfirmingEnd());

    // A page replaced while the session ends gets no answer.
    auto gone = std::make_unique<SessionDetailView>(s, true, probe.callbacks(), nullptr, orca.services());
    gone->confirmEnd();
    ASSERT_EQ(probe.ends.size(), 3);
    gone.reset();
    // The probe still holds the third completion after its page is gone. Calling it must neither
    // touch the page nor count another step back.
    probe.ends[2](std::nullopt);
    TestSupport::drainEvents();
    EXPECT_EQ(probe.backs, 1);
}

TEST(SessionDetailView, CodexPageTexts)
{
    FakeOrca orca;
    PageProbe probe;
    SessionDetailView page(session(QStringLiteral("t1"), AgentSession::Tool::codex, AgentSession::Status::yourTurn),
        false, probe.callbacks(), nullptr, orca.services());
    page.show();
    ASSERT_TRUE(waitUntil([&] { return !page.activity().isLoading(); }));
    TestSupport::drainEvents();
    // A Codex thread is hidden instead of ended, so the button, the explanation and the
    // confirmation have wording of their own.
    EXPECT_EQ(page.endButton()->objectName(), QStringLiteral("Hide"));
    EXPECT_EQ(page.goToButton()->objectName(), QStringLiteral("Open in Codex"));
    EXPECT_FALSE(page.replyField()->isVisibleTo(&page));
    EXPECT_FALSE(page.terminalToggle()->isVisibleTo(&page));
    EXPECT_TRUE(showsText(&page, QStringLiteral("Finished, waiting for your reply")));
    // This click only opens the confirmation; hiding takes a second button.
    page.endButton()->click();
    EXPECT_TRUE(page.isConfirmingEnd());
    EXPECT_TRUE(showsText(&page, SessionDetailView::explanation(SessionDetailView::EndKind::codex)));
    EXPECT_EQ(page.confirmButton()->objectName(), QStringLiteral("Hide Thread"));
    // Opening the thread still works while the confirmation is showing.
    page.goToButton()->click();
    EXPECT_EQ(probe.opens, 1);
    snapshot(&page, QStringLiteral("page-codex"), QSize(560, 300));
}

// A status change while the page is open (the hook's "needs you", then work
// again) changes the status line only: the request the user expanded stays
// expanded, the same widgets stay, whatever the status goes through.
TEST(SessionDetailView, AStatusChangeKeepsTheTurnAsTheUserLeftIt)
{
    FakeOrca orca;
    PageProbe probe;
    auto s = claudeWithPid();
    SessionDetailView page(s, false, probe.callbacks(), nullptr, orca.services());
    page.show();
    ASSERT_TRUE(waitUntil([&] { return !page.activity().isLoading() && page.activity().timeline(); }));
    TestSupport::drainEvents();
    // The pointers are kept to compare identity later. A rebuilt bubble could show the same text
    // but would have lost the expansion.
    auto* bubble = page.findChild<RequestBubble*>();
    ASSERT_TRUE(bubble);
    bubble->toggle();
    ASSERT_TRUE(bubble->isExpanded());
    auto* reply = page.findChild<ReplyText*>();
    ASSERT_TRUE(reply);

    // Waiting shows the summary, and a second waiting step with a new summary must update the
    // line. Your turn and working have fixed texts, so "Running" is passed over, and idle has no
    // line at all.
    const struct
    {
        AgentSession::Status status;
        std::optional<QString> summary;
        QString shown; // empty: no status line
    } steps[] = {
        {AgentSession::Status::waiting, QStringLiteral("Claude needs your input"),
            QStringLiteral("Claude needs your input")},
        {AgentSession::Status::waiting, QStringLiteral("Allow Bash?"), QStringLiteral("Allow Bash?")},
        {AgentSession::Status::idle, std::nullopt, QString()},
        {AgentSession::Status::yourTurn, std::nullopt, QStringLiteral("Finished, waiting for your reply")},
        {AgentSession::Status::working, QStringLiteral("Running"), QStringLiteral("Working\u2026")},
    };
    for (const auto& step : steps) {
        s.status = step.status;
        s.summary = step.summary;
        page.setSession(s);
        TestSupport::drainEvents();
        EXPECT_EQ(page.findChild<RequestBubble*>(), bubble) << int(step.status);
        EXPECT_TRUE(bubble->isExpanded()) << int(step.status);
        EXPECT_EQ(page.findChild<ReplyText*>(), reply) << int(step.status);
        QStringList lines;
        // All visible status lines are collected and compared as a list, so a leftover or doubled
        // line fails as well as a wrong one.
        for (QWidget* line : page.findChildren<QWidget*>(QStringLiteral("status")))
            if (line->isVisibleTo(&page))
                lines.append(line->findChild<Text*>()->text());
        EXPECT_EQ(lines, step.shown.isEmpty() ? QStringList() : QStringList {step.shown}) << int(step.status);
    }
    // The raw terminal and back: the turn is made anew, its status line with it.
    page.terminalToggle()->click();
    // The earlier bubble and reply pointers belong to the turn being replaced and must not be used
    // from here on.
    ASSERT_TRUE(waitUntil([&] { return page.terminal() && !page.terminal()->showsSpinner(); }));
    page.terminalToggle()->click();
    ASSERT_TRUE(waitUntil([&] { return !page.terminal() && page.findChild<ReplyText*>(); }));
    s.status = AgentSession::Status::waiting;
    s.summary = QStringLiteral("Again");
    page.setSession(s);
    TestSupport::drainEvents();
    EXPECT_TRUE(showsText(&page, QStringLiteral("Again")));
}

TEST(SessionDetailView, NoTranscriptShowsSummaryAndEditingIsReported)
{
    FakeOrca orca;
    PageProbe probe;
    auto s = claudeWithPid();
    // With neither a transcript nor a summary, the page has only its fallback text to show.
    s.summary.reset();
    {
        SessionDetailView page(s, false, probe.callbacks(), nullptr, orca.services(false));
        page.show();
        ASSERT_TRUE(waitUntil([&] { return !page.activity().isLoading(); }));
        TestSupport::drainEvents();
        EXPECT_TRUE(showsText(&page, QStringLiteral("No conversation to show yet.")));
        // A field gets keyboard focus only in an active window, and it is focus that reports
        // editing.
        page.activateWindow();
        page.replyField()->setFocus();
        ASSERT_TRUE(waitUntil([&] { return probe.editing.contains(true); }));
        // Hidden while the field has focus, so the end of editing must be reported without the
        // user leaving the field.
        page.hide();
    }
    ASSERT_FALSE(probe.editing.isEmpty());
    // Read after the page is destroyed; the probe lives outside the inner scope for this reason.
    EXPECT_EQ(probe.editing.last(), false);
}

TEST(SessionDetailView, HeaderTexts)
{
    // The title is looked for in the transcript first, then in the session, and the place name is
    // the last resort. A timeline without a title must not hide the session's own.
    auto s = session(QStringLiteral("a"));
    EXPECT_EQ(SessionDetailView::title(s, std::nullopt), QStringLiteral("app"));
    s.title = QStringLiteral("Own title");
    EXPECT_EQ(SessionDetailView::title(s, std::nullopt), QStringLiteral("Own title"));
    SessionTimeline t;
    EXPECT_EQ(SessionDetailView::title(s, t), QStringLiteral("Own title"));
    t.title = QStringLiteral("Transcript title");
    EXPECT_EQ(SessionDetailView::title(s, t), QStringLiteral("Transcript title"));
    // With no profile set, the place stands alone without a separator.
    EXPECT_EQ(SessionDetailView::subtitle(s), QStringLiteral("app"));
    s.status = AgentSession::Status::working;
    EXPECT_EQ(SessionDetailView::placeholder(s), QStringLiteral("Reply\u2026"));
    EXPECT_EQ(SessionDetailView::statusText(s), QStringLiteral("Working\u2026"));
    s.status = AgentSession::Status::idle;
    EXPECT_EQ(SessionDetailView::statusText(s), std::nullopt);
    s.status = AgentSession::Status::waiting;
    // A waiting session without a summary gets this fixed text instead.
    EXPECT_EQ(SessionDetailView::statusText(s), QStringLiteral("Waiting for you"));
}
