/*
 * Runs the bridge end to end: each test starts the shell command that a Claude Code hook would
 * run, feeds it a JSON body, and looks both at what the bridge then lists and at what the command
 * prints. A permission or a question is held until a test decides it, lets the fake clock expire
 * it, or has its session, its caller or the bridge go away. The other calls are answered at once.
 * The fixture owns the one bridge under test and everything it depends on, so a test plays a
 * restart by making that bridge again over the same files. Other tests write settings, session and
 * transcript files under the test home folder and check how the bridge reads or rewrites them.
 */
#include "agents/AgentBridge.h"
#include "agents/ClaudeHooks.h"
#include "platform/Clock.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"

#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace HookTest;
using TestSupport::readFile;
using TestSupport::waitUntil;
using TestSupport::writeFile;

namespace {

QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Every profile path goes through the test home folder, the same one handed to the bridge as a
// service, so the tests and the bridge look at the same files.
QString profileDir(const char* name)
{
    return TestSupport::homeDir() + QLatin1Char('/') + QLatin1String(name);
}

// Holds one bridge together with the files, clock and callbacks it works with. Calls run as
// separate commands and reach the bridge from outside the test's thread, so nothing they cause may
// be checked before one of the wait helpers, or quick(), has returned.
class BridgeTest : public ::testing::Test
{
protected:
    // Profiles have to go before the bridge is made: a bridge looks at the settings files as it
    // starts, and folders left by an earlier test would be read or repaired.
    void SetUp() override
    {
        removeProfiles();
        makeBridge();
    }

    // Tests call this again to play a restart: the store, defaults, folder and clock stay, so the
    // new bridge finds what the previous one left on disk.
    void makeBridge()
    {
        // The old bridge must be gone before the new one is built. The assignment below would
        // construct first and destroy afterwards, and two bridges on one folder cannot both
        // listen, as ServerThatCannotListenStaysVisibleAfterAConnect shows.
        m_bridge.reset();
        // The callbacks read and write the fixture's members when they are called, so a test can
        // switch m_panel between two calls without making a new bridge, and finds in m_focused
        // each process the bridge asked to bring forward, in order.
        m_bridge = std::make_unique<AgentBridge>(m_folder.path(), m_store, m_defaults, m_clock,
            AgentBridge::Services {
                [this] { return m_panel; }, [this](qint32 pid) { m_focused.append(pid); }, TestSupport::homeDir()});
        // Belongs to the object, not to the files, so it has to be set again on each new bridge.
        m_bridge->setTimingForTesting(30, 20);
        // A new bridge may still be repairing or removing hook entries. Without this wait a test
        // could write a settings file while that work reads it.
        settled();
    }

    // Waits for the settings files to be read or written off the main thread.
    void settled()
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the failure is
        // still recorded.
        ASSERT_TRUE(waitUntil([&] { return !m_bridge->isUpdatingSettings(); }));
        TestSupport::drainEvents();
    }

    // Builds the command line with the same function that makes the installed hook commands, for
    // the current bridge's endpoint. The command runs while the returned handle is kept, so a test
    // holds on to it until it has checked the reply. The long default timeout suits calls that are
    // held.
    std::unique_ptr<HookCall> call(const char* path, const QJsonObject& body, int timeout = 300)
    {
        return std::make_unique<HookCall>(
            ClaudeHooks::command(QString::fromLatin1(path), timeout, m_bridge->endpoint()), json(body));
    }

    // Runs a call that is answered at once.
    QByteArray quick(const char* path, const QJsonObject& body)
    {
        // The short timeout ends a call that is held by mistake instead of leaving the test to
        // hang on it. The check after it is an EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        auto c = call(path, body, 5);
        EXPECT_TRUE(c->waitFinished());
        // Answered on the server's thread, which then hands what the call says to
        // this one: a round trip to it, and this thread's queue, take that in.
        m_bridge->server().stats();
        TestSupport::drainEvents();
        return c->output();
    }

    // Waits for exactly n cards, so it serves for cards that go as well as for those that come:
    // waitApprovals(0) returns once the last has been dropped. The result is returned so that a
    // test can ASSERT on it before it calls first() on a list that might be empty.
    bool waitApprovals(qsizetype n)
    {
        return waitUntil([&] { return m_bridge->approvals().size() == n; });
    }
    // Questions are listed apart from approvals, so a test that holds one of each waits for both
    // lists.
    bool waitQuestions(qsizetype n)
    {
        return waitUntil([&] { return m_bridge->questions().size() == n; });
    }

    // Declared first so that it is destroyed last: the store and the defaults below keep their
    // files in this folder.
    QTemporaryDir m_dir;
    HookFolder m_folder;
    SecureStore m_store {m_dir.filePath(QStringLiteral("secrets.json"))};
    UserDefaults m_defaults {m_dir.filePath(QStringLiteral("defaults.json"))};
    FakeClock m_clock;
    // What the bridge is told when it asks whether there is a panel to show a card in. With false,
    // permissions and questions are given straight back to the terminal.
    bool m_panel = true;
    QList<qint32> m_focused;
    // Declared last so that it is destroyed first, while the store, defaults, clock, and the
    // members its callbacks use still exist.
    std::unique_ptr<AgentBridge> m_bridge;
};

// A body fragment with one rule to grant, meant for the `extra` argument of permissionBody(). The
// same rule has to come back under updatedPermissions when the user picks Always Allow.
const QJsonObject kSuggestions {{QStringLiteral("permission_suggestions"),
    QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("addRules")},
        {QStringLiteral("rules"),
            QJsonArray {QJsonObject {{QStringLiteral("toolName"), QStringLiteral("Bash")},
                {QStringLiteral("ruleContent"), QStringLiteral("ls /tmp")}}}},
        {QStringLiteral("behavior"), QStringLiteral("allow")},
        {QStringLiteral("destination"), QStringLiteral("localSettings")}}}}};

// The tool is Bash and the folder /work/project for each caller, which is why the tests expect
// those values without setting them.
QJsonObject permissionBody(const QString& session, const QJsonObject& input, const QJsonObject& extra = {})
{
    QJsonObject body {{QStringLiteral("session_id"), session}, {QStringLiteral("cwd"), QStringLiteral("/work/project")},
        {QStringLiteral("tool_name"), QStringLiteral("Bash")}, {QStringLiteral("tool_input"), input},
        {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}};
    // insert() replaces a key that is already there, so `extra` can override a default field as
    // well as add one.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    return body;
}

// Carries entries the bridge has to leave out. Of the three questions the second has no question
// text, which leaves two; of the first question's three options the middle one has no label, which
// leaves Postgres and SQLite. The last question has neither header nor options and is still kept.
const QJsonObject kQuestionInput {{QStringLiteral("questions"),
    QJsonArray {QJsonObject {{QStringLiteral("question"), QStringLiteral("Which database?")},
                    {QStringLiteral("header"), QStringLiteral("DB")}, {QStringLiteral("multiSelect"), false},
                    {QStringLiteral("options"),
                        QJsonArray {QJsonObject {{QStringLiteral("label"), QStringLiteral("Postgres")},
                                        {QStringLiteral("description"), QStringLiteral("the usual")}},
                            QJsonObject {{QStringLiteral("description"), QStringLiteral("no label: dropped")}},
                            QJsonObject {{QStringLiteral("label"), QStringLiteral("SQLite")}}}}},
        QJsonObject {{QStringLiteral("header"), QStringLiteral("no question: dropped")}},
        QJsonObject {
            {QStringLiteral("question"), QStringLiteral("Anything else?")}, {QStringLiteral("multiSelect"), true}}}}};

} // namespace

// Runs each decision through one held call and compares the reply byte for byte, since that reply
// is all Claude Code gets to see.
TEST_F(BridgeTest, PermissionIsHeldAndAnsweredWithTheDecisionsReply)
{
    // The expected replies have their keys in alphabetical order and each slash escaped, so the
    // rule "ls /tmp" reads "ls \/tmp" here. Always Allow without anything that can be granted has
    // to give the same bytes as a plain Allow, with no empty updatedPermissions; Deny ignores the
    // suggestions.
    const struct
    {
        const char* name;
        AgentBridge::Decision decision;
        // Merged into the request body, so it holds only what differs from a plain Bash
        // permission.
        QJsonObject extra;
        QByteArray reply;
    } cases[] = {
        {"allow", AgentBridge::Decision::allow, {},
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"},
        {"always allow without suggestions", AgentBridge::Decision::alwaysAllow, {},
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"},
        {"always allow with suggestions", AgentBridge::Decision::alwaysAllow, kSuggestions,
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedPermissions":[{"behavior":"allow",)"
            R"("destination":"localSettings","rules":[{"ruleContent":"ls \/tmp","toolName":"Bash"}],"type":"addRules"}]},)"
            R"("hookEventName":"PermissionRequest"}})"},
        {"always allow grants rules and folders, never a mode", AgentBridge::Decision::alwaysAllow,
            {{QStringLiteral("permission_suggestions"),
                QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("addDirectories")},
                                {QStringLiteral("directories"), QJsonArray {QStringLiteral("/w")}},
                                {QStringLiteral("destination"), QStringLiteral("session")}},
                    QJsonObject {{QStringLiteral("type"), QStringLiteral("setMode")},
                        {QStringLiteral("mode"), QStringLiteral("acceptEdits")},
                        {QStringLiteral("destination"), QStringLiteral("session")}},
                    kSuggestions.value(QStringLiteral("permission_suggestions")).toArray().first()}}},
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedPermissions":[{"destination":"session",)"
            R"("directories":["\/w"],"type":"addDirectories"},{"behavior":"allow","destination":"localSettings",)"
            R"("rules":[{"ruleContent":"ls \/tmp","toolName":"Bash"}],"type":"addRules"}]},)"
            R"("hookEventName":"PermissionRequest"}})"},
        {"always allow with only a mode suggested is an allow", AgentBridge::Decision::alwaysAllow,
            {{QStringLiteral("permission_suggestions"),
                QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("setMode")},
                    {QStringLiteral("mode"), QStringLiteral("bypassPermissions")},
                    {QStringLiteral("destination"), QStringLiteral("session")}}}}},
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"},
        {"deny", AgentBridge::Decision::deny, kSuggestions,
            R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"The user denied this from Quorbel."},)"
            R"("hookEventName":"PermissionRequest"}})"},
        {"ask in terminal", AgentBridge::Decision::terminal, {}, "{}"},
    };
    // The cases share one bridge, so each has to end with an empty list: the next waits for
    // exactly one approval and decides the first it finds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hook = call("/claude/permission",
            permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("ls /tmp")}}, c.extra));
        ASSERT_TRUE(waitApprovals(1));
        // The command is still running although the card already shows: the bridge withholds the
        // reply until there is a decision.
        EXPECT_FALSE(hook->finished());
        // One pending approval is enough for watching, even here where the body names no
        // transcript.
        EXPECT_TRUE(m_bridge->isWatchingTerminal());
        m_bridge->decide(m_bridge->approvals().first(), c.decision);
        ASSERT_TRUE(hook->waitFinished());
        EXPECT_EQ(hook->exitCode(), 0);
        EXPECT_EQ(hook->output(), c.reply);
        EXPECT_TRUE(m_bridge->approvals().isEmpty());
        EXPECT_FALSE(m_bridge->isWatchingTerminal());
    }
}

// Follows the fields of three requests into their cards: a full one, an empty one, and one whose
// only suggestion cannot be granted.
TEST_F(BridgeTest, ApprovalCarriesWhatTheCardShows)
{
    QSignalSpy arrived(m_bridge.get(), &AgentBridge::approvalArrived);
    // Starts at -1 so that a signal that never came can be told from one that came while the list
    // was still empty.
    qsizetype listedAtSignal = -1;
    // The size is taken inside the signal, because a receiver that looks up the new card at that
    // moment must already find it listed.
    QObject::connect(
        m_bridge.get(), &AgentBridge::approvalArrived, [&] { listedAtSignal = m_bridge->approvals().size(); });
    // No "command" here, so the subject has to come from file_path; the description becomes the
    // detail, and "old" shows up only in inputKey.
    const QJsonObject input {{QStringLiteral("file_path"), QStringLiteral("/src/a.cpp")},
        {QStringLiteral("description"), QStringLiteral("Edit the file")}, {QStringLiteral("old"), QStringLiteral("x")}};
    // The suggestions begin with a bare number, which is not an object and must be passed over
    // without losing the folder grant after it.
    auto hook = call("/claude/permission",
        permissionBody(QStringLiteral("s1"), input,
            {{QStringLiteral("transcript_path"), QStringLiteral("/t/s1.jsonl")},
                {QStringLiteral("permission_suggestions"),
                    QJsonArray {1,
                        QJsonObject {{QStringLiteral("type"), QStringLiteral("addDirectories")},
                            {QStringLiteral("directories"), QJsonArray {QStringLiteral("/src")}}}}}}));
    ASSERT_TRUE(waitApprovals(1));
    // A copy, because decide() takes the approval out of the bridge's list.
    const AgentBridge::Approval a = m_bridge->approvals().first();
    EXPECT_EQ(a.sessionID, QStringLiteral("s1"));
    EXPECT_EQ(a.cwd, QStringLiteral("/work/project"));
    EXPECT_EQ(a.tool, QStringLiteral("Bash"));
    EXPECT_EQ(a.subject, QStringLiteral("/src/a.cpp"));
    EXPECT_EQ(a.detail, QStringLiteral("Edit the file"));
    // Exact equality works because the fake clock stands still until a test advances it.
    EXPECT_EQ(a.received, m_clock.now());
    EXPECT_TRUE(a.canAlwaysAllow);
    EXPECT_EQ(a.transcriptPath, QStringLiteral("/t/s1.jsonl"));
    // The whole input as compact JSON with sorted keys, which gives equal inputs equal keys. The
    // transcript test depends on this kind of comparison.
    EXPECT_EQ(a.inputKey, QStringLiteral(R"({"description":"Edit the file","file_path":"\/src\/a.cpp","old":"x"})"));
    ASSERT_EQ(arrived.count(), 1);
    EXPECT_EQ(listedAtSignal, 1);
    m_bridge->decide(a, AgentBridge::Decision::allow);
    ASSERT_TRUE(hook->waitFinished());

    // A body with nothing usable still makes a card, for the tool "Tool".
    auto bare = call("/claude/permission", {});
    ASSERT_TRUE(waitApprovals(1));
    const AgentBridge::Approval b = m_bridge->approvals().first();
    EXPECT_EQ(b.tool, QStringLiteral("Tool"));
    // With no input to take a subject from, the tool's name stands in, so the card is never
    // without a title.
    EXPECT_EQ(b.subject, QStringLiteral("Tool"));
    EXPECT_EQ(b.sessionID, QStringLiteral(""));
    EXPECT_FALSE(b.canAlwaysAllow);
    // Having no path is kept apart from having one: such an approval cannot be found answered in a
    // transcript.
    EXPECT_EQ(b.transcriptPath, std::nullopt);
    EXPECT_EQ(b.inputKey, QStringLiteral("{}"));
    m_bridge->decide(b, AgentBridge::Decision::allow);
    ASSERT_TRUE(bare->waitFinished());

    // Nothing to grant but a mode change: no Always Allow.
    auto modeOnly = call("/claude/permission",
        permissionBody(QStringLiteral("s1"), input,
            {{QStringLiteral("permission_suggestions"),
                QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("setMode")},
                    {QStringLiteral("mode"), QStringLiteral("acceptEdits")}}}}}));
    ASSERT_TRUE(waitApprovals(1));
    EXPECT_FALSE(m_bridge->approvals().first().canAlwaysAllow);
}

// Whatever the bridge does not show must not hold up the agent: the reply is empty and immediate,
// no card appears, and no signal is sent.
TEST_F(BridgeTest, CallsThatAreNotShownGetTheEmptyReplyAtOnce)
{
    // The subagent question has a null agent_id: it is the key being there that marks a subagent,
    // not its value. The AskUserQuestion case arrives on the permission path, where it would
    // otherwise make a second card for what the question path already shows.
    const struct
    {
        const char* name;
        const char* path;
        QJsonObject body;
        // What m_panel is set to before the call. It is true for the cases that are turned away
        // for another reason, so that the lack of a panel cannot be what turns them away.
        bool panel;
    } cases[] = {
        {"subagent permission", "/claude/permission",
            permissionBody(QStringLiteral("s"), {}, {{QStringLiteral("agent_id"), QStringLiteral("a1")}}), true},
        {"no panel", "/claude/permission",
            permissionBody(QStringLiteral("s"), {{QStringLiteral("command"), QStringLiteral("ls")}}), false},
        {"question tool as a permission", "/claude/permission",
            {{QStringLiteral("session_id"), QStringLiteral("s")},
                {QStringLiteral("tool_name"), QStringLiteral("AskUserQuestion")},
                {QStringLiteral("tool_input"), kQuestionInput}},
            true},
        {"subagent question", "/claude/question",
            {{QStringLiteral("tool_input"), kQuestionInput}, {QStringLiteral("agent_id"), QJsonValue()}}, true},
        {"question without a panel", "/claude/question", {{QStringLiteral("tool_input"), kQuestionInput}}, false},
        {"question without usable entries", "/claude/question",
            {{QStringLiteral("tool_input"),
                QJsonObject {{QStringLiteral("questions"),
                    QJsonArray {QJsonObject {{QStringLiteral("header"), QStringLiteral("h")}}}}}}},
            true},
        {"question without questions", "/claude/question", {{QStringLiteral("tool_input"), QJsonObject {}}}, true},
    };
    // The spies start after SetUp, so signals from the bridge's own start are not counted.
    QSignalSpy approvals(m_bridge.get(), &AgentBridge::approvalsChanged);
    QSignalSpy questions(m_bridge.get(), &AgentBridge::questionsChanged);
    QSignalSpy sessionState(m_bridge.get(), &AgentBridge::sessionStateChanged);
    QSignalSpy hookState(m_bridge.get(), &AgentBridge::hookStateChanged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_panel = c.panel;
        EXPECT_EQ(quick(c.path, c.body), "{}");
    }
    EXPECT_TRUE(m_bridge->approvals().isEmpty());
    EXPECT_TRUE(m_bridge->questions().isEmpty());
    // Counts cannot be negative, so a sum of zero means that none of the four signals was sent.
    EXPECT_EQ(approvals.count() + questions.count() + sessionState.count() + hookState.count(), 0);
}

// Takes one question to an answer and another back to the terminal, and checks that arriving ends
// the session's waiting state.
TEST_F(BridgeTest, QuestionIsAnsweredOrGivenBack)
{
    QSignalSpy arrived(m_bridge.get(), &AgentBridge::questionArrived);
    // Makes s1 wait first, so that the check after the question's arrival has something to see
    // cleared: the card now shows what the session waits for.
    EXPECT_EQ(quick("/claude/notification",
                  {{QStringLiteral("session_id"), QStringLiteral("s1")},
                      {QStringLiteral("notification_type"), QStringLiteral("agent_needs_input")}}),
        "{}");
    ASSERT_TRUE(m_bridge->waiting().contains(QStringLiteral("s1")));

    auto hook = call("/claude/question",
        {{QStringLiteral("session_id"), QStringLiteral("s1")}, {QStringLiteral("cwd"), QStringLiteral("/p")},
            {QStringLiteral("tool_input"), kQuestionInput}});
    ASSERT_TRUE(waitQuestions(1));
    ASSERT_EQ(arrived.count(), 1);
    EXPECT_FALSE(m_bridge->waiting().contains(QStringLiteral("s1")));
    // Kept as a copy for the end of the test, where it is answered again long after the bridge let
    // go of it.
    const AgentBridge::Question q = m_bridge->questions().first();
    EXPECT_EQ(q.sessionID, QStringLiteral("s1"));
    EXPECT_EQ(q.cwd, QStringLiteral("/p"));
    // Three entries went in; the one without question text is gone.
    ASSERT_EQ(q.items.size(), 2);
    EXPECT_EQ(q.items[0].question, QStringLiteral("Which database?"));
    EXPECT_EQ(q.items[0].header, QStringLiteral("DB"));
    // The option without a label is dropped and the other two keep their order. SQLite has no
    // description and is still offered.
    EXPECT_EQ(q.items[0].options,
        (QList<AgentBridge::Question::Option> {{QStringLiteral("Postgres"), QStringLiteral("the usual")},
            {QStringLiteral("SQLite"), QStringLiteral("")}}));
    EXPECT_FALSE(q.items[0].multiSelect);
    EXPECT_TRUE(q.items[1].multiSelect);
    EXPECT_TRUE(q.items[1].options.isEmpty());
    EXPECT_FALSE(m_bridge->isWatchingTerminal()); // questions are never looked up in a transcript

    // Answers are keyed by the text of the question, not by its position, so the dropped entry
    // does not shift them.
    m_bridge->answer(q,
        QMap<QString, QString> {{QStringLiteral("Which database?"), QStringLiteral("SQLite")},
            {QStringLiteral("Anything else?"), QStringLiteral("no/none")}});
    ASSERT_TRUE(hook->waitFinished());
    // The reply returns the agent's own question array unchanged, including the entries left out
    // of the card: filtering affects what is shown, not what is sent back.
    const QByteArray questions
        = QJsonDocument(kQuestionInput.value(QStringLiteral("questions")).toArray()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(hook->output(),
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":)"
        R"({"answers":{"Anything else?":"no\/none","Which database?":"SQLite"},"questions":)"
            + questions + "}}}");
    EXPECT_TRUE(m_bridge->questions().isEmpty());

    // Given back to the terminal: the empty reply.
    auto back = call("/claude/question",
        {{QStringLiteral("session_id"), QStringLiteral("s2")}, {QStringLiteral("tool_input"), kQuestionInput}});
    ASSERT_TRUE(waitQuestions(1));
    m_bridge->answer(m_bridge->questions().first(), std::nullopt);
    ASSERT_TRUE(back->waitFinished());
    EXPECT_EQ(back->output(), "{}");
    // A second answer finds nothing to answer and changes nothing.
    m_bridge->answer(q, std::nullopt);
    EXPECT_TRUE(m_bridge->questions().isEmpty());
}

// Checks which notification types make a session wait and with which text. Each is answered at
// once, whether it sets a reason or not.
TEST_F(BridgeTest, NotificationsSetTheWaitingReason)
{
    // Gives the session "busy" a card before the table runs. Its permission prompt then must not
    // set a reason, since the card already tells the user.
    auto held = call("/claude/permission",
        permissionBody(QStringLiteral("busy"), {{QStringLiteral("command"), QStringLiteral("x")}}));
    ASSERT_TRUE(waitApprovals(1));
    // The standard texts stand in only when the message key is absent: an empty message is taken
    // as it is. The idle notice carries a message and still sets nothing, so it is the type that
    // decides.
    const struct
    {
        const char* name;
        QJsonObject body;
        // No value means that the session must not be listed as waiting at all.
        std::optional<QString> reason;
    } cases[] = {
        {"permission prompt with a message",
            {{QStringLiteral("session_id"), QStringLiteral("a")},
                {QStringLiteral("notification_type"), QStringLiteral("permission_prompt")},
                {QStringLiteral("message"), QStringLiteral("Claude needs you")}},
            QStringLiteral("Claude needs you")},
        {"permission prompt without a message",
            {{QStringLiteral("session_id"), QStringLiteral("b")},
                {QStringLiteral("notification_type"), QStringLiteral("permission_prompt")}},
            QStringLiteral("Needs permission")},
        {"permission prompt while its card shows",
            {{QStringLiteral("session_id"), QStringLiteral("busy")},
                {QStringLiteral("notification_type"), QStringLiteral("permission_prompt")}},
            std::nullopt},
        {"elicitation without a message",
            {{QStringLiteral("session_id"), QStringLiteral("c")},
                {QStringLiteral("notification_type"), QStringLiteral("elicitation_dialog")}},
            QStringLiteral("Waiting for your answer")},
        {"url elicitation with an empty message",
            {{QStringLiteral("session_id"), QStringLiteral("d")},
                {QStringLiteral("notification_type"), QStringLiteral("elicitation_url_dialog")},
                {QStringLiteral("message"), QStringLiteral("")}},
            QStringLiteral("")},
        {"idle notice",
            {{QStringLiteral("session_id"), QStringLiteral("e")},
                {QStringLiteral("notification_type"), QStringLiteral("idle_prompt")},
                {QStringLiteral("message"), QStringLiteral("m")}},
            std::nullopt},
        {"no type",
            {{QStringLiteral("session_id"), QStringLiteral("f")}, {QStringLiteral("message"), QStringLiteral("m")}},
            std::nullopt},
        {"type of the wrong kind",
            {{QStringLiteral("session_id"), QStringLiteral("g")}, {QStringLiteral("notification_type"), 3}},
            std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case its own time, so the comparison below shows that the entry was stamped
        // by this notification and not by an earlier one.
        m_clock.advance(1);
        EXPECT_EQ(quick("/claude/notification", c.body), "{}");
        // Each case uses its own session id, so an entry made by one case cannot satisfy or spoil
        // another.
        const QString session = c.body.value(QStringLiteral("session_id")).toString();
        if (c.reason) {
            ASSERT_TRUE(m_bridge->waiting().contains(session));
            EXPECT_EQ(m_bridge->waiting().value(session), (AgentBridge::Waiting {*c.reason, m_clock.now()}));
        } else {
            EXPECT_FALSE(m_bridge->waiting().contains(session));
        }
    }
    m_bridge->decide(m_bridge->approvals().first(), AgentBridge::Decision::allow);
    ASSERT_TRUE(held->waitFinished());
}

TEST_F(BridgeTest, APermissionPromptsReasonWaitsForItsCardToGoBackToTheTerminal)
{
    // Claude Code tells of its own permission dialog once, a few seconds in,
    // while the card shows: that reason is the session's once the card hands
    // the prompt to the terminal, and nobody's when it was answered here.
    const struct
    {
        const char* name;
        // Ends the held call in the way the case names. The expiry only moves the clock; the
        // bridge has to notice by itself that the card is too old.
        std::function<void(const AgentBridge::Approval&)> end;
        // True where the prompt goes on in the terminal, so the user still has to act there; false
        // where the card settled it.
        bool waits;
    } cases[] = {
        {"Ask in Terminal", [&](const auto& a) { m_bridge->decide(a, AgentBridge::Decision::terminal); }, true},
        {"the expiry", [&](const auto&) { m_clock.advance(AgentBridge::kExpirySeconds + 1); }, true},
        {"Allow", [&](const auto& a) { m_bridge->decide(a, AgentBridge::Decision::allow); }, false},
        {"Deny", [&](const auto& a) { m_bridge->decide(a, AgentBridge::Decision::deny); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name serves as session id, which keeps the waiting entries of the cases apart
        // in the one bridge they share.
        const QString session = QString::fromLatin1(c.name);
        auto held = call("/claude/permission",
            permissionBody(session, {{QStringLiteral("command"), QStringLiteral("rm -rf build")}}));
        ASSERT_TRUE(waitApprovals(1));
        m_clock.advance(6);
        EXPECT_EQ(quick("/claude/notification",
                      {{QStringLiteral("session_id"), session},
                          {QStringLiteral("notification_type"), QStringLiteral("permission_prompt")},
                          {QStringLiteral("message"), QStringLiteral("Claude needs your permission to use Bash")}}),
            "{}");
        EXPECT_FALSE(m_bridge->waiting().contains(session)); // the card shows it
        // Separates the notification from the handover. With Ask in Terminal the card came at 0 s,
        // the notice at 6 s and the handover at 36 s; the waiting entry below has to carry the 36
        // s, the moment the session began to wait in the terminal.
        m_clock.advance(30);
        c.end(m_bridge->approvals().first());
        // An expired card goes only when the bridge next checks ages, so even after the clock has
        // moved the test has to wait for it.
        ASSERT_TRUE(waitApprovals(0));
        ASSERT_TRUE(held->waitFinished());
        if (c.waits) {
            EXPECT_EQ(m_bridge->waiting().value(session),
                (AgentBridge::Waiting {QStringLiteral("Claude needs your permission to use Bash"), m_clock.now()}));
        } else {
            EXPECT_FALSE(m_bridge->waiting().contains(session));
        }
    }
    // Once the card is gone, a later one of the same session starts without a kept reason.
    auto again = call("/claude/permission",
        permissionBody(QStringLiteral("Allow"), {{QStringLiteral("command"), QStringLiteral("make")}}));
    ASSERT_TRUE(waitApprovals(1));
    m_bridge->decide(m_bridge->approvals().first(), AgentBridge::Decision::terminal);
    ASSERT_TRUE(again->waitFinished());
    // The first card of this session had a reason kept for it and was then allowed. If that reason
    // had survived, handing over this second card would bring it back.
    EXPECT_FALSE(m_bridge->waiting().contains(QStringLiteral("Allow")));
}

// A stop means that the agent's turn is over, so nothing of that session can still need an answer:
// its approval, question and waiting reason go, while those of other sessions stay.
TEST_F(BridgeTest, StopRecordsTheReplyAndDropsTheSessionsCalls)
{
    auto approval = call("/claude/permission",
        permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("make")}}));
    ASSERT_TRUE(waitApprovals(1));
    // The control: a second session with the same command, which the stop of s1 must not touch.
    auto other = call("/claude/permission",
        permissionBody(QStringLiteral("s2"), {{QStringLiteral("command"), QStringLiteral("make")}}));
    ASSERT_TRUE(waitApprovals(2));
    auto question = call("/claude/question",
        {{QStringLiteral("session_id"), QStringLiteral("s1")}, {QStringLiteral("tool_input"), kQuestionInput}});
    ASSERT_TRUE(waitQuestions(1));
    // An elicitation and not a permission prompt, whose reason would be held back while the card
    // of s1 shows.
    EXPECT_EQ(quick("/claude/notification",
                  {{QStringLiteral("session_id"), QStringLiteral("s1")},
                      {QStringLiteral("notification_type"), QStringLiteral("elicitation_dialog")}}),
        "{}");

    EXPECT_EQ(quick("/claude/stop",
                  {{QStringLiteral("session_id"), QStringLiteral("s1")},
                      {QStringLiteral("last_assistant_message"), QStringLiteral("Done: built it")}}),
        "{}");
    ASSERT_TRUE(approval->waitFinished());
    ASSERT_TRUE(question->waitFinished());
    // Dropped calls get the empty reply, which neither allows nor denies anything.
    EXPECT_EQ(approval->output(), "{}");
    EXPECT_EQ(question->output(), "{}");
    // The last message is stored with the time of the stop, under its session.
    EXPECT_EQ(m_bridge->lastMessages().value(QStringLiteral("s1")),
        (AgentBridge::LastMessage {QStringLiteral("Done: built it"), m_clock.now()}));
    EXPECT_FALSE(m_bridge->waiting().contains(QStringLiteral("s1")));
    ASSERT_EQ(m_bridge->approvals().size(), 1);
    EXPECT_EQ(m_bridge->approvals().first().sessionID, QStringLiteral("s2"));
    EXPECT_TRUE(m_bridge->questions().isEmpty());
    EXPECT_TRUE(m_bridge->isWatchingTerminal()); // s2's approval is still pending

    // An empty reply text leaves the last one in place.
    m_clock.advance(5);
    EXPECT_EQ(quick("/claude/stop",
                  {{QStringLiteral("session_id"), QStringLiteral("s1")},
                      {QStringLiteral("last_assistant_message"), QStringLiteral("")}}),
        "{}");
    EXPECT_EQ(m_bridge->lastMessages().value(QStringLiteral("s1")).text, QStringLiteral("Done: built it"));
    m_bridge->decide(m_bridge->approvals().first(), AgentBridge::Decision::deny);
    ASSERT_TRUE(other->waitFinished());
    EXPECT_FALSE(m_bridge->isWatchingTerminal());
}

// A path has to match as a whole: with a query added, even the stop path counts as unknown, and
// the body is not acted on.
TEST_F(BridgeTest, UnknownPathsAreAnsweredAsSuch)
{
    for (const char* path : {"/claude/other", "/claude/stop?x=1", "/"})
        EXPECT_EQ(quick(path, {{QStringLiteral("session_id"), QStringLiteral("s")}}), R"({"error":"unknown hook"})")
            << path;
}

// A card whose caller has ended can no longer be answered, so it must not stay on screen. Nobody
// decides anything in this test.
TEST_F(BridgeTest, CallerGoingAwayDropsTheCard)
{
    auto approval = call(
        "/claude/permission", permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("x")}}));
    auto question = call("/claude/question",
        {{QStringLiteral("session_id"), QStringLiteral("s1")}, {QStringLiteral("tool_input"), kQuestionInput}});
    // The two commands run side by side and may arrive in either order, so each list is waited for
    // before the kill. A command killed before its card was listed would prove nothing.
    ASSERT_TRUE(waitApprovals(1));
    ASSERT_TRUE(waitQuestions(1));
    approval->kill();
    question->kill();
    EXPECT_TRUE(waitApprovals(0));
    EXPECT_TRUE(waitQuestions(0));
    // With the last approval gone there is nothing left to look for, whatever the way it went.
    EXPECT_FALSE(m_bridge->isWatchingTerminal());
}

// Holds three calls of different ages against the limit of 280 s. On the test's own timeline they
// arrive at 0 s (early), 0.2 s (approval) and 100.2 s (late), and each has to go by its own age.
TEST_F(BridgeTest, HeldCallsExpireAfter280Seconds)
{
    // Gives s1 a process that could be focused. Without it the final check that expiry focuses
    // nothing would hold even if the bridge tried.
    writeFile(profileDir(".claude") + QStringLiteral("/sessions/1.json"), R"({"sessionId":"s1","pid":4242})");
    auto early = call("/claude/question",
        {{QStringLiteral("session_id"), QStringLiteral("s0")}, {QStringLiteral("tool_input"), kQuestionInput}});
    ASSERT_TRUE(waitQuestions(1));
    // The small gap puts the first two calls on different sides of the limit later on.
    m_clock.advance(0.2);
    auto approval = call(
        "/claude/permission", permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("x")}}));
    ASSERT_TRUE(waitApprovals(1));
    m_clock.advance(100);
    auto late = call("/claude/question",
        {{QStringLiteral("session_id"), QStringLiteral("s1")}, {QStringLiteral("tool_input"), kQuestionInput}});
    ASSERT_TRUE(waitQuestions(2));

    // 280.1 s after the first question: it expires, and the sweep that takes it
    // leaves the approval (279.9 s old) alone.
    m_clock.advance(180.1 - 0.2);
    ASSERT_TRUE(waitQuestions(1));
    ASSERT_TRUE(early->waitFinished());
    EXPECT_EQ(early->output(), "{}");
    EXPECT_EQ(m_bridge->approvals().size(), 1);
    EXPECT_FALSE(approval->finished());

    // Now at 280.2 s: the approval is 280 s old and goes, so reaching the limit is enough, while
    // the late question is only 180 s old.
    m_clock.advance(0.1);
    ASSERT_TRUE(waitApprovals(0));
    ASSERT_TRUE(approval->waitFinished());
    EXPECT_EQ(approval->output(), "{}");
    EXPECT_EQ(m_bridge->questions().size(), 1);
    // Brings the late question to 280 s as well.
    m_clock.advance(100);
    ASSERT_TRUE(waitQuestions(0));
    ASSERT_TRUE(late->waitFinished());
    EXPECT_EQ(late->output(), "{}");
    EXPECT_TRUE(m_focused.isEmpty()); // expiry focuses nothing
}

// Handing a prompt back on purpose also brings its terminal forward: the bridge finds the process
// by the session id in the session files of the profiles.
TEST_F(BridgeTest, AskInTerminalBringsTheSessionForward)
{
    // The pid here is a string, so this file has to be passed over although its session id
    // matches. The number in the second profile is the one used, which also shows that the search
    // goes past the first profile.
    writeFile(profileDir(".claude") + QStringLiteral("/sessions/a.json"), R"({"sessionId":"s1","pid":"77"})");
    writeFile(profileDir(".claude-work") + QStringLiteral("/sessions/b.json"), R"({"sessionId":"s1","pid":4242})");
    auto approval = call(
        "/claude/permission", permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("x")}}));
    ASSERT_TRUE(waitApprovals(1));
    m_bridge->decide(m_bridge->approvals().first(), AgentBridge::Decision::terminal);
    ASSERT_TRUE(approval->waitFinished());
    EXPECT_EQ(m_focused, QList<qint32> {4242});

    // A question that is answered with no value takes the same way to the terminal as an approval,
    // and adds a second entry for the same process.
    auto question = call("/claude/question",
        {{QStringLiteral("session_id"), QStringLiteral("s1")}, {QStringLiteral("tool_input"), kQuestionInput}});
    ASSERT_TRUE(waitQuestions(1));
    m_bridge->answer(m_bridge->questions().first(), std::nullopt);
    ASSERT_TRUE(question->waitFinished());
    EXPECT_EQ(m_focused, (QList<qint32> {4242, 4242}));

    // Other decisions and unknown sessions focus nothing.
    auto unknown = call("/claude/permission",
        permissionBody(QStringLiteral("nobody"), {{QStringLiteral("command"), QStringLiteral("x")}}));
    ASSERT_TRUE(waitApprovals(1));
    m_bridge->decide(m_bridge->approvals().first(), AgentBridge::Decision::terminal);
    ASSERT_TRUE(unknown->waitFinished());
    // No session file names "nobody", so the handover still ends the call but the list stays at
    // the two earlier entries.
    EXPECT_EQ(m_focused.size(), 2);
}

// Decisions go to the call they were made for, whatever order they come in, and watching goes on
// until the last approval is gone.
TEST_F(BridgeTest, TwoSessionsAreHeldAndAnsweredIndependently)
{
    auto first = call("/claude/permission",
        permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("one")}}));
    ASSERT_TRUE(waitApprovals(1));
    // Sets the two arrival times apart; the older request is expected first in the list.
    m_clock.advance(1);
    auto second = call("/claude/permission",
        permissionBody(QStringLiteral("s2"), {{QStringLiteral("command"), QStringLiteral("two")}}));
    ASSERT_TRUE(waitApprovals(2));
    EXPECT_EQ(m_bridge->approvals()[0].subject, QStringLiteral("one"));
    EXPECT_EQ(m_bridge->approvals()[1].subject, QStringLiteral("two"));
    // Copied because it is used twice, the second time after the bridge has dropped it.
    const AgentBridge::Approval one = m_bridge->approvals()[0];
    m_bridge->decide(one, AgentBridge::Decision::deny);
    ASSERT_TRUE(first->waitFinished());
    EXPECT_TRUE(m_bridge->isWatchingTerminal());
    EXPECT_FALSE(second->finished());
    // Deciding again (a double click) changes nothing.
    m_bridge->decide(one, AgentBridge::Decision::allow);
    EXPECT_EQ(m_bridge->approvals().size(), 1);
    m_bridge->decide(m_bridge->approvals()[0], AgentBridge::Decision::allow);
    ASSERT_TRUE(second->waitFinished());
    EXPECT_FALSE(m_bridge->isWatchingTerminal());
    // The reply is still the first decision: the Allow that came after it could not change what
    // had already been sent.
    EXPECT_TRUE(first->output().contains("deny"));
    EXPECT_TRUE(second->output().contains("allow"));
}

// When the user answers in the terminal, the bridge learns of it from the transcript: a tool_use
// with the same tool and input gives an id, and a later tool_result with that id shows that the
// call is settled. Only the approval that matches may go.
TEST_F(BridgeTest, AnswerFoundInTheTranscriptDropsOnlyThatApproval)
{
    // Has to lie under a profile's projects folder; a path elsewhere is not read, as a later test
    // shows.
    const QString transcript = profileDir(".claude") + QStringLiteral("/projects/-work-project/s1.jsonl");
    ASSERT_TRUE(writeFile(transcript, ""));
    const QJsonObject input {{QStringLiteral("command"), QStringLiteral("rm -rf build")},
        {QStringLiteral("description"), QStringLiteral("clean")}};
    // Three approvals of one session: this one, one with another command in the same transcript,
    // and one with the same input but no transcript path. Each of the other two differs from it in
    // one point that has to keep it listed.
    auto answered = call("/claude/permission",
        permissionBody(QStringLiteral("s1"), input, {{QStringLiteral("transcript_path"), transcript}}));
    ASSERT_TRUE(waitApprovals(1));
    auto other = call("/claude/permission",
        permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("ls")}},
            {{QStringLiteral("transcript_path"), transcript}}));
    ASSERT_TRUE(waitApprovals(2));
    auto noPath = call("/claude/permission", permissionBody(QStringLiteral("s1"), input));
    ASSERT_TRUE(waitApprovals(3));
    // One millisecond after the approvals were received, as the clock has not moved since. The
    // results have to be dated later than the request they settle.
    const QDateTime after = m_clock.now().addMSecs(1);
    // Writes one JSON object per line, as a transcript has them. The text below starts with a line
    // that is cut off in the middle, which must be skipped and not end the reading.
    const auto line
        = [](const QJsonObject& o) -> QByteArray { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; };
    // Keys in another order than the hook's; the result is the one that counts.
    QByteArray text = "{\"cut\":\"line\n"
        + line({{QStringLiteral("type"), QStringLiteral("assistant")},
            {QStringLiteral("message"),
                QJsonObject {{QStringLiteral("content"),
                    QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_use")},
                        {QStringLiteral("id"), QStringLiteral("toolu_9")},
                        {QStringLiteral("name"), QStringLiteral("Bash")},
                        {QStringLiteral("input"),
                            QJsonObject {{QStringLiteral("description"), QStringLiteral("clean")},
                                {QStringLiteral("command"), QStringLiteral("rm -rf build")}}}}}}}}})
        + line({{QStringLiteral("type"), QStringLiteral("user")},
            {QStringLiteral("timestamp"), after.toString(Qt::ISODateWithMs)},
            {QStringLiteral("message"),
                QJsonObject {{QStringLiteral("content"),
                    QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_result")},
                        {QStringLiteral("tool_use_id"), QStringLiteral("toolu_9")}}}}}}});
    ASSERT_TRUE(writeFile(transcript, text));
    // The check that found it read the same text for the others and left them.
    ASSERT_TRUE(waitApprovals(2));
    ASSERT_TRUE(answered->waitFinished());
    // The terminal already has the answer, so the hook command gets only the empty reply and
    // decides nothing.
    EXPECT_EQ(answered->output(), "{}");
    EXPECT_EQ(m_bridge->approvals()[0].subject, QStringLiteral("ls"));
    EXPECT_EQ(m_bridge->approvals()[1].transcriptPath, std::nullopt);

    // "ls" answered too: the approval without a transcript is never found, though
    // its input matches the first answered call.
    text += line({{QStringLiteral("type"), QStringLiteral("assistant")},
                {QStringLiteral("message"),
                    QJsonObject {{QStringLiteral("content"),
                        QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_use")},
                            {QStringLiteral("id"), QStringLiteral("toolu_10")},
                            {QStringLiteral("name"), QStringLiteral("Bash")},
                            {QStringLiteral("input"),
                                QJsonObject {{QStringLiteral("command"), QStringLiteral("ls")}}}}}}}}})
        + line({{QStringLiteral("type"), QStringLiteral("user")},
            {QStringLiteral("timestamp"), after.toString(Qt::ISODateWithMs)},
            {QStringLiteral("message"),
                QJsonObject {{QStringLiteral("content"),
                    QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_result")},
                        {QStringLiteral("tool_use_id"), QStringLiteral("toolu_10")}}}}}}});
    // The file is written again as a whole, with the two new lines after the old ones; the bridge
    // has to notice that it changed.
    ASSERT_TRUE(writeFile(transcript, text));
    ASSERT_TRUE(waitApprovals(1));
    ASSERT_TRUE(other->waitFinished());
    EXPECT_EQ(m_bridge->approvals()[0].transcriptPath, std::nullopt);
    m_bridge->decide(m_bridge->approvals().first(), AgentBridge::Decision::allow);
    ASSERT_TRUE(noPath->waitFinished());
}

// No reply at all is different from "{}": the bridge is gone before it could answer. The command
// still has to exit with 0 and print nothing, so that quitting does not look like a failing hook.
TEST_F(BridgeTest, DestroyedBridgeEndsHeldCallsSilently)
{
    auto approval = call(
        "/claude/permission", permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("x")}}));
    ASSERT_TRUE(waitApprovals(1));
    m_bridge.reset();
    ASSERT_TRUE(approval->waitFinished());
    EXPECT_EQ(approval->exitCode(), 0);
    EXPECT_EQ(approval->output(), QByteArray());
}

// Connecting treats each profile by itself: one it cannot update gives an error, and the others
// are still written.
TEST_F(BridgeTest, ConnectAndDisconnectReportTheirFailures)
{
    writeFile(profileDir(".claude") + QStringLiteral("/settings.json"), "not json");
    writeFile(profileDir(".claude-work") + QStringLiteral("/settings.json"), "{}");
    QSignalSpy hookState(m_bridge.get(), &AgentBridge::hookStateChanged);
    EXPECT_FALSE(m_bridge->isInstalled());
    m_bridge->connect();
    // connect() only starts the work, so right after it the update is still running, and the
    // results may be read only after settled().
    EXPECT_TRUE(m_bridge->isUpdatingSettings());
    settled();
    EXPECT_EQ(m_bridge->error(),
        QStringLiteral("Couldn't update settings.json: Skipped .claude: settings.json isn't valid JSON."));
    // Installed and in error at the same time: .claude-work took the entries although .claude was
    // skipped.
    EXPECT_TRUE(m_bridge->isInstalled());
    EXPECT_GE(hookState.count(), 1);
    const QString written = QString::fromUtf8(readFile(profileDir(".claude-work") + QStringLiteral("/settings.json")));
    EXPECT_TRUE(written.contains(m_bridge->endpoint().socketPath));
    // The settings file gets the socket's path but not the token itself, so the secret stays out
    // of a file that other programs read.
    EXPECT_FALSE(written.contains(m_bridge->hookToken()));

    m_bridge->disconnect(); // succeeds, and leaves the earlier message
    settled();
    EXPECT_FALSE(m_bridge->isInstalled());
    EXPECT_TRUE(m_bridge->error().has_value());

    // With the file valid again a connect succeeds for both profiles, and only then does the old
    // message go.
    writeFile(profileDir(".claude") + QStringLiteral("/settings.json"), "{}");
    m_bridge->connect();
    settled();
    EXPECT_EQ(m_bridge->error(), std::nullopt);
    EXPECT_EQ(ClaudeHooks::installedProfiles(TestSupport::homeDir()).size(), 2);

    // A failing uninstall shows its own message.
    QFile::remove(profileDir(".claude") + QStringLiteral("/settings.json.sarnwick-backup"));
    writeFile(profileDir(".claude") + QStringLiteral("/settings.json.sarnwick-backup/x"), "blocks the backup");
    m_bridge->disconnect();
    settled();
    ASSERT_TRUE(m_bridge->error().has_value());
    EXPECT_TRUE(m_bridge->error()->startsWith(QStringLiteral("Couldn't back up"))) << m_bridge->error()->toStdString();
}

// Claude Code never ran: no folder, settings file or backup of ours appears
// for it, and the connect says why; once it made its folder, a connect writes.
TEST_F(BridgeTest, ConnectWithoutAnyProfileWritesNothingAndSaysWhy)
{
    // Makes sure of the starting point: with a profile left over, the connect below would succeed
    // for the wrong reason.
    ASSERT_TRUE(ClaudeHooks::configDirs(TestSupport::homeDir()).isEmpty());
    m_bridge->connect();
    settled();
    ASSERT_TRUE(m_bridge->error().has_value());
    EXPECT_TRUE(m_bridge->error()->contains(QStringLiteral("Start Claude Code once")))
        << m_bridge->error()->toStdString();
    EXPECT_FALSE(m_bridge->isInstalled());
    // Connecting must not create the folder itself, since a folder made here would look like a
    // profile on the next attempt.
    EXPECT_FALSE(QFileInfo::exists(profileDir(".claude")));

    // Claude Code's first run makes its folder and what it keeps there.
    QDir().mkpath(profileDir(".claude") + QStringLiteral("/projects"));
    m_bridge->connect();
    settled();
    EXPECT_EQ(m_bridge->error(), std::nullopt);
    EXPECT_TRUE(m_bridge->isInstalled());
    const QJsonObject settings
        = QJsonDocument::fromJson(readFile(profileDir(".claude") + QStringLiteral("/settings.json"))).object();
    // One key for each hook event that the bridge adds entries to.
    EXPECT_EQ(settings.value(QStringLiteral("hooks")).toObject().size(), 4);
    // A settings file that the bridge creates is readable and writable by its owner only.
    EXPECT_EQ(permissionBits(profileDir(".claude") + QStringLiteral("/settings.json")), 0600u);
}

// Being unable to listen and being unable to write settings are separate troubles. A connect that
// succeeds clears its own message, but must not hide that no call can get through.
TEST_F(BridgeTest, ServerThatCannotListenStaysVisibleAfterAConnect)
{
    // Uses the same folder as the fixture's bridge, which is still listening there, so this one
    // cannot take over the socket.
    auto second = std::make_unique<AgentBridge>(
        m_folder.path(), m_store, m_defaults, m_clock, AgentBridge::Services {{}, {}, TestSupport::homeDir()});
    ASSERT_TRUE(waitUntil([&] { return second->error().has_value(); }));
    // A copy to compare with later, because the message held by the bridge may change during the
    // connect.
    const QString listenError = *second->error();
    QDir().mkpath(profileDir(".claude") + QStringLiteral("/projects"));
    second->connect();
    ASSERT_TRUE(waitUntil([&] { return !second->isUpdatingSettings(); }));
    EXPECT_EQ(second->error(), listenError);
    EXPECT_TRUE(second->isInstalled());
    // Without a private folder there is no server at all, and it says so.
    AgentBridge none(QString(), m_store, m_defaults, m_clock, AgentBridge::Services {{}, {}, TestSupport::homeDir()});
    // This error is there as soon as the bridge has been made, with no wait, unlike the one above.
    ASSERT_TRUE(none.error().has_value());
    EXPECT_TRUE(none.error()->startsWith(QStringLiteral("Hook server: "))) << none.error()->toStdString();
    EXPECT_FALSE(none.server().isListening());
}

TEST_F(BridgeTest, WithoutAPrivateFolderNoEntryKeepsCallingASocket)
{
    // Entries an earlier run wrote call a socket in a folder another account may
    // now be able to write into: with no private folder this run, they go.
    writeFile(profileDir(".claude") + QStringLiteral("/settings.json"),
        json({{QStringLiteral("theme"), QStringLiteral("dark")}}));
    m_bridge->connect();
    settled();
    ASSERT_TRUE(m_bridge->isInstalled());
    // Destroying a bridge leaves its entries in the settings file. That is the state an earlier
    // run leaves behind, and the next bridge has to deal with it.
    m_bridge.reset();
    AgentBridge none(QString(), m_store, m_defaults, m_clock, AgentBridge::Services {{}, {}, TestSupport::homeDir()});
    // The removal starts by itself when the bridge is made and runs in the background; nobody
    // calls disconnect().
    ASSERT_TRUE(waitUntil([&] { return !none.isUpdatingSettings(); }));
    EXPECT_TRUE(ClaudeHooks::installedProfiles(TestSupport::homeDir()).isEmpty());
    EXPECT_FALSE(readFile(profileDir(".claude") + QStringLiteral("/settings.json")).contains("hooks.sock"));
    EXPECT_EQ(QJsonDocument::fromJson(readFile(profileDir(".claude") + QStringLiteral("/settings.json")))
                  .object()
                  .value(QStringLiteral("theme")),
        QStringLiteral("dark"));
    EXPECT_FALSE(none.isInstalled());
}

// A start brings entries of older forms up to date without the user connecting again: one that
// calls a URL directly, and one that runs curl over TCP with the token in its text.
TEST_F(BridgeTest, StartRepairsOlderEntriesWithTheCurrentEndpoint)
{
    const QJsonObject older {{QStringLiteral("type"), QStringLiteral("http")},
        {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:47823/claude/permission")}};
    const QString tcp
        = QStringLiteral("curl -s -m 5 -X POST -H 'Content-Type: application/json' -H 'X-Sarnwick-Token: ")
        + m_bridge->hookToken()
        + QStringLiteral("' --data-binary @- http://127.0.0.1:47823/claude/stop 2>/dev/null || true");
    // Wraps an entry as the settings file nests them: an event holds an array of groups, and each
    // group holds its own array of hooks.
    const auto group = [](const QJsonObject& entry) {
        return QJsonArray {QJsonObject {{QStringLiteral("hooks"), QJsonArray {entry}}}};
    };
    writeFile(profileDir(".claude") + QStringLiteral("/settings.json"),
        json({{QStringLiteral("hooks"),
            QJsonObject {{QStringLiteral("PermissionRequest"), group(older)},
                {QStringLiteral("Stop"),
                    group({{QStringLiteral("type"), QStringLiteral("command")}, {QStringLiteral("command"), tcp},
                        {QStringLiteral("timeout"), 5}})}}}}));
    // The fixture's bridge had finished its start before the file was written, so only a new one
    // finds the old entries. makeBridge() also waits for the repair, which lets the checks follow
    // directly.
    makeBridge();
    EXPECT_TRUE(m_bridge->isInstalled());
    EXPECT_FALSE(ClaudeHooks::hasOutdatedHooks(TestSupport::homeDir(), m_bridge->endpoint()));
    const QByteArray settings = readFile(profileDir(".claude") + QStringLiteral("/settings.json"));
    EXPECT_FALSE(settings.contains("\"http\""));
    EXPECT_FALSE(settings.contains("127.0.0.1"));
    // The token stood in the curl command written above, so this shows that the old command was
    // replaced and not merely added to.
    EXPECT_FALSE(settings.contains(m_bridge->hookToken().toLatin1()));
    EXPECT_TRUE(settings.contains(m_bridge->endpoint().socketPath.toUtf8()));
}

// A hook command that was written earlier has to keep working after the token changes, because a
// running agent may still use the command it read before.
TEST_F(BridgeTest, ReplacedTokenReachesTheHookCommandsAtOnce)
{
    QDir().mkpath(profileDir(".claude") + QStringLiteral("/projects"));
    m_bridge->connect();
    settled();
    const QString oldToken = m_bridge->hookToken();
    const QJsonObject hooks
        = QJsonDocument::fromJson(readFile(profileDir(".claude") + QStringLiteral("/settings.json")))
              .object()
              .value(QStringLiteral("hooks"))
              .toObject();
    // Takes the command text of the Stop hook out of the file as it was installed. This copy stays
    // as it is even if the next start rewrites the file.
    const QString written = hooks.value(QStringLiteral("Stop"))
                                .toArray()
                                .at(0)
                                .toObject()
                                .value(QStringLiteral("hooks"))
                                .toArray()
                                .at(0)
                                .toObject()
                                .value(QStringLiteral("command"))
                                .toString();
    // The bridge has to be gone before its secrets file is spoiled, so that it cannot write the
    // old token back.
    m_bridge.reset();

    // The secrets file became unreadable: the next run has to make a new token.
    ASSERT_TRUE(writeFile(m_store.filePath(), "garbage"));
    makeBridge();
    // If the token were still the same, the run below would succeed without proving anything.
    ASSERT_NE(m_bridge->hookToken(), oldToken);
    int exitCode = -1;
    // The old command text gets the normal reply from the new bridge, so it must obtain the token
    // when it runs and not carry it along.
    EXPECT_EQ(runHook(written, R"({"session_id":"s"})", &exitCode), "{}"); // not {"error":"bad token"}
    EXPECT_EQ(exitCode, 0);
}

// The path comes in with the request, so the bridge checks where it leads before it opens it. Four
// paths that must not be read are held beside one that may be.
TEST_F(BridgeTest, TranscriptPathsFromTheHookAreReadOnlyWhereTranscriptsLie)
{
    const QJsonObject input {{QStringLiteral("command"), QStringLiteral("make")}};
    const QDateTime after = m_clock.now().addSecs(1);
    // Gives a pair of lines that would settle any of the approvals here, as all of them have the
    // same input. A file with this text that is read at all makes its card go, which is how a
    // wrong read shows.
    const auto answeredText = [&](const char* id) -> QByteArray {
        const auto line
            = [](const QJsonObject& o) -> QByteArray { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; };
        return line({{QStringLiteral("message"),
                   QJsonObject {{QStringLiteral("content"),
                       QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_use")},
                           {QStringLiteral("id"), QString::fromUtf8(id)},
                           {QStringLiteral("name"), QStringLiteral("Bash")}, {QStringLiteral("input"), input}}}}}}})
            + line({{QStringLiteral("timestamp"), after.toString(Qt::ISODateWithMs)},
                {QStringLiteral("message"),
                    QJsonObject {{QStringLiteral("content"),
                        QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_result")},
                            {QStringLiteral("tool_use_id"), QString::fromUtf8(id)}}}}}}});
    };
    const QString projects = profileDir(".claude") + QStringLiteral("/projects/-w");
    // Outside every profile, a link out of projects/, and a FIFO in a transcript's place:
    // each would show the call answered, or stop the check, if it were read.
    const QString real = projects + QStringLiteral("/real.jsonl");
    // Comes first because it also creates the projects folder that the link and the FIFO are put
    // into. It starts empty, so its approval is held too.
    ASSERT_TRUE(writeFile(real, ""));
    const QString outside = m_dir.filePath(QStringLiteral("elsewhere.jsonl"));
    ASSERT_TRUE(writeFile(outside, answeredText("toolu_out")));
    ASSERT_TRUE(QFile::link(outside, projects + QStringLiteral("/link.jsonl")));
    // Opening a FIFO to read blocks while nobody writes to it, so one attempt would stall the
    // check for all the others.
    ASSERT_EQ(::mkfifo(QFile::encodeName(projects + QStringLiteral("/fifo.jsonl")).constData(), 0600), 0);

    std::vector<std::unique_ptr<HookCall>> calls;
    // The fourth path starts inside projects and climbs out of it by its relative part, so
    // comparing only the beginning of the path would let it through. The real transcript is last,
    // which calls.back() below relies on.
    for (const QString& path :
        {outside, QString(projects + QStringLiteral("/link.jsonl")), QString(projects + QStringLiteral("/fifo.jsonl")),
            QString(projects + QLatin1Char('/') + QDir(projects).relativeFilePath(outside)), real})
        calls.push_back(call("/claude/permission",
            permissionBody(QStringLiteral("s1"), input, {{QStringLiteral("transcript_path"), path}})));
    ASSERT_TRUE(waitApprovals(5));
    // The real transcript, taken after the others in every check, shows its answer:
    // the check that finds it went past the FIFO, and found nothing in the others.
    ASSERT_TRUE(writeFile(real, answeredText("toolu_real")));
    ASSERT_TRUE(waitApprovals(4));
    ASSERT_TRUE(calls.back()->waitFinished());
    // Identifies the approval that went by its path: four are left and none of them is the real
    // one.
    for (const auto& a : m_bridge->approvals())
        EXPECT_NE(a.transcriptPath, real);
    // Stops one before the end, since the last call is the one that was answered; the first four
    // commands must still be waiting.
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        EXPECT_FALSE(calls[i]->finished()) << i;
}

// Each change sends only its own group's signal, and nothing when nothing
// changed: a view showing the cards never hears the waiting state.
TEST_F(BridgeTest, EachChangeSendsTheSignalOfWhatChanged)
{
    QSignalSpy approvals(m_bridge.get(), &AgentBridge::approvalsChanged);
    QSignalSpy questions(m_bridge.get(), &AgentBridge::questionsChanged);
    QSignalSpy hookState(m_bridge.get(), &AgentBridge::hookStateChanged);
    QSignalSpy sessionState(m_bridge.get(), &AgentBridge::sessionStateChanged);
    // Counts are written in this order in the checks below: approvals, questions, session state,
    // hook state. The spies above are declared in another order.
    struct Counts
    {
        int approvals, questions, sessionState, hookState;
        bool operator==(const Counts&) const = default;
    };
    // Returns what was sent since the last look and clears it, so each check covers just the step
    // before it. Calling it twice in a row would lose the first result.
    const auto sent = [&] {
        const Counts counts {
            int(approvals.count()), int(questions.count()), int(sessionState.count()), int(hookState.count())};
        approvals.clear();
        questions.clear();
        sessionState.clear();
        hookState.clear();
        return counts;
    };
    const QJsonObject needsInput {{QStringLiteral("session_id"), QStringLiteral("s1")},
        {QStringLiteral("notification_type"), QStringLiteral("agent_needs_input")}};

    quick("/claude/notification", needsInput);
    EXPECT_EQ(sent(), (Counts {0, 0, 1, 0})) << "a session waits";
    // The clock has not moved, so the reason and the time are both the same as before, and an
    // equal state must not be announced again.
    quick("/claude/notification", needsInput);
    EXPECT_EQ(sent(), (Counts {0, 0, 0, 0})) << "it still waits, as it did";

    auto permission = call("/claude/permission",
        permissionBody(QStringLiteral("s1"), {{QStringLiteral("command"), QStringLiteral("ls")}}));
    ASSERT_TRUE(waitApprovals(1));
    // The list can reach its new size before the signals that go with it have all been delivered,
    // so the queue is emptied before they are counted.
    TestSupport::drainEvents();
    EXPECT_EQ(sent(), (Counts {1, 0, 1, 0})) << "a card, and the session no longer waits";
    m_bridge->decide(m_bridge->approvals().first(), AgentBridge::Decision::allow);
    // Allowing touches no waiting state, since s1 stopped waiting when the card came; only the
    // approvals signal is expected.
    ASSERT_TRUE(permission->waitFinished());
    TestSupport::drainEvents();
    EXPECT_EQ(sent(), (Counts {1, 0, 0, 0})) << "the card goes";

    auto question = call("/claude/question",
        {{QStringLiteral("session_id"), QStringLiteral("s2")}, {QStringLiteral("tool_input"), kQuestionInput}});
    ASSERT_TRUE(waitQuestions(1));
    TestSupport::drainEvents();
    EXPECT_EQ(sent(), (Counts {0, 1, 0, 0})) << "a question";
    // No notification came for s2, so there is no kept reason to turn into a waiting state, and
    // the question's own signal is the only one.
    m_bridge->answer(m_bridge->questions().first(), std::nullopt, false);
    ASSERT_TRUE(question->waitFinished());
    TestSupport::drainEvents();
    EXPECT_EQ(sent(), (Counts {0, 1, 0, 0})) << "the question goes back";

    quick("/claude/stop",
        {{QStringLiteral("session_id"), QStringLiteral("s1")},
            {QStringLiteral("last_assistant_message"), QStringLiteral("Done.")}});
    EXPECT_EQ(sent(), (Counts {0, 0, 1, 0})) << "a last message";
    // s3 has no calls, no waiting state and no reply text, so there is nothing to drop or record,
    // and the stop stays silent.
    quick("/claude/stop", {{QStringLiteral("session_id"), QStringLiteral("s3")}});
    EXPECT_EQ(sent(), (Counts {0, 0, 0, 0})) << "a stop that says nothing new";
}
