// Decisions made in the cards travel the real hook road: a curl hook command
// waits on the loopback server, and receives the reply of the button pressed.
#include "agents_tab/AgentsFooter.h"

#include "agents/AgentBridge.h"
#include "agents/ClaudeHooks.h"
#include "agents_tab/ApprovalCard.h"
#include "agents_tab/CapsuleButton.h"
#include "agents_tab/QuestionCard.h"
#include "platform/Clock.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "ui/PlainButton.h"

#include "AgentsTabSupport.h"
#include "HookTestUtil.h"
#include "HugeTexts.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

using HookTest::HookCall;
using TestSupport::waitUntil;

namespace {

// A test writes its profile folders first, builds a bridge, starts a hook call or a footer on it,
// and then waits for the bridge's state to change before it looks at the widgets. The bridge is
// declared last and so destroyed first, while the stores, the clock, the folders and the list its
// callback writes into are still there.
class HookRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The profiles go before the bridge is built, since the test home is shared: a .claude
        // folder left by another test would otherwise be there when this bridge starts.
        HookTest::removeProfiles();
        bridge = newBridge();
    }

    // Each bridge listens in a folder of its own.
    std::unique_ptr<AgentBridge> newBridge()
    {
        // In "bridge = newBridge()" the new bridge is built while the old one still lives, so for
        // a moment there are two. Adding a folder here, and keeping the earlier ones in the list,
        // gives them separate paths and leaves the old bridge's folder in place until that bridge
        // is gone.
        folders.push_back(std::make_unique<HookTest::HookFolder>());
        return std::make_unique<AgentBridge>(folders.back()->path(), store, defaults, clock,
            AgentBridge::Services {
                // The pid callback captures the fixture and appends to its list, so a bridge must
                // not outlive the fixture. The home is the test home, which is where the footer
                // tests below put their profile folders.
                [] { return true; }, [this](qint32 pid) { focused << pid; }, TestSupport::homeDir()});
    }

    // Builds the hook command from the current bridge's endpoint, so a call made after the bridge
    // is replaced goes to the new one. The body is passed as compact JSON. The caller keeps the
    // returned object until waitFinished(), because the reply is read from it.
    std::unique_ptr<HookCall> call(const char* path, const QJsonObject& body)
    {
        return std::make_unique<HookCall>(ClaudeHooks::command(QString::fromLatin1(path), 60, bridge->endpoint()),
            QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    // Output that is empty or no JSON gives a null document, and object() of that is an empty
    // object. A comparison with QJsonObject {} therefore holds both for a printed {} and for no
    // output at all.
    static QJsonObject reply(HookCall& c) { return QJsonDocument::fromJson(c.output()).object(); }

    // Declared before the two stores because their initialisers build file paths from it. Members
    // are destroyed in reverse order, so the folder is also removed after both stores are gone.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<HookTest::HookFolder>> folders;
    SecureStore store {dir.filePath(QStringLiteral("secrets.json"))};
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
    FakeClock clock;
    QList<qint32> focused;
    std::unique_ptr<AgentBridge> bridge;
};

// Used on both sides of the test below: sent as permission_suggestions in the request, and
// expected unchanged as updatedPermissions in the reply to "Always Allow".
const QJsonArray kSuggestions {QJsonObject {{QStringLiteral("type"), QStringLiteral("addRules")},
    {QStringLiteral("rules"),
        QJsonArray {QJsonObject {{QStringLiteral("toolName"), QStringLiteral("Bash")},
            {QStringLiteral("ruleContent"), QStringLiteral("npm test")}}}},
    {QStringLiteral("behavior"), QStringLiteral("allow")},
    {QStringLiteral("destination"), QStringLiteral("localSettings")}}};

// Wraps a decision in the envelope of a permission reply. {"behavior":"allow"} becomes
// {"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}}.
QJsonObject permissionOutput(const QJsonObject& decision)
{
    return QJsonObject {{QStringLiteral("hookSpecificOutput"),
        QJsonObject {{QStringLiteral("hookEventName"), QStringLiteral("PermissionRequest")},
            {QStringLiteral("decision"), decision}}}};
}

} // namespace

TEST_F(HookRoad, EachApprovalButtonSendsItsReply)
{
    // The expected replies are whole objects, so an extra key fails a case as much as a missing
    // one. "Ask in Terminal" expects the empty object, which carries no decision.
    const struct
    {
        const char* button;
        QJsonObject expected;
    } cases[] = {
        {"Allow", permissionOutput(QJsonObject {{QStringLiteral("behavior"), QStringLiteral("allow")}})},
        {"Always Allow",
            permissionOutput(QJsonObject {{QStringLiteral("behavior"), QStringLiteral("allow")},
                {QStringLiteral("updatedPermissions"), kSuggestions}})},
        {"Deny",
            permissionOutput(QJsonObject {{QStringLiteral("behavior"), QStringLiteral("deny")},
                {QStringLiteral("message"), QStringLiteral("The user denied this from Quorbel.")}})},
        {"Ask in Terminal", QJsonObject {}},
    };
    for (const auto& c : cases) {
        const QJsonObject body {{QStringLiteral("session_id"), QStringLiteral("abc")},
            {QStringLiteral("cwd"), QStringLiteral("/home/me/src/app")},
            {QStringLiteral("tool_name"), QStringLiteral("Bash")},
            {QStringLiteral("tool_input"),
                QJsonObject {{QStringLiteral("command"), QStringLiteral("npm test")},
                    {QStringLiteral("description"), QStringLiteral("Run the tests")}}},
            {QStringLiteral("permission_suggestions"), kSuggestions},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}};
        auto hook = call("/claude/permission", body);
        // The request arrives through another process, so the test has to wait for it. The
        // condition is a size of exactly one, which works only because the previous pass left the
        // list empty.
        ASSERT_TRUE(waitUntil([&] { return bridge->approvals().size() == 1; })) << c.button;
        // A copy, not a reference into the bridge's list: deciding takes the entry off that list,
        // as the last check of the pass shows, while the card's callback still uses the approval.
        const AgentBridge::Approval approval = bridge->approvals().first();
        ApprovalCard card(approval, 0, [&, approval](AgentBridge::Decision d) { bridge->decide(approval, d, true); });
        AgentsTabTest::snapshot(&card, QStringLiteral("approval"), QSize(560, 0));
        EXPECT_TRUE(AgentsTabTest::showsText(&card, QStringLiteral("Claude wants to use Bash")));
        // "app" is the last part of the cwd /home/me/src/app, and the text after the dot is the
        // description from tool_input, not the command.
        EXPECT_TRUE(AgentsTabTest::showsText(&card, QStringLiteral("app \u00b7 Run the tests")));
        CapsuleButton* button = card.button(QString::fromUtf8(c.button));
        // This has to stop the test on a null button, because the next line sends a mouse click to
        // it.
        ASSERT_TRUE(button) << c.button;
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(hook->waitFinished()) << c.button;
        EXPECT_EQ(reply(*hook), c.expected) << c.button;
        EXPECT_TRUE(bridge->approvals().isEmpty());
    }
}

TEST_F(HookRoad, ApprovalCardTexts)
{
    AgentBridge::Approval a;
    a.tool = QStringLiteral("Read");
    a.cwd = QStringLiteral("/home/me/src/app");
    a.subject = QStringLiteral("/home/me/src/app/notes.txt");
    // Takes the card's texts straight from content(), with no hook and no widget. With nothing
    // else waiting the queued text is absent, rather than "+0 more".
    auto c = ApprovalCard::content(a, 0);
    EXPECT_EQ(c.location, QStringLiteral("app"));
    EXPECT_EQ(c.queued, std::nullopt);
    QStringList titles;
    for (const auto& b : c.buttons)
        titles << b.first;
    EXPECT_EQ(
        titles, (QStringList {QStringLiteral("Deny"), QStringLiteral("Ask in Terminal"), QStringLiteral("Allow")}));
    // Permission to allow for good adds a fourth button. It takes index 2, which "Allow" held in
    // the list above, so code that finds buttons by position would press another one.
    a.canAlwaysAllow = true;
    c = ApprovalCard::content(a, 3);
    EXPECT_EQ(c.queued, QStringLiteral("+3 more"));
    EXPECT_EQ(c.buttons.size(), 4);
    EXPECT_EQ(c.buttons[2].first, QStringLiteral("Always Allow"));
}

// A request whose command holds runs wider than the card (a path, a hash, an
// identifier, emoji, letters under marks) wraps inside the card, every line
// within the command's width; all of it selected and copied is the command as
// the agent sent it.
TEST_F(HookRoad, ALongRunInARequestWrapsInsideTheCardAndCopiesAsSent)
{
    for (const HugeTexts::LongRun& run : HugeTexts::longRuns()) {
        const QJsonObject body {{QStringLiteral("session_id"), QStringLiteral("abc")},
            {QStringLiteral("cwd"), QStringLiteral("/home/me/src/app")},
            {QStringLiteral("tool_name"), QStringLiteral("Bash")},
            {QStringLiteral("tool_input"),
                QJsonObject {
                    {QStringLiteral("command"), run.text}, {QStringLiteral("description"), QStringLiteral("Run it")}}},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}};
        auto hook = call("/claude/permission", body);
        ASSERT_TRUE(waitUntil([&] { return bridge->approvals().size() == 1; })) << run.name;
        const AgentBridge::Approval approval = bridge->approvals().first();
        ApprovalCard card(approval, 0, [&, approval](AgentBridge::Decision d) { bridge->decide(approval, d, true); });
        // heightForWidth() gives -1 for a widget whose height does not depend on its width. In
        // that case the size hint supplies the height, so the card is not resized to a negative
        // one.
        card.resize(560, card.heightForWidth(560) > 0 ? card.heightForWidth(560) : card.sizeHint().height());
        card.show();
        // The widths and text lines measured below are right only after the layout has run, which
        // needs the pending events handled first.
        TestSupport::drainEvents();
        AgentsTabTest::snapshot(&card, QStringLiteral("approval-long-run-") + QLatin1String(run.name), QSize(560, 0));

        auto* subject = card.findChild<QWidget*>(QStringLiteral("subject"));
        ASSERT_TRUE(subject) << run.name;
        QWidget* shown = subject->parentWidget();
        ASSERT_TRUE(shown) << run.name;
        EXPECT_LE(subject->width(), shown->width())
            << run.name << ": the command is " << subject->width() << " wide in a box " << shown->width() << " wide";
        const auto* document = subject->findChild<QTextDocument*>();
        ASSERT_TRUE(document) << run.name;
        int lines = 0;
        // Walks the text as it was laid out. The count goes on across blocks, so a failure names
        // the line's number in the whole command, and a block without a layout is passed over. The
        // half pixel allows for text widths that are fractional while widget widths are whole
        // numbers.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (int l = 0; block.layout() && l < block.layout()->lineCount(); ++l, ++lines) {
                const QTextLine line = block.layout()->lineAt(l);
                EXPECT_LE(line.x() + line.naturalTextWidth(), subject->width() + 0.5)
                    << run.name << ": line " << lines << " ends at " << line.x() + line.naturalTextWidth();
            }
        // Also guards the loop above: with no lines laid out, the width check would never run and
        // would pass for nothing. Four lines show that the run did wrap.
        EXPECT_GE(lines, 4) << run.name;

        // Emptied first, so that the text copied in an earlier pass cannot stand in for a copy
        // that failed in this one.
        QApplication::clipboard()->clear();
        QTest::keyClick(subject, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(subject, Qt::Key_C, Qt::ControlModifier);
        // Compared as bytes, so a line break or an invisible character put in to make the run wrap
        // would show up in the copy.
        EXPECT_EQ(QApplication::clipboard()->text().toUtf8(), run.text.toUtf8()) << run.name;

        // The decision under test is over, but the hook still waits. Denying lets its process end
        // and takes the approval off the list, so the next run again finds exactly one.
        QTest::mouseClick(card.button(QStringLiteral("Deny")), Qt::LeftButton);
        ASSERT_TRUE(hook->waitFinished()) << run.name;
    }
}

TEST_F(HookRoad, QuestionAnswersReachTheHook)
{
    // The first question takes one answer, the second takes several and has no header. The same
    // array is expected back in the reply's updatedInput, next to the answers.
    const QJsonArray questions {
        QJsonObject {{QStringLiteral("question"), QStringLiteral("Which database?")},
            {QStringLiteral("header"), QStringLiteral("DB")}, {QStringLiteral("multiSelect"), false},
            {QStringLiteral("options"),
                QJsonArray {QJsonObject {{QStringLiteral("label"), QStringLiteral("Postgres")}},
                    QJsonObject {{QStringLiteral("label"), QStringLiteral("SQLite")}}}}},
        QJsonObject {{QStringLiteral("question"), QStringLiteral("Which parts?")},
            {QStringLiteral("multiSelect"), true},
            {QStringLiteral("options"),
                QJsonArray {QJsonObject {{QStringLiteral("label"), QStringLiteral("A")}},
                    QJsonObject {{QStringLiteral("label"), QStringLiteral("B")}},
                    QJsonObject {{QStringLiteral("label"), QStringLiteral("C")}}}}},
    };
    const QJsonObject body {{QStringLiteral("session_id"), QStringLiteral("abc")},
        {QStringLiteral("cwd"), QStringLiteral("/home/me/src/app")},
        {QStringLiteral("tool_name"), QStringLiteral("AskUserQuestion")},
        {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("questions"), questions}}}};
    auto hook = call("/claude/question", body);
    ASSERT_TRUE(waitUntil([&] { return bridge->questions().size() == 1; }));
    const AgentBridge::Question q = bridge->questions().first();
    QuestionCard card(q, 0, [&, q](const std::optional<QuestionCard::Answers>& a) { bridge->answer(q, a, true); }, {});
    // The first press of the primary button moves on to the second question, and the second press
    // sends both answers. "C" is clicked before "A", yet the reply says "A, C, own idea": options
    // come in the order offered, then the typed text, trimmed of its blanks.
    card.clickOption(QStringLiteral("SQLite"));
    card.clickPrimary();
    card.clickOption(QStringLiteral("C"));
    card.clickOption(QStringLiteral("A"));
    card.clickOther();
    card.typeOther(QStringLiteral(" own idea "));
    card.clickPrimary();
    ASSERT_TRUE(hook->waitFinished());
    const QJsonObject expected {{QStringLiteral("hookSpecificOutput"),
        QJsonObject {{QStringLiteral("hookEventName"), QStringLiteral("PreToolUse")},
            {QStringLiteral("permissionDecision"), QStringLiteral("allow")},
            {QStringLiteral("updatedInput"),
                QJsonObject {{QStringLiteral("questions"), questions},
                    {QStringLiteral("answers"),
                        QJsonObject {{QStringLiteral("Which database?"), QStringLiteral("SQLite")},
                            {QStringLiteral("Which parts?"), QStringLiteral("A, C, own idea")}}}}}}}};
    EXPECT_EQ(reply(*hook), expected);

    // "Answer in Terminal": the empty reply.
    auto second = call("/claude/question", body);
    ASSERT_TRUE(waitUntil([&] { return bridge->questions().size() == 1; }));
    const AgentBridge::Question q2 = bridge->questions().first();
    QuestionCard card2(
        q2, 0, [&, q2](const std::optional<QuestionCard::Answers>& a) { bridge->answer(q2, a, true); }, {});
    // An option is chosen before "Answer in Terminal" is pressed, to show that a half-given answer
    // is not sent along: the reply stays empty.
    card2.clickOption(QStringLiteral("Postgres"));
    card2.clickTerminal();
    ASSERT_TRUE(second->waitFinished());
    EXPECT_EQ(reply(*second), QJsonObject {});
}

TEST_F(HookRoad, FooterConnectsClaudeAndShowsFailures)
{
    using State = AgentsFooter::HookState;
    // The first argument is the error and the second says whether the hooks are installed. An
    // error wins: with "x" and true the state is error, not connected.
    EXPECT_EQ(AgentsFooter::hookState(std::nullopt, true), State::connected);
    EXPECT_EQ(AgentsFooter::hookState(std::nullopt, false), State::disconnected);
    EXPECT_EQ(AgentsFooter::hookState(QStringLiteral("x"), true), State::error);

    const QString profile = TestSupport::homeDir() + QStringLiteral("/.claude");
    TestSupport::writeFile(profile + QStringLiteral("/settings.json"), "{}");
    // The bridge from SetUp() was built before this profile existed. The new one starts with the
    // settings file in place.
    bridge = newBridge();
    int newAgent = 0;
    bool claudeInstalled = false;
    AgentsFooter footer(
        *bridge, [&] { return claudeInstalled; }, [&] { ++newAgent; });
    footer.resize(560, 30);
    footer.show();
    // Nothing to connect until the installed-tools check finds Claude Code.
    EXPECT_FALSE(footer.connectButton()->isVisibleTo(&footer));
    // The footer asks through its callback, so changing the variable alone changes nothing on
    // screen. refresh() makes it ask again.
    claudeInstalled = true;
    footer.refresh();
    EXPECT_TRUE(footer.connectButton()->isVisibleTo(&footer));
    // What the button adds, in words that hold: command hooks, no web server.
    EXPECT_EQ(footer.connectButton()->toolTip(),
        QStringLiteral("Adds Quorbel's command hooks to each Claude Code profile's settings.json"));
    EXPECT_FALSE(footer.errorLabel()->isVisibleTo(&footer));
    AgentsTabTest::snapshot(&footer, QStringLiteral("footer-connect"), QSize(560, 30));
    footer.newAgentButton()->click();
    EXPECT_EQ(newAgent, 1);
    footer.connectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return bridge->isInstalled(); }));
    TestSupport::drainEvents();
    EXPECT_FALSE(footer.connectButton()->isVisibleTo(&footer));
    EXPECT_FALSE(footer.errorLabel()->isVisibleTo(&footer));

    // A settings file that cannot be written: the error takes the button's place.
    HookTest::removeProfiles();
    // mkpath() makes settings.json itself a folder. No file can be written over it, so the update
    // fails whatever rights the user running the test has.
    QDir().mkpath(profile + QStringLiteral("/settings.json"));
    bridge = newBridge();
    AgentsFooter failing(*bridge, [] { return true; }, {});
    failing.show();
    failing.connectButton()->click();
    // The rest of the message depends on the system, so the prefix alone is pinned below, and the
    // tooltip is compared with whatever the bridge reports.
    ASSERT_TRUE(waitUntil([&] { return bridge->error().has_value(); }));
    TestSupport::drainEvents();
    EXPECT_TRUE(failing.errorLabel()->isVisibleTo(&failing));
    EXPECT_FALSE(failing.connectButton()->isVisibleTo(&failing));
    EXPECT_TRUE(bridge->error()->startsWith(QStringLiteral("Couldn't update settings.json: ")));
    EXPECT_EQ(failing.errorLabel()->toolTip(), *bridge->error());
    AgentsTabTest::snapshot(&failing, QStringLiteral("footer-error"), QSize(560, 30));

    // The reason stays, and the way to try again is beside it: once the cause
    // is gone, one press connects and both go.
    ASSERT_TRUE(failing.retryButton()->isVisibleTo(&failing));
    EXPECT_TRUE(TestSupport::visibleTexts(&failing).contains(QStringLiteral("Try again")));
    failing.retryButton()->click();
    // The error of the first attempt is still set, so waiting for an error would return at once.
    // The end of the update is what tells that this retry has run.
    ASSERT_TRUE(waitUntil([&] { return !bridge->isUpdatingSettings(); }));
    TestSupport::drainEvents();
    EXPECT_TRUE(failing.errorLabel()->isVisibleTo(&failing)) << "a retry that fails again keeps the reason";
    EXPECT_TRUE(failing.retryButton()->isVisibleTo(&failing));
    QDir(profile + QStringLiteral("/settings.json")).removeRecursively();
    TestSupport::writeFile(profile + QStringLiteral("/settings.json"), "{}");
    failing.retryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return bridge->isInstalled(); }));
    TestSupport::drainEvents();
    EXPECT_FALSE(bridge->error().has_value());
    EXPECT_FALSE(failing.errorLabel()->isVisibleTo(&failing));
    EXPECT_FALSE(failing.retryButton()->isVisibleTo(&failing));
    EXPECT_FALSE(failing.connectButton()->isVisibleTo(&failing));
    HookTest::removeProfiles();
}

// What Connect makes of the default profile folder: one that exists counts,
// empty or not (Claude Code made it and wrote nothing yet), and gets a settings
// file with the entries and no backup of a file that never was; one that is
// missing, or is no folder, is left as it is, and the footer says why.
TEST_F(HookRoad, FooterConnectCountsTheDefaultFolderOnceItExists)
{
    const QString home = TestSupport::homeDir();
    const QString folder = home + QStringLiteral("/.claude");
    const QString settings = folder + QStringLiteral("/settings.json");
    const QString noFolder = QStringLiteral(
        "Couldn't update settings.json: Claude Code has no profile folder (~/.claude) yet. Start Claude Code once, "
        "then connect.");
    struct Case
    {
        const char* name;
        std::function<void()> make;
        bool connects;
    };
    const Case cases[] = {
        {"missing", [] {}, false},
        {"an empty folder", [&] { QDir().mkpath(folder); }, true},
        {"a folder with other files", [&] { TestSupport::writeFile(folder + QStringLiteral("/todos.json"), "[]"); },
            true},
        {"a link to an empty folder",
            [&] {
                QDir().mkpath(home + QStringLiteral("/elsewhere"));
                QFile::link(home + QStringLiteral("/elsewhere"), folder);
            },
            true},
        {"a file", [&] { TestSupport::writeFile(folder, "not a folder"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: clear the last case's folder, make this one's, then build the bridge,
        // so that it starts with the state the case describes.
        HookTest::removeProfiles();
        c.make();
        bridge = newBridge();
        AgentsFooter footer(*bridge, [] { return true; }, {});
        footer.resize(560, 44);
        footer.show();
        ASSERT_TRUE(footer.connectButton()->isVisibleTo(&footer));
        footer.connectButton()->click();
        // Some cases connect and others fail, so the wait is for the end of the update, which both
        // outcomes reach, and not for one of the results.
        ASSERT_TRUE(waitUntil([&] { return !bridge->isUpdatingSettings(); }));
        TestSupport::drainEvents();
        EXPECT_EQ(bridge->isInstalled(), c.connects);
        EXPECT_EQ(QFileInfo::exists(settings), c.connects);
        EXPECT_FALSE(QFileInfo::exists(settings + QStringLiteral(".sarnwick-backup")));
        if (c.connects) {
            EXPECT_FALSE(bridge->error().has_value()) << bridge->error().value_or(QString()).toStdString();
            // Any read or write bit for the group or for others fails the check: a file of mode
            // 0600 passes, one of mode 0644 does not because of its two read bits. Execute bits
            // are not looked at.
            const auto others
                = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
            EXPECT_FALSE(QFileInfo(settings).permissions() & others) << "readable by others";
            // For the linked folder this expects the path of the link, not that of the folder it
            // points to.
            EXPECT_EQ(ClaudeHooks::installedProfiles(home), QStringList {folder});
            EXPECT_FALSE(footer.errorLabel()->isVisibleTo(&footer));
        } else {
            EXPECT_EQ(bridge->error().value_or(QString()), noFolder);
            EXPECT_TRUE(footer.errorLabel()->isVisibleTo(&footer));
        }
    }
    HookTest::removeProfiles();
}

// Claude Code installed but never started: its folders are its own to make.
TEST_F(HookRoad, FooterConnectWithoutAProfileWritesNothingAndSaysWhy)
{
    HookTest::removeProfiles();
    const QString home = TestSupport::homeDir();
    bridge = newBridge();
    AgentsFooter footer(*bridge, [] { return true; }, {});
    footer.resize(560, 44);
    footer.show();
    ASSERT_TRUE(footer.connectButton()->isVisibleTo(&footer));
    footer.connectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return bridge->error().has_value(); }));
    TestSupport::drainEvents();
    // Connecting must not create the folder. If it did, the next attempt would find a profile that
    // Claude Code never made.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.claude")));
    EXPECT_TRUE(ClaudeHooks::configDirs(home).isEmpty());
    EXPECT_FALSE(bridge->isInstalled());
    EXPECT_EQ(*bridge->error(),
        QStringLiteral("Couldn't update settings.json: Claude Code has no profile folder (~/.claude) yet. Start "
                       "Claude Code once, then connect."));
    EXPECT_TRUE(footer.errorLabel()->isVisibleTo(&footer));
    // The reason has to be readable in the footer itself, in full, not just in a tooltip.
    EXPECT_TRUE(TestSupport::visibleTexts(&footer).contains(*bridge->error()));
    AgentsTabTest::snapshot(&footer, QStringLiteral("footer-no-profile"), QSize(560, 44));
}
