// The Agents tab on real models: a registry on injected scans, a hook bridge
// fed by real curl hook calls, and a notch controller on fake displays.
#include "agents_tab/AgentsView.h"

#include "agents/AgentBridge.h"
#include "agents/ClaudeHooks.h"
#include "agents_tab/AgentRow.h"
#include "agents_tab/AgentsFooter.h"
#include "agents_tab/ApprovalCard.h"
#include "agents_tab/CapsuleButton.h"
#include "agents_tab/NewAgentView.h"
#include "agents_tab/QuestionCard.h"
#include "agents_tab/SessionDetailView.h"
#include "app/AgentsTabNotch.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"
#include "ui/PlainButton.h"
#include "ui/SetupPrompt.h"

#include "AgentsHarness.h"
#include "AgentsTabSupport.h"
#include "HookTestUtil.h"
#include "NotchTestFixture.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeWorkspace.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using AgentsTabTest::showsText;
using AgentsTabTest::snapshot;
using HookTest::HookCall;
using Main = AgentsView::Main;
using TestSupport::waitUntil;

namespace {

// Builds a finished detection. The claude entry has a path only when claudeFound is true; aider
// has a path in both cases but a false last flag. So detected(false) still holds one installed
// tool, and the setup rule has to ignore it.
DevEnvironment detected(bool claudeFound)
{
    DevEnvironment env;
    env.agents = {
        DevEnvironment::Tool {QStringLiteral("claude"), QStringLiteral("Claude Code"),
            claudeFound ? std::optional<QString>(QStringLiteral("/usr/bin/claude")) : std::nullopt, true},
        DevEnvironment::Tool {
            QStringLiteral("aider"), QStringLiteral("Aider"), QStringLiteral("/usr/bin/aider"), false},
    };
    // The missing gh tool sits in its own field, outside the agents list, and must not bring up
    // the setup prompt: detected(true) carries it too and needs no setup.
    env.gh = DevEnvironment::Tool {QStringLiteral("gh"), QStringLiteral("GitHub CLI"), std::nullopt, true};
    return env;
}

// Returns the first action whose text equals the title, or null when there is none. Callers
// trigger the result directly, so the title has to match exactly, down to the single ellipsis
// character in "Hide Thread…".
QAction* entry(QMenu* menu, const QString& title)
{
    for (QAction* a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

// Holds everything a view needs and outlives it: each test keeps its view in a local variable, so
// the view is gone before the members whose addresses services() hands out. Tests drive it by
// scanning sessions, making hook calls or setting controller state, then let the event loop turn
// before they look at the view.
class AgentsViewTest : public ::testing::Test
{
protected:
    void SetUp() override { harness.presentsApprovals = true; }

    // Wires the view to the fixture. The callbacks capture this and write into the fixture's
    // fields, so a test can check what the view asked for without a real terminal or setup window
    // being opened.
    AgentsView::Services services()
    {
        AgentsView::Services s;
        // Reads the member at each call instead of copying it now, so a test can assign a new
        // environment after the view exists and have the next refresh() pick it up.
        s.environment = [this] { return environment; };
        s.settings = harness.settings.get();
        s.clock = &harness.clock;
        // Records the surrounding state at the moment of the call as well as the id. Checking
        // afterwards would be too late to tell whether the acknowledgement came before the focus
        // and the collapse after it.
        s.focus = [this](const AgentSession& session) {
            focused << session.id;
            acknowledgedWhenFocused = harness.agents->acknowledgedTable().contains(session.id);
            expandedWhenFocused = c().isExpanded();
        };
        s.openSetup = [this] { ++setupPressed; };
        s.workspace = &workspace;
        s.program = ProgramEnvironment::current();
        // The session page gets sources that find nothing: no transcript, no pane, no screen, and
        // a send that reports failure. Page tests therefore depend on the scanned session alone.
        SessionActivity::Services page;
        page.claudeTranscript = [](const QString&) { return std::optional<QString>(); };
        page.codexRollout = [](const QString&) { return std::optional<QString>(); };
        page.hasPane = [](qint32) { return false; };
        page.screen = [](qint32, int) { return std::optional<OrcaTerminal::Screen>(); };
        page.stillAgent = [](qint32) { return false; };
        page.send = [](const QString&, qint32) { return false; };
        s.page = page;
        return s;
    }

    // The view fills itself while it is built, so tests read shown() and rows() right after this
    // call. Changes made later arrive through the event loop and need settle() or pending() first.
    std::unique_ptr<AgentsView> makeView()
    {
        auto view = std::make_unique<AgentsView>(notchLink, *harness.agents, harness.bridge, services());
        view->resize(560, 260);
        view->show();
        return view;
    }

    NotchPanelController& c() { return *notch.controller; }

    // Starts a permission hook for a Bash command. The command text comes back as the subject of
    // the approval card, which is how tests tell queued approvals apart. Keep the returned call:
    // its output holds the decision once waitFinished() succeeds.
    std::unique_ptr<HookCall> approvalCall(const QString& sessionID, const QString& command)
    {
        const QJsonObject body {{QStringLiteral("session_id"), sessionID},
            {QStringLiteral("cwd"), QStringLiteral("/home/me/src/app")},
            {QStringLiteral("tool_name"), QStringLiteral("Bash")},
            {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("command"), command}}},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}};
        return call("/claude/permission", body);
    }

    // Starts a question hook with one single-choice question and the options Yes and No. The
    // session id need not belong to a scanned session; several tests ask from sessions the
    // registry has not seen.
    std::unique_ptr<HookCall> questionCall(const QString& sessionID, const QString& text)
    {
        const QJsonArray questions {
            QJsonObject {{QStringLiteral("question"), text}, {QStringLiteral("multiSelect"), false},
                {QStringLiteral("options"),
                    QJsonArray {QJsonObject {{QStringLiteral("label"), QStringLiteral("Yes")}},
                        QJsonObject {{QStringLiteral("label"), QStringLiteral("No")}}}}}};
        const QJsonObject body {{QStringLiteral("session_id"), sessionID},
            {QStringLiteral("cwd"), QStringLiteral("/home/me/src/app")},
            {QStringLiteral("tool_name"), QStringLiteral("AskUserQuestion")},
            {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("questions"), questions}}}};
        return call("/claude/question", body);
    }

    // Uses the command that ClaudeHooks itself produces for the path, pointed at this fixture's
    // bridge, so that tests cover the command line and the endpoint along with the view. The body
    // goes along as compact JSON.
    std::unique_ptr<HookCall> call(const char* path, const QJsonObject& body)
    {
        return std::make_unique<HookCall>(
            ClaudeHooks::command(QString::fromLatin1(path), 60, harness.bridge.endpoint()),
            QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    // Waits until the bridge holds exactly these numbers of approvals and questions, then lets the
    // tab rebuild, so the view can be checked straight after. On a timeout it still settles and
    // returns false, which is why callers wrap it in ASSERT_TRUE.
    bool pending(qsizetype approvals, qsizetype questions)
    {
        const bool reached = waitUntil([&] {
            return harness.bridge.approvals().size() == approvals && harness.bridge.questions().size() == questions;
        });
        settle();
        return reached;
    }

    // Asks whether the footer is visible relative to the view, so the answer depends on the
    // footer's own state and not on whether the window is on screen.
    static bool footerShown(AgentsView& view) { return view.footer()->isVisibleTo(&view); }
    // The tab rebuilds on a later turn of the event loop.
    static void settle() { TestSupport::drainEvents(); }

    NotchFixture notch;
    // Must stay below notch: members are initialized in the order of declaration, and this one
    // takes the controller out of it.
    AgentsTabNotch notchLink {*notch.controller};
    AgentsHarness harness;
    int setupPressed = 0;
    // Starts out as an environment in which nothing has been detected yet, which is different from
    // a detection that found no agent.
    DevEnvironment environment;
    TestSupport::FakeWorkspace workspace;
    QStringList focused;
    // This flag and the next are written by the focus callback and describe the moment of the last
    // focus request. Both start false, so a test expecting true also proves that the callback ran.
    bool acknowledgedWhenFocused = false;
    bool expandedWhenFocused = false;
};

} // namespace

// The order that the rows pin down is approval, question, screenshots, composer, page, and then
// the list, or setup or the empty state when there are no sessions. The footer stays under an
// approval only while no question or screenshot waits behind it, and it is hidden whenever a
// detail id is set without an approval on top, even if that id leads to no page.
TEST(AgentsViewRules, MainViewAndFooterFollowPrecedence)
{
    using In = AgentsView::Inputs;
    const struct
    {
        In in;
        Main main;
        bool footer;
    } cases[] = {
        // approvals, questions, shots, composing, sessions, setup, detail, listed, ending
        {In {2, 1, 0, false, true, false, false, false, false}, Main::approval, false},
        {In {2, 0, 0, false, true, false, true, true, false}, Main::approval, true},
        {In {1, 0, 1, false, true, false, false, false, false}, Main::approval, false},
        {In {0, 2, 0, false, true, false, false, false, false}, Main::question, false},
        {In {0, 1, 2, false, true, false, false, false, false}, Main::question, false},
        {In {0, 0, 2, true, true, false, true, true, false}, Main::screenshots, false},
        {In {0, 0, 1, false, false, false, false, false, false}, Main::screenshots, false},
        {In {0, 0, 0, true, true, false, true, true, false}, Main::composer, false},
        {In {0, 0, 0, false, false, true, false, false, false}, Main::setup, true},
        {In {0, 0, 0, false, false, false, false, false, false}, Main::empty, true},
        {In {0, 0, 0, false, false, false, true, false, false}, Main::empty, false},
        {In {0, 0, 0, false, true, false, true, true, false}, Main::page, false},
        {In {0, 0, 0, false, true, false, true, false, false}, Main::list, false},
        {In {0, 0, 0, false, true, false, false, false, false}, Main::list, true},
        // A page ending its session stays, listed or not, and whatever the list would show.
        {In {0, 0, 0, false, false, true, true, false, true}, Main::page, false},
        {In {1, 0, 0, false, true, false, true, false, true}, Main::approval, true},
    };
    // Failures print the row's position counted from 0. "case 14", for example, is the first row
    // with ending set, where the page stays although there are no sessions and setup is needed.
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(AgentsView::main(c.in), c.main) << "case " << i;
        EXPECT_EQ(AgentsView::footerVisible(c.in), c.footer) << "case " << i;
        ++i;
    }
}

TEST(AgentsViewRules, SetupOnlyAfterADetectionWithoutUsableAgents)
{
    // An untouched environment means that detection has not finished. Asking for setup here would
    // flash the prompt at users who do have an agent installed.
    EXPECT_FALSE(AgentsView::setupNeeded(DevEnvironment {}));
    EXPECT_TRUE(AgentsView::setupNeeded(detected(false)));
    EXPECT_FALSE(AgentsView::setupNeeded(detected(true)));
    // A supported tool with an empty path is not found either.
    DevEnvironment blank = detected(true);
    // Entry 0 is claude. The assignment leaves the optional holding a string, so testing only
    // whether a path is present would wrongly count the tool as found.
    blank.agents[0].path = QString();
    EXPECT_TRUE(AgentsView::setupNeeded(blank));
    // Anything detected at all (here only terminals) counts as a finished detection.
    DevEnvironment terminalsOnly;
    // Both agent lists and gh are left untouched here, so the terminals alone have to mark the
    // detection as done.
    terminalsOnly.terminals = {QStringLiteral("Terminal")};
    EXPECT_TRUE(AgentsView::setupNeeded(terminalsOnly));
}

// The first argument says whether the user has already chosen. One Claude session among others is
// enough for the offer, Codex sessions alone are not, and a choice made earlier silences it in any
// case.
TEST(AgentsViewRules, BriefsOfferNeedsAClaudeSessionAndNoChoice)
{
    const auto claude = AgentsTabTest::session(QStringLiteral("a"));
    const auto codex = AgentsTabTest::session(QStringLiteral("b"), AgentSession::Tool::codex);
    EXPECT_TRUE(AgentsView::offersBriefs(false, {codex, claude}));
    EXPECT_FALSE(AgentsView::offersBriefs(false, {codex}));
    EXPECT_FALSE(AgentsView::offersBriefs(false, {}));
    EXPECT_FALSE(AgentsView::offersBriefs(true, {claude}));
}

TEST_F(AgentsViewTest, PromptsQueueAheadOfEverythingAndCountWhatWaits)
{
    harness.scan({AgentsTabTest::session(QStringLiteral("one"))});
    auto view = makeView();
    auto first = approvalCall(QStringLiteral("one"), QStringLiteral("npm test"));
    // Each call is awaited before the next one starts. The hooks are separate processes, so
    // without this wait their order of arrival, and with it the card shown first, would be a
    // matter of chance.
    ASSERT_TRUE(pending(1, 0));
    auto second = approvalCall(QStringLiteral("two"), QStringLiteral("make"));
    ASSERT_TRUE(pending(2, 0));
    auto question = questionCall(QStringLiteral("three"), QStringLiteral("Ship it?"));
    ASSERT_TRUE(pending(2, 1));

    // Two approvals and a question: the first approval, two more waiting, no footer.
    ASSERT_EQ(view->shown(), Main::approval);
    auto* card = qobject_cast<ApprovalCard*>(view->mainView());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->shown().subject, QStringLiteral("npm test"));
    // The count covers every prompt except the one shown, across both kinds: two approvals and one
    // question make three, less one gives "+2 more".
    EXPECT_EQ(card->shown().queued, QStringLiteral("+2 more"));
    EXPECT_FALSE(footerShown(*view));
    snapshot(view.get(), QStringLiteral("tab-approval"), QSize(560, 260));

    // The question goes back to the terminal: one more approval waits, the footer
    // returns, and the card under the pointer is the same one, its count updated.
    harness.bridge.answer(harness.bridge.questions().first(), std::nullopt, false);
    ASSERT_TRUE(question->waitFinished());
    ASSERT_TRUE(pending(2, 0));
    EXPECT_EQ(qobject_cast<ApprovalCard*>(view->mainView()), card);
    EXPECT_EQ(card->shown().queued, QStringLiteral("+1 more"));
    EXPECT_TRUE(showsText(card, QStringLiteral("+1 more")));
    EXPECT_TRUE(footerShown(*view));

    // The card's decision reaches the hook of the approval it shows.
    QTest::mouseClick(card->button(QStringLiteral("Allow")), Qt::LeftButton);
    ASSERT_TRUE(first->waitFinished());
    EXPECT_TRUE(first->output().contains("allow"));
    ASSERT_TRUE(pending(1, 0));
    card = qobject_cast<ApprovalCard*>(view->mainView());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->shown().subject, QStringLiteral("make"));
    // With one approval left nothing else waits, and the count is absent altogether; there is no
    // "+0 more".
    EXPECT_EQ(card->shown().queued, std::nullopt);
    QTest::mouseClick(card->button(QStringLiteral("Deny")), Qt::LeftButton);
    ASSERT_TRUE(second->waitFinished());
    ASSERT_TRUE(pending(0, 0));
    // Session "one" is still in the registry, so the tab falls back to the list and not to the
    // empty state.
    EXPECT_EQ(view->shown(), Main::list);
    EXPECT_TRUE(footerShown(*view));
}

TEST_F(AgentsViewTest, QuestionCardKeepsItsPicksWhileMoreQuestionsArrive)
{
    harness.scan({AgentsTabTest::session(QStringLiteral("one"))});
    auto view = makeView();
    auto first = questionCall(QStringLiteral("one"), QStringLiteral("Ship it?"));
    ASSERT_TRUE(pending(0, 1));
    ASSERT_EQ(view->shown(), Main::question);
    auto* card = qobject_cast<QuestionCard*>(view->mainView());
    ASSERT_TRUE(card);
    // Choosing an option only records the pick. Nothing reaches the hook until clickPrimary(), so
    // the question stays pending while the second one arrives.
    card->clickOption(QStringLiteral("No"));
    EXPECT_FALSE(footerShown(*view));

    auto second = questionCall(QStringLiteral("two"), QStringLiteral("Rebase?"));
    ASSERT_TRUE(pending(0, 2));
    // The same card, its pick kept, now counting one more.
    EXPECT_EQ(view->mainView(), card);
    // Picks are keyed by the position of the question within the call; this call carries a single
    // question, hence key 0.
    EXPECT_TRUE(card->state().picked.value(0).contains(QStringLiteral("No")));
    EXPECT_TRUE(showsText(card, QStringLiteral("+1 more")));
    EXPECT_FALSE(footerShown(*view));
    snapshot(view.get(), QStringLiteral("tab-question"), QSize(560, 260));

    // Answering sends the pick; the next question gets a fresh card.
    card->clickPrimary();
    ASSERT_TRUE(first->waitFinished());
    EXPECT_TRUE(first->output().contains("No"));
    ASSERT_TRUE(pending(0, 1));
    auto* next = qobject_cast<QuestionCard*>(view->mainView());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->question().items.first().question, QStringLiteral("Rebase?"));
    EXPECT_TRUE(next->state().picked.isEmpty());
    // Hands the second question back to the terminal so that its hook finishes before the test
    // ends.
    next->clickTerminal();
    ASSERT_TRUE(second->waitFinished());
}

// An open page is controller state, the detail session id, and not something the view remembers by
// itself. An approval covers the page without touching that id, so the page can return once the
// prompt is gone.
TEST_F(AgentsViewTest, ApprovalPreemptsAnOpenPageThatThenComesBack)
{
    auto s = AgentsTabTest::session(QStringLiteral("one"), AgentSession::Tool::claude, AgentSession::Status::working);
    s.summary = QStringLiteral("Running the tests");
    harness.scan({s});
    auto view = makeView();
    // The controller takes the id at once, but the view follows on a later turn of the event loop,
    // so settle() has to come before looking at it.
    c().setDetailSessionID(s.id);
    settle();
    ASSERT_EQ(view->shown(), Main::page);
    auto* page = qobject_cast<SessionDetailView*>(view->mainView());
    ASSERT_TRUE(page);
    EXPECT_FALSE(footerShown(*view));
    snapshot(view.get(), QStringLiteral("tab-page"), QSize(560, 260));

    // A newer state of the same session updates the page in place, keeping what is typed.
    page->replyField()->setText(QStringLiteral("half a reply"));
    s.summary = QStringLiteral("Writing the fix");
    harness.scan({s});
    settle();
    // Comparing pointers matters here: a rebuilt page could show the same summary and still have
    // lost the reply being typed.
    EXPECT_EQ(view->mainView(), page);
    EXPECT_EQ(page->session().summary, QStringLiteral("Writing the fix"));
    EXPECT_EQ(page->replyField()->text(), QStringLiteral("half a reply"));

    auto hook = approvalCall(QStringLiteral("one"), QStringLiteral("rm -rf build"));
    ASSERT_TRUE(pending(1, 0));
    EXPECT_EQ(view->shown(), Main::approval);
    EXPECT_TRUE(footerShown(*view)); // it stays under an approval card
    // The id survives the interruption. Were it cleared here, the tab would end up on the list
    // once the approval is answered.
    EXPECT_EQ(c().detailSessionID(), s.id);

    QTest::mouseClick(
        qobject_cast<ApprovalCard*>(view->mainView())->button(QStringLiteral("Ask in Terminal")), Qt::LeftButton);
    ASSERT_TRUE(hook->waitFinished());
    ASSERT_TRUE(pending(0, 0));
    EXPECT_EQ(view->shown(), Main::page);
    // The page that comes back may be another widget than the one before the approval, so it is
    // fetched again and compared by session id, and the earlier pointer is no longer used.
    ASSERT_TRUE(qobject_cast<SessionDetailView*>(view->mainView()));
    EXPECT_EQ(qobject_cast<SessionDetailView*>(view->mainView())->session().id, s.id);
    EXPECT_FALSE(footerShown(*view));

    // Back: the list and its footer.
    auto* back = view->mainView()->findChild<PlainButton*>(QStringLiteral("back"));
    ASSERT_TRUE(back);
    back->click();
    settle();
    EXPECT_EQ(c().detailSessionID(), std::nullopt);
    EXPECT_EQ(view->shown(), Main::list);
    EXPECT_TRUE(footerShown(*view));
}

TEST_F(AgentsViewTest, EmptyStateOrSetupPromptBeforeAndAfterDetection)
{
    auto view = makeView();

    // Before any detection: the empty state, with the footer.
    EXPECT_EQ(view->shown(), Main::empty);
    EXPECT_TRUE(showsText(view.get(), QStringLiteral("No Claude Code or Codex sessions running")));
    EXPECT_TRUE(footerShown(*view));
    snapshot(view.get(), QStringLiteral("tab-empty"), QSize(560, 200));

    // Detection is read at the next rebuild, not observed.
    environment = detected(false);
    // Still the empty state, because assigning the environment notifies nobody; only refresh()
    // below makes the view read it.
    EXPECT_EQ(view->shown(), Main::empty);
    view->refresh();
    ASSERT_EQ(view->shown(), Main::setup);
    EXPECT_TRUE(showsText(view.get(), QStringLiteral("No Claude Code or Codex found")));
    EXPECT_TRUE(showsText(view.get(), QStringLiteral("Install one to follow and launch agents from the notch.")));
    EXPECT_TRUE(showsText(view.get(), QStringLiteral("Set up agents")));
    snapshot(view.get(), QStringLiteral("tab-setup"), QSize(560, 200));
    // The click ends in the openSetup callback, which does nothing but count, so exactly one press
    // must have come through.
    qobject_cast<SetupPrompt*>(view->mainView())->button()->click();
    EXPECT_EQ(setupPressed, 1);

    environment = detected(true);
    view->refresh();
    EXPECT_EQ(view->shown(), Main::empty);
    EXPECT_TRUE(footerShown(*view));

    // A session appears: the list, whatever was detected.
    environment = detected(false);
    harness.scan({AgentsTabTest::session(QStringLiteral("one"))});
    settle();
    EXPECT_EQ(view->shown(), Main::list);
    EXPECT_EQ(view->rows().size(), 1);
}

TEST_F(AgentsViewTest, ComposerOpensFromTheFooterAndClosesBack)
{
    auto view = makeView();
    ASSERT_EQ(view->shown(), Main::empty);
    // The button does not swap the view directly. It sets the composing state on the controller,
    // and the tab shows the composer at its next rebuild.
    view->footer()->newAgentButton()->click();
    settle();
    EXPECT_TRUE(c().isComposingAgent());
    ASSERT_EQ(view->shown(), Main::composer);
    auto* composer = qobject_cast<NewAgentView*>(view->mainView());
    ASSERT_TRUE(composer);
    EXPECT_FALSE(footerShown(*view));

    // Other changes leave the open composer alone.
    harness.scan({AgentsTabTest::session(QStringLiteral("one"))});
    settle();
    // The new session would switch the tab from empty to list if nobody were composing. Here it
    // must not even replace the composer widget, or a half-written prompt would be lost.
    EXPECT_EQ(view->mainView(), composer);

    // The composer's own close ends composing.
    QTest::keyClick(composer, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(c().isComposingAgent());
    // The session scanned while the composer was open shows up now, so closing leads to the list
    // although the tab was empty when the composer opened.
    EXPECT_EQ(view->shown(), Main::list);
    EXPECT_TRUE(footerShown(*view));
    harness.scan({});
    settle();
    EXPECT_EQ(view->shown(), Main::empty);
}

TEST_F(AgentsViewTest, UnknownPageShowsTheListWithoutFooter)
{
    harness.scan({AgentsTabTest::session(QStringLiteral("one"))});
    auto view = makeView();
    // Ids consist of the tool, a colon and the session's own id. This one has the right form but
    // matches no scanned session.
    c().setDetailSessionID(QStringLiteral("claude:gone"));
    settle();
    EXPECT_EQ(view->shown(), Main::list);
    EXPECT_EQ(view->rows().size(), 1);
    // The footer follows the detail id and not what is on screen: it stays hidden while an id is
    // set, even though the list is showing, and returns once the id is cleared below.
    EXPECT_FALSE(footerShown(*view));
    c().setDetailSessionID(std::nullopt);
    settle();
    EXPECT_TRUE(footerShown(*view));
}

TEST_F(AgentsViewTest, AChangedSessionKeepsItsRowAndItsOpenMenu)
{
    auto working
        = AgentsTabTest::session(QStringLiteral("x1"), AgentSession::Tool::codex, AgentSession::Status::working);
    working.summary = QStringLiteral("Reading the code");
    harness.scan({working});
    auto view = makeView();
    ASSERT_EQ(view->rows().size(), 1);
    AgentRow* row = view->rows().first();
    QMenu* menu = RightClickMenu::open(row, row->mapToGlobal(QPoint(5, 5)));
    ASSERT_TRUE(menu);
    // Becomes null if the menu is destroyed during the update. The raw pointer would then dangle,
    // so this one is asserted before the menu is used again.
    const QPointer<QMenu> open(menu);

    // A working thread changes at every scan.
    auto moved = working;
    moved.summary = QStringLiteral("Running the tests");
    moved.updated = working.updated.addSecs(2);
    harness.scan({moved});
    settle();
    ASSERT_EQ(view->rows().size(), 1);
    // The row has to be the same widget, since the open menu was raised from it; replacing the row
    // at each scan would pull the menu from under the pointer.
    EXPECT_EQ(view->rows().first(), row);
    EXPECT_EQ(row->session(), moved);
    EXPECT_TRUE(showsText(row, QStringLiteral("Running the tests")));
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->isVisible());
    // The menu acts on the session as it is now.
    entry(menu, QStringLiteral("Open"))->trigger();
    EXPECT_EQ(c().detailSessionID(), moved.id);
    menu->close();
}

TEST_F(AgentsViewTest, RowMenusPerTool)
{
    const auto claude = AgentsTabTest::session(QStringLiteral("c1"));
    const auto codex = AgentsTabTest::session(QStringLiteral("x1"), AgentSession::Tool::codex);
    harness.scan({claude, codex});
    auto view = makeView();
    ASSERT_EQ(view->rows().size(), 2);
    snapshot(view.get(), QStringLiteral("tab-list"), QSize(560, 260));

    QMap<QString, QStringList> menus;
    for (AgentRow* row : view->rows()) {
        QMenu* menu = RightClickMenu::open(row, row->mapToGlobal(QPoint(5, 5)));
        ASSERT_TRUE(menu);
        // Collected by session id, so the expectations below do not depend on the order in which
        // the list places the two rows.
        menus.insert(row->session().id, TestSupport::menuShape(menu));
        menu->close();
    }
    EXPECT_EQ(menus.value(claude.id),
        (QStringList {QStringLiteral("Open"), QStringLiteral("Go to Terminal"), QStringLiteral("---"),
            QStringLiteral("End Session\u2026")}));
    EXPECT_EQ(menus.value(codex.id),
        (QStringList {QStringLiteral("Open"), QStringLiteral("Open in Codex"), QStringLiteral("---"),
            QStringLiteral("Hide Thread\u2026")}));

    // "Open" opens the page without the end confirmation.
    AgentRow* codexRow = view->rows()[0]->session().id == codex.id ? view->rows()[0] : view->rows()[1];
    QMenu* menu = RightClickMenu::open(codexRow, codexRow->mapToGlobal(QPoint(5, 5)));
    entry(menu, QStringLiteral("Open"))->trigger();
    settle();
    ASSERT_EQ(view->shown(), Main::page);
    EXPECT_FALSE(qobject_cast<SessionDetailView*>(view->mainView())->isConfirmingEnd());
    EXPECT_FALSE(c().confirmEndOnOpen());
    c().setDetailSessionID(std::nullopt);
    settle();

    // "Hide Thread…" opens the page with its confirmation showing, and ends nothing.
    ASSERT_EQ(view->shown(), Main::list);
    // Looked up again because the page has taken the place of the list in between, and the earlier
    // row may no longer exist.
    codexRow = view->rows()[0]->session().id == codex.id ? view->rows()[0] : view->rows()[1];
    menu = RightClickMenu::open(codexRow, codexRow->mapToGlobal(QPoint(5, 5)));
    entry(menu, QStringLiteral("Hide Thread\u2026"))->trigger();
    settle();
    // The menu entry sets this flag together with the detail id, and the flag is what makes the
    // page open with its confirmation showing. Both sessions are still registered, as nothing ends
    // before the confirmation is accepted.
    EXPECT_TRUE(c().confirmEndOnOpen());
    ASSERT_EQ(view->shown(), Main::page);
    auto* page = qobject_cast<SessionDetailView*>(view->mainView());
    EXPECT_EQ(page->session().id, codex.id);
    EXPECT_TRUE(page->isConfirmingEnd());
    EXPECT_EQ(harness.agents->sessions().size(), 2);
    snapshot(view.get(), QStringLiteral("tab-page-confirm"), QSize(560, 260));

    // Back clears both flags.
    page->findChild<PlainButton*>(QStringLiteral("back"))->click();
    settle();
    EXPECT_EQ(c().detailSessionID(), std::nullopt);
    EXPECT_FALSE(c().confirmEndOnOpen());

    // "Go to Terminal" is the open action.
    AgentRow* claudeRow = view->rows()[0]->session().id == claude.id ? view->rows()[0] : view->rows()[1];
    menu = RightClickMenu::open(claudeRow, claudeRow->mapToGlobal(QPoint(5, 5)));
    entry(menu, QStringLiteral("Go to Terminal"))->trigger();
    // The focus callback has already run when trigger() returns, so no settle() is needed. The
    // detail id stays empty, which shows that no page was opened on the way.
    EXPECT_EQ(focused, QStringList {claude.id});
    EXPECT_EQ(c().detailSessionID(), std::nullopt);
}

TEST_F(AgentsViewTest, ControlClickOpensTheTerminalInsteadOfThePage)
{
    const auto s
        = AgentsTabTest::session(QStringLiteral("one"), AgentSession::Tool::claude, AgentSession::Status::idle);
    harness.scan({s});
    // The notch has to be running and expanded first; otherwise the check that it is closed after
    // the click would hold without proving anything.
    c().start();
    c().toggleFromKeyboard();
    ASSERT_TRUE(c().isExpanded());
    auto view = makeView();
    ASSERT_EQ(view->rows().size(), 1);

    QTest::mouseClick(view->rows().first(), Qt::LeftButton, Qt::ControlModifier, QPoint(20, 10));
    settle();
    EXPECT_EQ(focused, QStringList {s.id});
    // In order: acknowledged before the terminal is brought forward, the notch closed after.
    EXPECT_TRUE(acknowledgedWhenFocused);
    // True here and false on the next line means that the collapse came after the focus request.
    EXPECT_TRUE(expandedWhenFocused);
    EXPECT_FALSE(c().isExpanded());
    EXPECT_EQ(c().detailSessionID(), std::nullopt);
    EXPECT_EQ(view->shown(), Main::list);

    // A plain click opens the page instead.
    TestSupport::drainEvents();
    QTest::mouseClick(view->rows().first(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    settle();
    // Still the single request from the Control-click: the plain click went to the page and left
    // the terminal alone.
    EXPECT_EQ(focused.size(), 1);
    EXPECT_EQ(c().detailSessionID(), s.id);
    EXPECT_EQ(view->shown(), Main::page);
    // Ends what start() began, before the view and the fixture are torn down.
    c().stop();
}

TEST_F(AgentsViewTest, BriefsOfferFollowsToolsAndTheStoredChoice)
{
    const auto claude = AgentsTabTest::session(QStringLiteral("c1"));
    const auto codex = AgentsTabTest::session(QStringLiteral("x1"), AgentSession::Tool::codex);
    harness.scan({codex});
    auto view = makeView();
    EXPECT_EQ(view->briefsOffer(), nullptr);

    harness.scan({codex, claude});
    settle();
    ASSERT_TRUE(view->briefsOffer());
    EXPECT_TRUE(view->briefsOffer()->isVisibleTo(view.get()));
    snapshot(view.get(), QStringLiteral("tab-list-offer"), QSize(560, 300));
    Settings& settings = *harness.settings;
    // Attached before the click, so that it can show that accepting the offer announces the
    // setting once and not twice.
    QSignalSpy answers(&settings, &Settings::aiBriefsChanged);
    // Remembered to show that the offer comes and goes around the rows without rebuilding them.
    AgentRow* row = view->rows().first();
    view->briefsOffer()->turnOnButton()->click();
    settle();
    EXPECT_EQ(answers.count(), 1);
    EXPECT_TRUE(settings.aiBriefs());
    EXPECT_TRUE(settings.aiBriefsChosen());

    // The choice is made: the offer goes at once, the rows stay.
    EXPECT_EQ(view->briefsOffer(), nullptr);
    EXPECT_EQ(view->rows().first(), row);

    // Also when it is made elsewhere (the settings window).
    settings.setAiBriefsChosen(false);
    settle();
    ASSERT_TRUE(view->briefsOffer());
    // Turning briefs off is a choice as well, so the offer disappears just as it did when they
    // were turned on.
    settings.setAiBriefs(false);
    settle();
    EXPECT_EQ(view->briefsOffer(), nullptr);
    EXPECT_EQ(view->rows().first(), row);
}

TEST_F(AgentsViewTest, EndingFromThePage)
{
    auto thread = AgentsTabTest::session(QStringLiteral("x1"), AgentSession::Tool::codex);
    auto claude = AgentsTabTest::session(QStringLiteral("c1"));
    claude.pid = 2147483000; // no such process
    harness.scan({thread, claude});
    auto view = makeView();

    // Hiding a thread: the thread leaves, the page goes back to the list with its footer.
    c().setConfirmEndOnOpen(true);
    c().setDetailSessionID(thread.id);
    settle();
    auto* page = qobject_cast<SessionDetailView*>(view->mainView());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isConfirmingEnd());
    page->confirmEnd();
    settle();
    EXPECT_EQ(c().detailSessionID(), std::nullopt);
    EXPECT_FALSE(c().confirmEndOnOpen());
    EXPECT_EQ(view->shown(), Main::list);
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows().first()->session().id, claude.id);
    // A hidden thread is remembered in the stored defaults under its full id, and the registry
    // leaves it out of the list from then on.
    EXPECT_TRUE(harness.defaults->dictionary(QStringLiteral("hiddenSessions")).contains(thread.id));
    EXPECT_TRUE(footerShown(*view));

    // A Claude Code session that has already gone: the page stays and says so.
    c().setDetailSessionID(claude.id);
    settle();
    page = qobject_cast<SessionDetailView*>(view->mainView());
    ASSERT_TRUE(page);
    page->showEndConfirmation();
    page->confirmEnd();
    // Ending a Claude Code session finishes later, unlike hiding a thread, which only needed
    // settle(). The page reports isEnding() until the outcome is known.
    ASSERT_TRUE(waitUntil([&] { return !page->isEnding(); }));
    EXPECT_EQ(view->mainView(), page);
    EXPECT_EQ(page->endError(), QStringLiteral("The session has already ended."));
    EXPECT_EQ(c().detailSessionID(), claude.id);
    // Two sessions were scanned and the thread was hidden, which leaves one. The failed ending
    // does not remove it.
    EXPECT_EQ(harness.agents->sessions().size(), 1);
    snapshot(view.get(), QStringLiteral("tab-page-end-failed"), QSize(560, 260));
}

TEST_F(AgentsViewTest, EditingReachesTheController)
{
    auto view = makeView();
    auto hook = questionCall(QStringLiteral("one"), QStringLiteral("Name?"));
    ASSERT_TRUE(pending(0, 1));
    auto* card = qobject_cast<QuestionCard*>(view->mainView());
    ASSERT_TRUE(card);
    // The card focuses its field by itself once it exists.
    QApplication::setActiveWindow(view.get());
    card->clickOther();
    // Focus arrives some time after the click, so the state is polled and not read at once.
    ASSERT_TRUE(waitUntil([&] { return c().isEditing(); }));
    TestSupport::drainEvents();

    // The card leaves with its question: editing stops.
    card->clickTerminal();
    ASSERT_TRUE(hook->waitFinished());
    ASSERT_TRUE(pending(0, 0));
    // Checked right away and again after the event queue is drained, so that a focus event still
    // under way cannot quietly switch editing back on.
    EXPECT_FALSE(c().isEditing());
    TestSupport::drainEvents();
    EXPECT_FALSE(c().isEditing());
}

// Thousands of sessions at once: the list makes rows only for what is near
// its visible part, and a list in another order shows its new first session on top.
TEST_F(AgentsViewTest, ThousandsOfSessionsMakeAScreenfulOfRows)
{
    // One day back, so that adding up to 2999 seconds, about 50 minutes, still gives start times
    // in the past.
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-86400);
    // Builds the same 3000 ids with their start times running either way. With -1, s0 starts at
    // the base and each later one a second earlier, so s0 is the newest; with 1, s2999 is the
    // newest.
    const auto sessions = [&](int direction) {
        QList<AgentSession> many;
        for (int i = 0; i < 3000; ++i) {
            auto s = AgentsTabTest::session(QStringLiteral("s%1").arg(i));
            s.started = base.addSecs(direction * i); // the newest start is listed first
            many.append(s);
        }
        return many;
    };
    harness.scan(sessions(-1));
    auto view = makeView();
    ASSERT_EQ(view->shown(), Main::list);
    ASSERT_FALSE(view->rows().isEmpty());
    // The bound is loose on purpose of layout differences: it only has to tell a screenful of rows
    // from one row for each of the 3000 sessions.
    EXPECT_LT(view->rows().size(), 100);
    EXPECT_EQ(view->rows().first()->session().id, QStringLiteral("claude:s0"));

    // Only the order changes here, since the ids stay the same. The rows already made show the old
    // beginning of the list, so the view must notice the new order and not just new or missing
    // sessions.
    harness.scan(sessions(1));
    settle();
    ASSERT_FALSE(view->rows().isEmpty());
    EXPECT_LT(view->rows().size(), 100);
    EXPECT_EQ(view->rows().first()->session().id, QStringLiteral("claude:s2999"));
}
