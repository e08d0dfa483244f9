/*
 * Drives SessionBriefs with a shell script in place of the claude tool, and checks when a run
 * starts, what it is given and what is kept of its answer. session() writes a transcript under the
 * test home, consider() turns a list of sessions into runs, and the script leaves files in m_dir
 * that recorded() and runs() read back. Time is a fake clock the tests move by hand, while the
 * runs are real processes that waitIdle() waits for. The files hold, release, fail and reply steer
 * the script, so they must be in place before the step that should see them.
 */
#include "AgentsTestUtil.h"
#include "fakes/FakeClock.h"

#include "agents/SessionBriefs.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace AgentsTest;
using Status = AgentSession::Status;

namespace {

// A fake claude: records its arguments (NUL-separated) and CLAUDE_CONFIG_DIR, counts
// how many runs overlap, waits for "release" when "hold" exists, and prints "reply"
// (or exits 1 when "fail" exists).
const char* fakeClaude = R"SH(#!/bin/sh
dir="$FAKE_CLAUDE_DIR"
me="$dir/running.$$"
: > "$me"
ls "$dir" | grep -c '^running\.' >> "$dir/overlap"
for a in "$@"; do printf '%s\0' "$a"; done > "$dir/args.$$"
printf '%s' "${CLAUDE_CONFIG_DIR-<unset>}" > "$dir/config.$$"
if [ -e "$dir/hold" ]; then
  i=0
  while [ ! -e "$dir/release" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
fi
rm -f "$me"
if [ -e "$dir/fail" ]; then echo "boom: bad things"; exit 1; fi
printf '{"type":"system"}\n'
cat "$dir/reply"
)SH";

class SessionBriefsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The script folder lies inside the home, so the home is cleaned before the folder is
        // made.
        cleanHome();
        m_dir = home() + QStringLiteral("/fake-claude-") + freshID();
        QDir().mkpath(m_dir);
        ASSERT_TRUE(TestSupport::writeFile(m_dir + QStringLiteral("/claude"), fakeClaude, true));
        setReply(QStringLiteral("Fixing the parser."));
        // SessionBriefs starts the script, not the test, so the script learns its folder from the
        // environment it inherits.
        qputenv("FAKE_CLAUDE_DIR", m_dir.toLocal8Bit());
        m_settings.setAiBriefs(true);
    }
    void TearDown() override
    {
        QDir(m_dir).removeRecursively();
        cleanHome();
    }

    // Sets what later runs answer. The compact form keeps the object on one line; the script
    // prints it after a "system" line, so the reader has to pick the result out of two lines.
    void setReply(const QString& line)
    {
        const QByteArray json = QJsonDocument(
            QJsonObject {{QStringLiteral("type"), QStringLiteral("result")},
                {QStringLiteral("result"),
                    line}}).toJson(QJsonDocument::Compact);
        ASSERT_TRUE(TestSupport::writeFile(m_dir + QStringLiteral("/reply"), json + "\n"));
    }

    // The options point at the fixture's clock and settings, so the returned object must be
    // destroyed before the fixture. The tests keep it in a local variable, which sees to that.
    std::unique_ptr<SessionBriefs> makeBriefs(std::function<void()> onChange = [] {})
    {
        SessionBriefs::Options o;
        o.clock = &m_clock;
        o.settings = &m_settings;
        o.claudePath = [dir = m_dir] { return std::optional<QString>(dir + QStringLiteral("/claude")); };
        o.onChange = std::move(onChange);
        o.home = TestSupport::homeDir();
        return std::make_unique<SessionBriefs>(o);
    }

    // A Claude Code session with a transcript that gives a digest.
    AgentSession session(
        const QString& sessionID, Status status, const QString& request = QStringLiteral("Fix the parser"))
    {
        // The session carries no path to its transcript, so the file must be named after the
        // session ID to be found. The request and the Bash call become the "Latest request" and
        // "Recent actions" of the digest.
        TestSupport::writeFile(
            home() + QStringLiteral("/.claude/projects/-work/") + sessionID + QStringLiteral(".jsonl"),
            jsonLine(userText(request))
                + jsonLine(
                    assistantToolUse(QStringLiteral("Bash"), {{QStringLiteral("command"), QStringLiteral("make")}})));
        AgentSession s;
        s.id = QStringLiteral("claude:") + sessionID;
        s.sessionID = sessionID;
        s.tool = AgentSession::Tool::claude;
        s.status = status;
        return s;
    }

    // Gives the contents, not the names, of the files called prefix, dot, process ID. The order is
    // that of the directory, so a test that compares contents does so after a single run.
    QStringList recorded(const char* prefix) const
    {
        QStringList out;
        QDirIterator it(m_dir, {QString::fromUtf8(prefix) + QStringLiteral(".*")}, QDir::Files);
        while (it.hasNext())
            out.append(QString::fromUtf8(TestSupport::readFile(it.next())));
        return out;
    }

    // The script writes its arguments before it looks for "hold", so a run that is being held
    // counts already.
    int runs() const { return int(recorded("args").size()); }

    // An empty running() is also the state before anything starts. Call this after consider(),
    // which fills running() before it returns.
    static bool waitIdle(SessionBriefs& b)
    {
        return TestSupport::waitUntil([&] { return b.running().isEmpty(); });
    }

    FakeClock m_clock;
    // The order of these members matters: m_settings is built on m_defaults, whose file lies in
    // m_defaultsDir, and they are destroyed in reverse.
    QTemporaryDir m_defaultsDir;
    UserDefaults m_defaults {m_defaultsDir.filePath(QStringLiteral("defaults.json"))};
    Settings m_settings {m_defaults};
    QString m_dir;
};

TEST_F(SessionBriefsTest, RunsClaudeWithTheExactCommandLine)
{
    int changes = 0;
    auto briefs = makeBriefs([&] { ++changes; });
    auto s = session(freshID(), Status::working);
    // The profile reaches the tool only as a folder: "work" gives .claude-work in the home, which
    // the script records from CLAUDE_CONFIG_DIR.
    s.profile = QStringLiteral("work");
    briefs->consider({s});
    // A session whose run has started is in both sets, so pending() is not just the queue behind
    // running().
    EXPECT_TRUE(briefs->pending().contains(s.id));
    EXPECT_TRUE(briefs->running().contains(s.id));
    ASSERT_TRUE(waitIdle(*briefs));

    // The reply ended in a full stop; the kept line has none.
    EXPECT_EQ(briefs->lines().value(s.id), QStringLiteral("Fixing the parser"));
    EXPECT_EQ(changes, 1);
    const QStringList args = recorded("args").value(0).split(QChar(0));
    const QString digest = QStringLiteral(
        "Status: working on it\n\nLatest request: Fix the parser\n\nRecent actions, oldest first:\n- Bash: make");
    // The empty string after --tools is a real, empty argument. The one at the end is not: the
    // script puts a NUL after each argument, the last included, so the split leaves one empty
    // piece more.
    const QStringList expected = {QStringLiteral("-p"), digest, QStringLiteral("--model"), QStringLiteral("haiku"),
        QStringLiteral("--no-session-persistence"), QStringLiteral("--settings"),
        QStringLiteral("{\"disableAllHooks\":true}"), QStringLiteral("--setting-sources"), QStringLiteral("user"),
        QStringLiteral("--strict-mcp-config"), QStringLiteral("--tools"), QStringLiteral(""),
        QStringLiteral("--output-format"), QStringLiteral("json"), QStringLiteral("--system-prompt"),
        SessionBriefs::systemPrompt(), QStringLiteral("")};
    EXPECT_EQ(args, expected);
    EXPECT_EQ(recorded("config"), QStringList {home() + QStringLiteral("/.claude-work")});
}

TEST_F(SessionBriefsTest, DefaultProfileLeavesTheConfigFolderUnset)
{
    // The script inherits the environment of the test run, and a value set there would be recorded
    // instead of <unset>. An empty value would not do either, as the script prints <unset> only
    // for a variable that does not exist.
    qunsetenv("CLAUDE_CONFIG_DIR");
    auto briefs = makeBriefs();
    briefs->consider({session(freshID(), Status::working)});
    ASSERT_TRUE(waitIdle(*briefs));
    EXPECT_EQ(recorded("config"), QStringList {QStringLiteral("<unset>")});
}

TEST_F(SessionBriefsTest, NeverMoreThanTwoAtOnce)
{
    // Each run now waits for "release", up to 400 rounds of 0.05 s or about 20 s, which keeps two
    // runs open while the limit is checked.
    TestSupport::writeFile(m_dir + QStringLiteral("/hold"), "");
    auto briefs = makeBriefs();
    const QList<AgentSession> list = {
        session(freshID(), Status::working), session(freshID(), Status::working), session(freshID(), Status::working)};
    briefs->consider(list);
    EXPECT_EQ(briefs->pending().size(), 3);
    EXPECT_EQ(briefs->running().size(), 2);
    // running() fills before the scripts have done anything, so the test waits for their argument
    // files to know that both are up.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return runs() == 2; }));
    briefs->consider(list); // while both still run: nothing more starts
    EXPECT_EQ(briefs->running().size(), 2);

    // The file stays, so the third run passes straight through although "hold" is still there.
    TestSupport::writeFile(m_dir + QStringLiteral("/release"), "");
    ASSERT_TRUE(waitIdle(*briefs));
    // The end of a run does not start the next one: the third session waits for another
    // consider(). The first two are not run again, since their status is the same and the clock
    // has not moved.
    briefs->consider(list);
    EXPECT_EQ(briefs->running().size(), 1);
    EXPECT_TRUE(briefs->running().contains(list[2].id));
    ASSERT_TRUE(waitIdle(*briefs));
    EXPECT_EQ(runs(), 3);
    EXPECT_EQ(briefs->lines().size(), 3);
    for (const QString& overlap : recorded("overlap").join(QStringLiteral("")).split(u'\n', Qt::SkipEmptyParts))
        EXPECT_LE(overlap.toInt(), 2);
}

TEST_F(SessionBriefsTest, NothingWhileTheChoiceIsOpen)
{
    auto briefs = makeBriefs();
    const auto s = session(freshID(), Status::working);
    briefs->consider({s});
    ASSERT_TRUE(waitIdle(*briefs));
    ASSERT_EQ(briefs->lines().size(), 1);

    m_settings.setAiBriefsChosen(false);
    const auto other = session(freshID(), Status::working);
    // One session has a line and the other has none: an open choice must drop the first line and
    // must not start the second session.
    briefs->consider({s, other});
    EXPECT_TRUE(briefs->lines().isEmpty());
    EXPECT_TRUE(briefs->pending().isEmpty());
    EXPECT_TRUE(briefs->running().isEmpty());
    EXPECT_EQ(runs(), 1);
}

TEST_F(SessionBriefsTest, BacksOffAfterAFailure)
{
    TestSupport::writeFile(m_dir + QStringLiteral("/fail"), "");
    auto briefs = makeBriefs();
    const auto a = session(freshID(), Status::working);
    briefs->consider({a});
    ASSERT_TRUE(waitIdle(*briefs));
    EXPECT_TRUE(briefs->failedAt().has_value());
    EXPECT_TRUE(briefs->lines().isEmpty());
    EXPECT_EQ(briefs->written().value(a.id).digest, QStringLiteral("")); // sent again next time

    // The cause is removed before the clock moves, so what keeps running() empty next is the pause
    // and not another failure.
    QFile::remove(m_dir + QStringLiteral("/fail"));
    const auto b = session(freshID(), Status::working);
    m_clock.advance(599);
    // The pause covers all sessions, also b, which never failed. It holds at 599 s and is over at
    // 599 + 2 = 601 s.
    briefs->consider({a, b});
    EXPECT_TRUE(briefs->running().isEmpty());
    EXPECT_TRUE(briefs->pending().isEmpty());

    m_clock.advance(2);
    briefs->consider({a, b});
    // The failed working session is retried (its 180 s have passed too), and b starts.
    EXPECT_EQ(briefs->running(), (QSet<QString> {a.id, b.id}));
    ASSERT_TRUE(waitIdle(*briefs));
    // A run that succeeds clears the failure. The count below is one failed run and two good ones.
    EXPECT_FALSE(briefs->failedAt().has_value());
    EXPECT_EQ(runs(), 3);
    EXPECT_EQ(briefs->lines().size(), 2);
}

TEST_F(SessionBriefsTest, ChangeRules)
{
    auto briefs = makeBriefs();
    const QString id = freshID();
    auto s = session(id, Status::working);
    briefs->consider({s});
    ASSERT_TRUE(waitIdle(*briefs));
    ASSERT_EQ(runs(), 1);

    // Working, unchanged status: not before 180 s.
    m_clock.advance(100);
    briefs->consider({s});
    EXPECT_TRUE(briefs->running().isEmpty());
    // At 180 s it runs; an unchanged digest does not reach the tool, and the line stays.
    m_clock.advance(80);
    // 100 + 80 is exactly 180, so the limit itself is enough. The session shows as running while
    // its digest is compared, yet runs() stays at 1 because the script is not started.
    briefs->consider({s});
    EXPECT_EQ(briefs->running().size(), 1);
    ASSERT_TRUE(waitIdle(*briefs));
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(briefs->lines().value(s.id), QStringLiteral("Fixing the parser"));

    // Finished: one more brief (the status line changes the digest).
    setReply(QStringLiteral("Parser fixed"));
    s.status = Status::yourTurn;
    // The clock has not moved since the check at 180 s, so the turn from working to yourTurn does
    // not wait for another 180 s.
    briefs->consider({s});
    ASSERT_TRUE(waitIdle(*briefs));
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(briefs->lines().value(s.id), QStringLiteral("Parser fixed"));
    // yourTurn to idle starts nothing.
    s.status = Status::idle;
    briefs->consider({s});
    EXPECT_TRUE(briefs->running().isEmpty());

    // Waiting sessions never start and are not pending; recaps and Codex never get briefs.
    auto waiting = session(freshID(), Status::waiting);
    auto recap = session(freshID(), Status::working);
    recap.recap = QStringLiteral("Own recap");
    auto codex = session(freshID(), Status::working);
    codex.tool = AgentSession::Tool::codex;
    briefs->consider({s, waiting, recap, codex});
    EXPECT_TRUE(briefs->running().isEmpty());
    EXPECT_TRUE(briefs->pending().isEmpty());

    // A session that leaves the list is forgotten.
    briefs->consider({});
    EXPECT_TRUE(briefs->lines().isEmpty());
    EXPECT_TRUE(briefs->written().isEmpty());
}

TEST_F(SessionBriefsTest, FailureOutputsBecomeMessages)
{
    TestSupport::writeFile(m_dir + QStringLiteral("/fail"), "");
    // write() is called directly here, without the rules of consider(), and returns either a
    // result or a BriefError.
    const auto failed = SessionBriefs::write(QStringLiteral("digest"), m_dir + QStringLiteral("/claude"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<SessionBriefs::BriefError>(failed));
    // With "fail" present the script exits before it prints any JSON, so its plain output, line
    // break included, is the whole message.
    EXPECT_EQ(std::get<SessionBriefs::BriefError>(failed).message, QStringLiteral("boom: bad things\n"));
    const auto missing
        = SessionBriefs::write(QStringLiteral("digest"), m_dir + QStringLiteral("/nothing-here"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<SessionBriefs::BriefError>(missing));
    // A program that cannot start prints nothing, but the error must still carry a text.
    EXPECT_FALSE(std::get<SessionBriefs::BriefError>(missing).message.isEmpty());
    QFile::remove(m_dir + QStringLiteral("/fail"));
    TestSupport::writeFile(
        m_dir + QStringLiteral("/reply"), "{\"type\":\"result\",\"is_error\":true,\"result\":\"Credit low\"}\n");
    const auto error = SessionBriefs::write(QStringLiteral("digest"), m_dir + QStringLiteral("/claude"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<SessionBriefs::BriefError>(error));
    // The script exits with 0 here, so is_error in the reply alone makes this a failure. The
    // message starts with the first line of output, not with the result text "Credit low".
    EXPECT_TRUE(std::get<SessionBriefs::BriefError>(error).message.startsWith(QStringLiteral("{\"type\":\"system\"}")));
}

} // namespace

TEST(SessionBriefsClaude, OnlyTheInstalledToolsChecksAbsoluteClaude)
{
    const auto environment = [](std::optional<QString> claudePath) {
        DevEnvironment env;
        // Codex comes first and has an absolute path in every case, so a lookup that took the
        // first tool would return /usr/bin/codex where nothing is expected.
        env.agents = {DevEnvironment::Tool {
                          QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("/usr/bin/codex"), true},
            DevEnvironment::Tool {
                QStringLiteral("claude"), QStringLiteral("Claude Code"), std::move(claudePath), true}};
        return env;
    };
    // The last case is not the same as nullopt: the optional holds a value, a null string, and
    // that must give no path either.
    const struct
    {
        std::optional<QString> path;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("/home/me/.local/bin/claude"), QStringLiteral("/home/me/.local/bin/claude")},
        {std::nullopt, std::nullopt},
        {QStringLiteral("claude"), std::nullopt}, // an alias or a bare name is no path
        {QString(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionBriefs::claudePath(environment(c.path)), c.expected)
            << c.path.value_or(QStringLiteral("<none>")).toStdString();
    EXPECT_EQ(SessionBriefs::claudePath(DevEnvironment {}), std::nullopt); // before the first detection
}
