// The application's user-visible roads through its real object graph: the
// assembly the program builds, on fake outermost backends (workspace, notifier,
// screens, clock), with real hook calls through curl and a real agent process.
#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents/ClaudeHooks.h"
#include "agents_tab/AgentRow.h"
#include "agents_tab/AgentsFooter.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/ApprovalCard.h"
#include "agents_tab/CapsuleButton.h"
#include "agents_tab/NewAgentView.h"
#include "agents_tab/QuestionCard.h"
#include "agents_tab/SessionDetailView.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/NotchView.h"
#include "platform/Dispatch.h"
#include "platform/ProcessTable.h"
#include "platform/UserDefaults.h"
#include "platform/ViewTransitions.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"

#include "AgentProcess.h"
#include "AgentsTestUtil.h"
#include "AppHarness.h"
#include "FakeLoginShell.h"
#include "FakeTerminal.h"
#include "FakeTools.h"
#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FailingInotify.h"

#include <QAbstractAnimation>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

using HookTest::HookCall;
using TestSupport::waitUntil;

namespace {

const QString kTerminal = QStringLiteral("com.mitchellh.ghostty");
const QString kSessionID = QStringLiteral("road-1");
const QString kID = QStringLiteral("claude:road-1");

// A Claude Code stand-in that is not this process's own child (discovery skips
// our own claude runs): a shell, hosted by the "terminal", runs `sleep` with the
// agent's environment. Both end with the test.
class ForeignAgent : public TestSupport::HostedAgent
{
public:
    // `termProgram`: what the agent's terminal puts in TERM_PROGRAM, if anything.
    explicit ForeignAgent(const std::optional<QString>& termProgram)
        : HostedAgent({},
            termProgram ? QMap<QString, QString> {{QStringLiteral("TERM_PROGRAM"), *termProgram}}
                        : QMap<QString, QString> {})
    {
    }
    qint32 shellPid() const { return hostPid(); }
};

class AppRoads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(TestSupport::homeDir() + QStringLiteral("/.claude")).removeRecursively();
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        useAgent(QStringLiteral("ghostty"));
    }

    // The terminal application hosts the agent's shell.
    void useAgent(const std::optional<QString>& termProgram)
    {
        if (agentProcess) {
            harness.workspace.apps.remove(agentProcess->shellPid());
            QFile::remove(sessionFile());
        }
        agentProcess = std::make_unique<ForeignAgent>(termProgram);
        ASSERT_GT(agent().pid, 0);
        harness.workspace.apps.insert(agent().shellPid(), kTerminal);
    }
    const ForeignAgent& agent() const { return *agentProcess; }
    void TearDown() override
    {
        harness.app.reset();
        QDir(TestSupport::homeDir() + QStringLiteral("/.claude")).removeRecursively();
        QDir(TestSupport::homeDir() + QStringLiteral("/.codex")).removeRecursively();
    }

    // Codex's state database with one open thread that moved at the fake clock's now.
    void writeCodexThread(const QString& threadID)
    {
        const QString dir = TestSupport::homeDir() + QStringLiteral("/.codex");
        QDir().mkpath(dir);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(dir + QStringLiteral("/state_5.sqlite")).constData(), &db), SQLITE_OK);
        const QByteArray now = QByteArray::number(harness.timers.clock.now().toSecsSinceEpoch());
        const QByteArray sql = "CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, name TEXT, title TEXT,"
                               " first_user_message TEXT, updated_at INTEGER, created_at INTEGER, archived INTEGER,"
                               " agent_role TEXT);"
                               "INSERT INTO threads VALUES ('"
            + threadID.toUtf8() + "', '', '/home/me/src/site', 'Tidy the site', '', '', " + now + ", " + now
            + ", 0, NULL);";
        EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Claude Code's live-session file of the agent, as of the fake clock.
    void writeSession(const char* status, double updatedAgoSeconds = 0)
    {
        const double now = double(harness.timers.clock.now().toMSecsSinceEpoch());
        ASSERT_TRUE(TestSupport::writeClaudeSession({agent().pid, kSessionID, QStringLiteral("/home/me/src/app"),
            QString::fromUtf8(status), now - updatedAgoSeconds * 1000, now - 600'000.0}));
    }
    QString sessionFile() const
    {
        return TestSupport::homeDir() + QStringLiteral("/.claude/sessions/") + QString::number(agent().pid)
            + QStringLiteral(".json");
    }

    // One scan of the registry begun after this call, merged. The first answer
    // may come from a scan of the clock's that read the folder before; a scan
    // under way at the second request began after that answer.
    std::optional<AgentSession> scanned()
    {
        Agents& agents = app().agents();
        for (int round = 0; round < 2; ++round) {
            int answers = 0;
            // Let go before `answers` does: later scans must not reach it.
            const QMetaObject::Connection counting
                = QObject::connect(&agents, &Agents::scanned, &agents, [&] { ++answers; });
            agents.refresh();
            waitUntil([&] { return answers > 0; });
            QObject::disconnect(counting);
        }
        for (const auto& s : agents.sessions())
            if (s.id == kID)
                return s;
        return std::nullopt;
    }

    std::optional<AgentSession> session() const
    {
        for (const auto& s : harness.app->agents().sessions())
            if (s.id == kID)
                return s;
        return std::nullopt;
    }

    std::unique_ptr<HookCall> hook(const char* path, QJsonObject body)
    {
        body.insert(QStringLiteral("session_id"), kSessionID);
        body.insert(QStringLiteral("cwd"), QStringLiteral("/home/me/src/app"));
        return std::make_unique<HookCall>(
            ClaudeHooks::command(QString::fromLatin1(path), 60, app().bridge().endpoint()),
            QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    AppAssembly& app() const { return *harness.app; }
    QWidget* panelContent() const { return harness.panelContent(); }
    template <typename T> T* shown() const { return harness.shown<T>(); }
    bool focusedTheTerminal() const
    {
        return harness.workspace.actions().contains(
            QStringLiteral("activate %1 %2").arg(agent().shellPid()).arg(kTerminal));
    }
    // A turn of five minutes ends while the user looks at another application:
    // true once the session waits as "Your turn".
    bool finishATurnWhileLookingElsewhere()
    {
        harness.workspace.front = Workspace::RunningApp {4242, QStringLiteral("org.gnome.Nautilus")};
        writeSession("busy");
        harness.start();
        if (!scanned())
            return false;
        harness.timers.advance(300);
        writeSession("idle");
        return scanned() && waitUntil([&] { return session() && session()->status == AgentSession::Status::yourTurn; });
    }
    // The finished turn's background checks have run and handed their results back.
    static void settleChecks()
    {
        Dispatch::utility().waitForDone(10000);
        TestSupport::drainEvents();
    }

    std::unique_ptr<ForeignAgent> agentProcess;
    TestSupport::AppHarness harness;
};

} // namespace

TEST_F(AppRoads, AHookCallShowsItsCardAndAskInTerminalFocusesTheAgentsTerminal)
{
    writeSession("busy");
    harness.start();
    ASSERT_FALSE(app().notch().panels().empty());
    ASSERT_TRUE(scanned());

    auto call = hook("/claude/permission",
        {{QStringLiteral("tool_name"), QStringLiteral("Bash")},
            {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("command"), QStringLiteral("npm test")}}},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}});
    ASSERT_TRUE(waitUntil([&] { return shown<ApprovalCard>() != nullptr; }));
    qobject_cast<NotchView*>(panelContent())->finishAnimations();
    TestSupport::saveSnapshot(panelContent(), QStringLiteral("app-road-approval"));
    EXPECT_TRUE(app().notch().isExpanded());
    EXPECT_EQ(app().notch().tab(), NotchPanelController::Tab::agents);
    ASSERT_TRUE(shown<AgentsView>());
    EXPECT_EQ(shown<AgentsView>()->objectName(), QStringLiteral("tab-Agents"));
    ASSERT_TRUE(waitUntil([&] { return session() && session()->status == AgentSession::Status::waiting; }));

    CapsuleButton* button = shown<ApprovalCard>()->button(QStringLiteral("Ask in Terminal"));
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(call->waitFinished());
    EXPECT_EQ(QJsonDocument::fromJson(call->output()).object(), QJsonObject {});
    EXPECT_TRUE(waitUntil([&] { return focusedTheTerminal(); }))
        << harness.workspace.actions().join(QLatin1Char('\n')).toStdString();
}

TEST_F(AppRoads, ACardHandedToTheTerminalLateKeepsTheReasonClaudeCodeGaveMeanwhile)
{
    writeSession("busy");
    harness.start();
    ASSERT_TRUE(scanned());
    auto call = hook("/claude/permission",
        {{QStringLiteral("tool_name"), QStringLiteral("Bash")},
            {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("command"), QStringLiteral("rm -rf build")}}},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}});
    ASSERT_TRUE(waitUntil([&] { return shown<ApprovalCard>() != nullptr; }));
    // A few seconds into its own dialog, Claude Code says why it waits, once.
    harness.timers.advance(6);
    auto notice = hook("/claude/notification",
        {{QStringLiteral("hook_event_name"), QStringLiteral("Notification")},
            {QStringLiteral("notification_type"), QStringLiteral("permission_prompt")},
            {QStringLiteral("message"), QStringLiteral("Claude needs your permission to use Bash")}});
    ASSERT_TRUE(notice->waitFinished());
    app().bridge().server().stats(); // what the call said is on its way to the main thread

    harness.timers.advance(20);
    CapsuleButton* button = shown<ApprovalCard>()->button(QStringLiteral("Ask in Terminal"));
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(call->waitFinished());
    ASSERT_TRUE(waitUntil([&] {
        return session() && session()->status == AgentSession::Status::waiting
            && session()->summary == QStringLiteral("Claude needs your permission to use Bash");
    })) << (session() ? session()->summary.value_or(QString()).toStdString() : "<no session>");
    ASSERT_TRUE(waitUntil([&] { return shown<AgentRow>() != nullptr; }));
    const QStringList texts = TestSupport::visibleTexts(shown<AgentRow>());
    EXPECT_TRUE(texts.contains(QStringLiteral("Needs you"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Claude needs your permission to use Bash")))
        << texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(AppRoads, AHookSocketThatGoesAwayComesBackAndTheAgentsTabSaysSoWhileItCannot)
{
    writeSession("idle", 10);
    harness.start();
    ASSERT_TRUE(scanned());
    app().notch().toggleFromKeyboard();
    app().notch().setTab(NotchPanelController::Tab::agents);
    ASSERT_TRUE(waitUntil([&] { return shown<AgentsFooter>() != nullptr; }));
    const QString socket = app().bridge().endpoint().socketPath;
    const auto footerSays = [&](const QString& start) {
        AgentsFooter* footer = shown<AgentsFooter>();
        if (!footer)
            return false;
        const QStringList texts = TestSupport::visibleTexts(footer);
        return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(start); });
    };
    const auto needsYou = [&](const char* message) {
        auto notice = hook("/claude/notification",
            {{QStringLiteral("hook_event_name"), QStringLiteral("Notification")},
                {QStringLiteral("notification_type"), QStringLiteral("agent_needs_input")},
                {QStringLiteral("message"), QString::fromUtf8(message)}});
        return notice->waitFinished()
            && waitUntil([&] { return session() && session()->summary == QString::fromLatin1(message); });
    };

    // Removed by a clean-up script: the next call finds a new socket at once.
    ASSERT_TRUE(QFile::remove(socket));
    ASSERT_TRUE(waitUntil([&] { return HookTest::waitUntilAccepting(socket, 100); }));
    EXPECT_TRUE(needsYou("Claude needs your input on the schema"));
    EXPECT_FALSE(footerSays(QStringLiteral("Hook server")));

    // Something else in its place: the tab says so for as long as no socket can be made there.
    const QString other = QFileInfo(socket).absolutePath() + QStringLiteral("/other");
    ASSERT_TRUE(TestSupport::writeFile(other, "not a socket"));
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(socket).constData()), 0);
    ASSERT_TRUE(waitUntil([&] { return footerSays(QStringLiteral("Hook server: its socket")); }));
    qobject_cast<NotchView*>(panelContent())->finishAnimations();
    TestSupport::saveSnapshot(panelContent(), QStringLiteral("app-road-hook-socket-lost"));
    ASSERT_TRUE(QFile::remove(socket));
    ASSERT_TRUE(waitUntil([&] { return !footerSays(QStringLiteral("Hook server")); }));
    EXPECT_TRUE(needsYou("Claude needs your answer on the migration"));
}

TEST_F(AppRoads, AnswerInTerminalHandsTheQuestionBackAndFocusesTheAgentsTerminal)
{
    writeSession("busy");
    harness.start();
    ASSERT_TRUE(scanned());
    const QJsonArray questions {QJsonObject {{QStringLiteral("question"), QStringLiteral("Which database?")},
        {QStringLiteral("header"), QStringLiteral("DB")},
        {QStringLiteral("options"),
            QJsonArray {QJsonObject {{QStringLiteral("label"), QStringLiteral("Postgres")}},
                QJsonObject {{QStringLiteral("label"), QStringLiteral("SQLite")}}}}}};
    auto call = hook("/claude/question",
        {{QStringLiteral("tool_name"), QStringLiteral("AskUserQuestion")},
            {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("questions"), questions}}}});
    ASSERT_TRUE(waitUntil([&] { return shown<QuestionCard>() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return session() && session()->summary == QStringLiteral("Which database?"); }));

    CapsuleButton* button = nullptr;
    for (CapsuleButton* b : shown<QuestionCard>()->findChildren<CapsuleButton*>())
        if (b->isVisible() && b->title() == QStringLiteral("Answer in Terminal"))
            button = b;
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(call->waitFinished());
    EXPECT_TRUE(waitUntil([&] { return focusedTheTerminal(); }));
}

TEST_F(AppRoads, ANotificationHookMakesTheSessionNeedYouAndAStopHookGivesItsSummary)
{
    writeSession("idle", 10);
    harness.start();
    ASSERT_TRUE(scanned());

    auto notification = hook("/claude/notification",
        {{QStringLiteral("hook_event_name"), QStringLiteral("Notification")},
            {QStringLiteral("notification_type"), QStringLiteral("agent_needs_input")},
            {QStringLiteral("message"), QStringLiteral("Claude needs your input on the schema")}});
    ASSERT_TRUE(notification->waitFinished());
    ASSERT_TRUE(waitUntil([&] { return session() && session()->status == AgentSession::Status::waiting; }));
    EXPECT_EQ(session()->summary, QStringLiteral("Claude needs your input on the schema"));

    // The Agents tab's row says so.
    app().notch().toggleFromKeyboard();
    app().notch().setTab(NotchPanelController::Tab::agents);
    ASSERT_TRUE(waitUntil([&] { return shown<AgentRow>() != nullptr; }));
    qobject_cast<NotchView*>(panelContent())->finishAnimations();
    const QStringList texts = TestSupport::visibleTexts(shown<AgentRow>());
    EXPECT_TRUE(texts.contains(QStringLiteral("Needs you"))) << texts.join(QLatin1Char('|')).toStdString();
    TestSupport::saveSnapshot(panelContent(), QStringLiteral("app-road-needs-you"));

    auto stop = hook("/claude/stop",
        {{QStringLiteral("hook_event_name"), QStringLiteral("Stop")},
            {QStringLiteral("last_assistant_message"), QStringLiteral("All 42 tests pass.")}});
    ASSERT_TRUE(stop->waitFinished());
    EXPECT_TRUE(waitUntil([&] { return session() && session()->summary == QStringLiteral("All 42 tests pass."); }));
    EXPECT_NE(session()->status, AgentSession::Status::waiting);
}

// An idle session is followed on its own changes, with no scan on a timer: a
// new reply in its transcript shows, and its process ending takes it off the list.
TEST_F(AppRoads, AnIdleSessionIsFollowedOnItsTranscriptAndItsProcessWithoutAScanTimer)
{
    const QString transcript = TestSupport::homeDir() + QStringLiteral("/.claude/projects/-home-me-src-app/")
        + kSessionID + QStringLiteral(".jsonl");
    ASSERT_TRUE(TestSupport::writeFile(
        transcript, AgentsTest::jsonLine(AgentsTest::assistantText(QStringLiteral("The schema is in.")))));
    writeSession("idle", 10);
    harness.start();
    ASSERT_TRUE(waitUntil([&] { return session() && session()->summary == QStringLiteral("The schema is in."); }));
    EXPECT_FALSE(app().agents().scansOnTimer());

    QFile append(transcript);
    ASSERT_TRUE(append.open(QIODevice::Append));
    append.write(AgentsTest::jsonLine(AgentsTest::assistantText(QStringLiteral("All 42 tests pass."))));
    append.close();
    EXPECT_TRUE(waitUntil([&] { return session() && session()->summary == QStringLiteral("All 42 tests pass."); }));

    ASSERT_EQ(::kill(pid_t(agent().pid), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !session(); }));
    EXPECT_FALSE(app().agents().scansOnTimer());
}

// The user's inotify instances are all taken (editors, browsers and sync tools
// hold many): the application still lists a new session within the scan
// period, and follows it on its events once an instance can be had again.
TEST_F(AppRoads, WithoutFileEventsANewSessionIsListedAndFollowedOnceWatchingWorksAgain)
{
    TestSupport::SystemLogCapture log;
    const auto said = [&](const char* text) {
        const QStringList lines = log.lines();
        return std::count_if(
            lines.begin(), lines.end(), [&](const QString& line) { return line.contains(QLatin1String(text)); });
    };
    FailingInotify::Scope failing(FailingInotify::Fail::instances);
    harness.build();
    QSignalSpy scanned(&app().agents(), &Agents::scanned);
    // Each watcher says it once: the registry's, and the screenshot folder's. The
    // registry's first scan is over, and the one more a folder newly watched brings.
    ASSERT_TRUE(waitUntil([&] { return said("can't watch") == 2 && scanned.count() >= 2; }))
        << log.lines().join(u'\n').toStdString();

    const QString transcript = TestSupport::homeDir() + QStringLiteral("/.claude/projects/-home-me-src-app/")
        + kSessionID + QStringLiteral(".jsonl");
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(TestSupport::writeFile(
        transcript, AgentsTest::jsonLine(AgentsTest::assistantText(QStringLiteral("The schema is in.")))));
    writeSession("idle", 10);
    ASSERT_TRUE(
        waitUntil([&] { return session() && session()->summary == QStringLiteral("The schema is in."); }, 10000));
    RecordProperty("listedAfterMs", int(since.elapsed()));
    EXPECT_LT(since.elapsed(), 2500);
    EXPECT_EQ(said("can't watch"), 2) << log.lines().join(u'\n').toStdString();

    failing.end();
    ASSERT_TRUE(waitUntil([&] { return said("again") == 2; }, 10000)) << log.lines().join(u'\n').toStdString();
    QFile append(transcript);
    ASSERT_TRUE(append.open(QIODevice::Append));
    append.write(AgentsTest::jsonLine(AgentsTest::assistantText(QStringLiteral("All 42 tests pass."))));
    append.close();
    EXPECT_TRUE(waitUntil([&] { return session() && session()->summary == QStringLiteral("All 42 tests pass."); }));
    EXPECT_FALSE(app().agents().scansOnTimer());
}

TEST_F(AppRoads, AFinishedTurnIsAnnouncedOnlyWhenTheUserDidNotWatchIt)
{
    const struct
    {
        const char* name;
        std::optional<QString> termProgram;
        QString front;
        bool announced;
        // False: a terminal no table names (Ptyxis, Guake, Tilda...), known only
        // as the process that owns the front window and hosts the agent.
        bool named = true;
    } cases[] = {
        {"watched in the front terminal", QStringLiteral("ghostty"), kTerminal, false},
        // Known only as the application owning a window of one of the agent's parents.
        {"watched in a terminal that names itself nowhere", std::nullopt, kTerminal, false},
        {"watched in a terminal no table knows", std::nullopt, QString(), false, false},
        {"finished behind another application", QStringLiteral("ghostty"), QStringLiteral("org.gnome.Nautilus"), true},
    };
    for (const auto& c : cases) {
        useAgent(c.termProgram);
        harness.notifier.delivered.clear();
        harness.defaults.remove(QStringLiteral("acknowledgedTurns"));
        harness.workspace.owners.clear();
        harness.workspace.front = Workspace::RunningApp {4242, c.front};
        if (!c.named) {
            harness.workspace.apps.remove(agent().shellPid());
            harness.workspace.owners = {agent().shellPid()};
            harness.workspace.front = Workspace::RunningApp {agent().shellPid(), QString()};
        }
        writeSession("busy");
        harness.start();
        const auto working = scanned();
        ASSERT_TRUE(working && working->status == AgentSession::Status::working) << c.name;

        harness.timers.advance(300);
        writeSession("idle");
        ASSERT_TRUE(scanned()) << c.name;
        if (c.announced) {
            ASSERT_TRUE(waitUntil([&] { return !harness.notifier.delivered.isEmpty(); })) << c.name;
        } else {
            ASSERT_TRUE(waitUntil([&] { return app().agents().acknowledgedTable().contains(kID); })) << c.name;
        }
        settleChecks();
        EXPECT_EQ(harness.notifier.delivered.size(), c.announced ? 1 : 0) << c.name;
        harness.app.reset();
    }
}

TEST_F(AppRoads, ClickingAFinishedTurnsNotificationFocusesTheSession)
{
    ASSERT_TRUE(finishATurnWhileLookingElsewhere());
    ASSERT_TRUE(waitUntil([&] { return !harness.notifier.delivered.isEmpty(); }));
    const Notifier::Request notice = harness.notifier.delivered.first();
    EXPECT_EQ(notice.userInfo.value(QStringLiteral("session")).toString(), kID);

    harness.notifier.click(notice.identifier);
    EXPECT_TRUE(waitUntil([&] { return focusedTheTerminal(); }));
    // Focusing acknowledges the turn.
    EXPECT_TRUE(waitUntil([&] { return session() && session()->status == AgentSession::Status::idle; }));
}

TEST_F(AppRoads, LookingAtTheAgentsTerminalClearsYourTurn)
{
    ASSERT_TRUE(finishATurnWhileLookingElsewhere());
    settleChecks();

    // A moment later the user brings the agent's terminal to the front and stays there.
    harness.timers.advance(1);
    harness.workspace.front = Workspace::RunningApp {agent().shellPid(), kTerminal};
    Q_EMIT harness.activations.activated();
    harness.timers.advance(5);
    EXPECT_TRUE(waitUntil([&] { return session() && session()->status == AgentSession::Status::idle; }));
}

// The session is listed before the installed-tools check finds claude, and
// then changes no more: the check's news alone must bring its brief.
TEST_F(AppRoads, BriefsRunTheClaudeTheInstalledToolsCheckFound)
{
    // Neither the login shell's PATH nor Quorbel's own has a claude.
    TestSupport::FakeLoginShell login;
    harness.variables.insert(QStringLiteral("PATH"), login.tools.dir() + QStringLiteral("/bin"));
    ASSERT_TRUE(TestSupport::writeFile(TestSupport::homeDir() + QStringLiteral("/.claude/projects/-home-me-src-app/")
            + kSessionID + QStringLiteral(".jsonl"),
        AgentsTest::jsonLine(AgentsTest::userText(QStringLiteral("Fix the parser test")))
            + AgentsTest::jsonLine(AgentsTest::assistantToolUse(
                QStringLiteral("Bash"), {{QStringLiteral("command"), QStringLiteral("make test")}}))));
    harness.defaults.set(Settings::Keys::aiBriefs.key(), true);
    harness.defaults.set(Settings::Keys::aiBriefsChosen.key(), true);
    writeSession("busy");
    // Installed where Claude Code's installer puts it, which is on no PATH
    // here; not yet executable, so no check finds it.
    const QString claude = TestSupport::homeDir() + QStringLiteral("/.local/bin/claude");
    ASSERT_TRUE(TestSupport::writeFile(claude,
        "#!/bin/sh\nprintf '%s\\n' '{\"type\":\"result\",\"result\":\"Fixing the flaky parser test.\"}'\n", false));
    const auto removeClaude = qScopeGuard([&] { QFile::remove(claude); });
    harness.start(); // its start-up runs the installed-tools check
    EnvironmentCheck& tools = app().tools();
    ASSERT_TRUE(waitUntil([&] { return !tools.isChecking() && !tools.environment().agents.isEmpty(); }));
    // Two scans begun after the check: whatever the start-up's file events
    // asked for is merged before claude appears.
    ASSERT_TRUE(scanned());
    ASSERT_EQ(session()->brief, std::nullopt);

    // Made executable: the next check (each opening of the notch runs one) finds it.
    ASSERT_TRUE(QFile::setPermissions(claude, QFile::permissions(claude) | QFileDevice::ExeOwner));
    // Looked at behind what the check's news itself queued, before any scan
    // could bring the brief: the news alone must ask for it.
    std::optional<bool> askedOnTheNews;
    const QMetaObject::Connection looking
        = QObject::connect(&tools, &EnvironmentCheck::environmentChanged, &app().agents(), [&] {
              QMetaObject::invokeMethod(
                  &app().agents(), [&] { askedOnTheNews = session() && (session()->briefing || session()->brief); },
                  Qt::QueuedConnection);
          });
    const auto stopLooking = qScopeGuard([&] { QObject::disconnect(looking); });
    tools.refresh();
    ASSERT_TRUE(waitUntil([&] { return askedOnTheNews.has_value(); }));
    EXPECT_TRUE(*askedOnTheNews);
    EXPECT_TRUE(waitUntil([&] {
        return session() && session()->brief == QStringLiteral("Fixing the flaky parser test");
    })) << (session() ? session()->brief.value_or(QStringLiteral("<no brief>")).toStdString() : "<no session>");
    EXPECT_EQ(tools.environment().agents.first().path, claude);
    harness.defaults.remove(Settings::Keys::aiBriefs.key());
    harness.defaults.remove(Settings::Keys::aiBriefsChosen.key());
}

TEST_F(AppRoads, AcknowledgedTurnsAndHiddenThreadsAreKeptInTheApplicationsSettings)
{
    const QString threadID = QStringLiteral("codex:road-thread");
    writeCodexThread(QStringLiteral("road-thread"));
    ASSERT_TRUE(finishATurnWhileLookingElsewhere());
    ASSERT_TRUE(waitUntil([&] { return !harness.notifier.delivered.isEmpty(); }));

    // The finished turn is acknowledged by a click on its notification.
    harness.notifier.click(harness.notifier.delivered.first().identifier);
    ASSERT_TRUE(waitUntil([&] { return session() && session()->status == AgentSession::Status::idle; }));
    EXPECT_TRUE(harness.defaults.dictionary(QStringLiteral("acknowledgedTurns")).contains(kID));

    // The Codex thread is hidden from its row's menu, confirmed on its page.
    const auto listed = [&](const QString& id) {
        const auto& list = app().agents().sessions();
        return std::any_of(list.begin(), list.end(), [&](const AgentSession& s) { return s.id == id; });
    };
    ASSERT_TRUE(listed(threadID));
    app().notch().toggleFromKeyboard();
    app().notch().setTab(NotchPanelController::Tab::agents);
    ASSERT_TRUE(waitUntil([&] { return shown<AgentsView>() != nullptr; }));
    AgentSession thread;
    for (const auto& s : app().agents().sessions())
        if (s.id == threadID)
            thread = s;
    bool hid = false;
    for (const MenuItem& item : shown<AgentsView>()->menu(thread)) {
        if (item.title == QStringLiteral("Hide Thread\u2026")) {
            item.handler();
            hid = true;
        }
    }
    ASSERT_TRUE(hid);
    ASSERT_TRUE(waitUntil([&] { return shown<SessionDetailView>() != nullptr; }));
    ASSERT_TRUE(shown<SessionDetailView>()->isConfirmingEnd());
    shown<SessionDetailView>()->confirmEnd();
    ASSERT_TRUE(waitUntil([&] { return !listed(threadID); }));
    EXPECT_TRUE(harness.defaults.dictionary(QStringLiteral("hiddenSessions")).contains(threadID));

    // Both went to the application's settings and none to the standard file.
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue(QStringLiteral("acknowledgedTurns")));
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue(QStringLiteral("hiddenSessions")));

    // And both hold after a restart.
    harness.app.reset();
    harness.start();
    const auto again = scanned();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, AgentSession::Status::idle);
    EXPECT_FALSE(listed(threadID));
}

namespace {

// Qt's painter warnings, recorded while installed: nested graphics effects
// ("A paint device can only be painted by one painter at a time") and
// painters that never began ("Painter not active").
class PainterWarnings
{
public:
    PainterWarnings()
    {
        s_seen.clear();
        s_previous = qInstallMessageHandler(&PainterWarnings::record);
    }
    ~PainterWarnings() { qInstallMessageHandler(s_previous); }
    const QStringList& seen() const { return s_seen; }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.contains(QLatin1String("QPainter")) || message.contains(QLatin1String("Painter not active"))
            || message.contains(QLatin1String("paint device")))
            s_seen.append(message);
        s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_seen;
};

} // namespace

TEST_F(AppRoads, CardsAndTheComposerComeAndGoWithoutAPainterWarning)
{
    // Their entrances animate here, as in the application, while the notch opens and closes around them.
    PainterWarnings warnings;
    ViewTransitions::setEnabled(true);
    const auto noTransitions = qScopeGuard([] { ViewTransitions::setEnabled(false); });
    writeSession("busy");
    harness.start();
    ASSERT_TRUE(scanned());
    const auto notch = [&] { return qobject_cast<NotchView*>(panelContent()); };
    // Nothing on screen moves any more but what loops forever: no spring, fade or entrance left.
    const auto settled = [&] {
        return waitUntil([&] {
            QWidget* content = panelContent();
            if (!content || notch()->isAnimating())
                return false;
            const auto animations = content->findChildren<QAbstractAnimation*>();
            return std::none_of(animations.begin(), animations.end(), [](QAbstractAnimation* a) {
                return a->state() == QAbstractAnimation::Running && a->totalDuration() >= 0;
            });
        });
    };

    // The composer opens in the open notch; its project is no git repository and
    // there is one terminal, so two of its controls are unusable.
    app().notch().toggleFromKeyboard();
    app().notch().setTab(NotchPanelController::Tab::agents);
    ASSERT_TRUE(settled());
    app().notch().setComposingAgent(true);
    ASSERT_TRUE(waitUntil([&] { return shown<NewAgentView>() != nullptr; }));
    ASSERT_TRUE(settled());
    app().notch().setComposingAgent(false);
    ASSERT_TRUE(settled());

    // A card arrives in the open notch, which closes as the card goes.
    auto call = hook("/claude/permission",
        {{QStringLiteral("tool_name"), QStringLiteral("Bash")},
            {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("command"), QStringLiteral("npm test")}}},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}});
    ASSERT_TRUE(waitUntil([&] { return shown<ApprovalCard>() != nullptr; }));
    QTest::mouseClick(shown<ApprovalCard>()->button(QStringLiteral("Allow")), Qt::LeftButton);
    app().notch().collapse();
    ASSERT_TRUE(call->waitFinished());
    ASSERT_TRUE(settled());

    // A card arrives while the notch is closed; the user opens it and leaves again as the card comes in.
    auto second = hook("/claude/permission",
        {{QStringLiteral("tool_name"), QStringLiteral("Bash")},
            {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("command"), QStringLiteral("make")}}},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}});
    ASSERT_TRUE(waitUntil([&] { return app().bridge().approvals().size() == 1; }));
    if (!app().notch().isExpanded())
        app().notch().toggleFromKeyboard();
    ASSERT_TRUE(waitUntil([&] { return shown<ApprovalCard>() != nullptr; }));
    app().notch().collapse();
    ASSERT_TRUE(settled());
    app().notch().toggleFromKeyboard();
    ASSERT_TRUE(waitUntil([&] { return shown<ApprovalCard>() != nullptr; }));
    QTest::mouseClick(shown<ApprovalCard>()->button(QStringLiteral("Ask in Terminal")), Qt::LeftButton);
    ASSERT_TRUE(second->waitFinished());
    ASSERT_TRUE(settled());
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join(QLatin1Char('\n')).toStdString();
}

TEST_F(AppRoads, UnderWaylandTheSessionsMenuSaysWhenItsTerminalWindowCannotBeRaised)
{
    writeSession("idle", 7200);
    harness.start();
    ASSERT_TRUE(scanned());
    app().notch().toggleFromKeyboard();
    app().notch().setTab(NotchPanelController::Tab::agents);
    ASSERT_TRUE(waitUntil([&] { return shown<AgentsView>() != nullptr; }));
    const auto notes = [&] {
        QStringList out;
        for (const MenuItem& item : shown<AgentsView>()->menu(*session()))
            if (item.kind == MenuItem::Kind::action && !item.enabled)
                out << item.title;
        return out;
    };
    // On X11 every terminal window comes forward: nothing to say.
    EXPECT_TRUE(notes().isEmpty());
    // A Wayland session whose terminal is no X11 window: the menu says so.
    harness.workspace.everyWindow = false;
    ASSERT_EQ(notes().size(), 1);
    EXPECT_TRUE(notes().first().contains(QLatin1String("cannot be brought forward"))) << notes().first().toStdString();
    // One that runs through XWayland owns an X11 window: it does come forward.
    harness.workspace.owners = {agent().shellPid()};
    EXPECT_TRUE(notes().isEmpty());
}

namespace {

// The composer in the application's graph, with only the fake tools found.
class ComposerRoads : public ::testing::Test
{
protected:
    ComposerRoads()
    {
        for (const QString& profile : ClaudeHooks::configDirs(TestSupport::homeDir()))
            QDir(profile).removeRecursively();
        QDir(TestSupport::homeDir() + QStringLiteral("/.codex")).removeRecursively();
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        harness.defaults.set(Settings::Keys::launcherProject.key(), project.path());
    }
    ~ComposerRoads() override
    {
        harness.app.reset();
        QFile::remove(localClaude());
        QDir(TestSupport::homeDir() + QStringLiteral("/.claude")).removeRecursively();
    }

    static QString localClaude() { return TestSupport::homeDir() + QStringLiteral("/.local/bin/claude"); }
    NewAgentView* composer() const { return harness.shown<NewAgentView>(); }
    bool agentMenuShows(const QString& text) const
    {
        return TestSupport::visibleTexts(composer()->agentMenu()).contains(text);
    }

    QTemporaryDir project;
    TestSupport::FakeTools tools;
    TestSupport::PathPrepend onlyFakes {tools.dir(), true};
    TestSupport::FakeTerminal terminal {tools};
    TestSupport::AppHarness harness;
};

} // namespace

TEST_F(ComposerRoads, AClaudeCodeThatNeverRanIsOfferedAndOneThatIsGoneIsNot)
{
    // Installed where its installer puts it, never started: no ~/.claude yet.
    TestSupport::writeFile(localClaude(), "#!/bin/sh\n", true);
    harness.start();
    AppAssembly& app = *harness.app;
    app.notch().toggleFromKeyboard();
    app.notch().setTab(NotchPanelController::Tab::agents);
    app.notch().setComposingAgent(true);
    ASSERT_TRUE(waitUntil([&] { return composer() && !composer()->model().isLoading(); }));
    ASSERT_TRUE(waitUntil([&] { return composer()->model().agent().has_value(); }))
        << composer()->startButton()->toolTip().toStdString();
    EXPECT_EQ(composer()->model().agent()->configDir, TestSupport::homeDir() + QStringLiteral("/.claude"));
    EXPECT_EQ(composer()->model().agent()->executable, localClaude());
    EXPECT_TRUE(agentMenuShows(QStringLiteral("Claude")));
    EXPECT_TRUE(composer()->startButton()->isEnabled());
    EXPECT_EQ(composer()->startButton()->toolTip(), QString());

    // Claude Code ran once and made ~/.claude; then it was removed: nothing to start, and Start says why.
    TestSupport::writeFile(TestSupport::homeDir() + QStringLiteral("/.claude/settings.json"), "{}");
    QFile::remove(localClaude());
    app.tools().refresh();
    ASSERT_TRUE(waitUntil([&] { return composer() && composer()->model().agents().isEmpty(); }));
    EXPECT_TRUE(agentMenuShows(QStringLiteral("Agent")));
    EXPECT_FALSE(composer()->startButton()->isEnabled());
    EXPECT_EQ(composer()->startButton()->toolTip(),
        QStringLiteral("No coding agent was found: install Claude Code or Codex"));
}

// "Choose folder…" of the composer in the notch: Qt's own folder dialog in
// the application's dark look, not the desktop's light one.
TEST_F(ComposerRoads, ChooseFolderOpensADarkDialog)
{
    TestSupport::writeFile(localClaude(), "#!/bin/sh\n", true);
    harness.start();
    AppAssembly& app = *harness.app;
    app.notch().toggleFromKeyboard();
    app.notch().setTab(NotchPanelController::Tab::agents);
    app.notch().setComposingAgent(true);
    ASSERT_TRUE(waitUntil([&] { return composer() && !composer()->model().isLoading(); }));
    bool looked = false;
    TestSupport::whenModalDialogOpens([&](QDialog* dialog) {
        looked = true;
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_TRUE(files);
        EXPECT_TRUE(files->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(files->directory().absolutePath(), composer()->model().folderToChooseFrom());
        EXPECT_LT(TestSupport::lightShare(files->grab().toImage()), 0.05);
        TestSupport::saveSnapshot(files, QStringLiteral("app-composer-choose-folder"));
    });
    for (const MenuItem& item : composer()->projectMenuItems()) {
        if (item.title == QStringLiteral("Choose folder\u2026"))
            item.handler();
    }
    ASSERT_TRUE(waitUntil([&] { return looked; }, 10000));
}

// The footer's "Connect Claude for approvals" waits for the installed-tools
// check to find Claude Code, and a click before Claude Code ever ran makes none
// of its folders: the footer says why instead.
TEST_F(ComposerRoads, TheConnectLinkWaitsForClaudeCodeAndMakesNoFolderOfItsOwn)
{
    harness.start();
    AppAssembly& app = *harness.app;
    ASSERT_TRUE(waitUntil([&] { return !app.tools().isChecking(); }, 20000));
    app.notch().toggleFromKeyboard();
    app.notch().setTab(NotchPanelController::Tab::agents);
    const auto footer = [&] { return harness.shown<AgentsFooter>(); };
    ASSERT_TRUE(waitUntil([&] { return footer() != nullptr; }));
    TestSupport::drainEvents();
    EXPECT_FALSE(footer()->connectButton()->isVisible());

    TestSupport::writeFile(localClaude(), "#!/bin/sh\n", true);
    app.tools().refresh();
    ASSERT_TRUE(waitUntil([&] { return footer() && footer()->connectButton()->isVisible(); }, 20000));
    footer()->connectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return footer() && footer()->errorLabel()->isVisible(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(TestSupport::homeDir() + QStringLiteral("/.claude")));
    EXPECT_FALSE(footer()->connectButton()->isVisible());
    const QStringList texts = TestSupport::visibleTexts(footer());
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return t.contains(QStringLiteral("Start Claude Code once, then connect."));
    })) << texts.join(QLatin1Char('|')).toStdString();
}
