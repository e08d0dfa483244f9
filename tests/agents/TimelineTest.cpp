/*
 * Checks how a session's transcript is turned into a timeline of its latest turn: title, request,
 * tool steps and reply. claude() and codex() take a path and answer with an optional, so a test
 * asserts that there is a value before looking into it. claudeFromLines() does the same work on
 * lines already split, tail() picks the lines to read, and describe() and cleanPrompt() are the
 * text rules tested on their own through tables. Sample transcripts come from fixtures, while the
 * odd and the long files are written into a temporary folder.
 */
#include "agents/SessionTimeline.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::fixture;
using Step = SessionTimeline::Step;

namespace {

// Text that is not a JSON object gives an empty object here and no error, so a typo in a table row
// shows up as a wrong detail.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

TEST(SessionTimeline, ClaudeTranscriptGivesTheLatestTurn)
{
    const auto t = SessionTimeline::claude(fixture(QStringLiteral("claude-turn.jsonl")));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, QStringLiteral("Fix the flaky test suite"));
    EXPECT_EQ(t->request, QStringLiteral("Please fix the tests.\n[pasted text]\nThey fail on CI."));
    EXPECT_EQ(t->stepCount, 7); // the side chain's call is not counted
    // stepCount covers the whole turn while steps keeps its newest calls: of the 7 counted, 3 are
    // dropped and the list starts at toolu_04.
    ASSERT_EQ(t->steps.size(), 4);
    EXPECT_EQ(
        t->steps[0], (Step {QStringLiteral("toolu_04"), QStringLiteral("Edit"), QStringLiteral("test/api.test.js")}));
    EXPECT_EQ(
        t->steps[1], (Step {QStringLiteral("toolu_05"), QStringLiteral("Bash"), QStringLiteral("Run the tests")}));
    EXPECT_EQ(t->steps[2].tool, QStringLiteral("mcp__github__create_issue"));
    EXPECT_EQ(t->steps[2].detail, QString());
    // This call is checked field by field, because its id is made by the reader and only has to be
    // there.
    EXPECT_FALSE(t->steps[2].id.isEmpty());
    EXPECT_EQ(t->steps[3],
        (Step {QStringLiteral("toolu_07"), QStringLiteral("WebFetch"), QStringLiteral("https://example.com/docs")}));
    EXPECT_EQ(t->reply, QStringLiteral("The tests pass now: the **timeout** was too short."));
}

TEST(SessionTimeline, UnchangedFileGivesAnEqualTimeline)
{
    // The id-less step keeps its id, so two reads compare equal and nothing republishes.
    const auto a = SessionTimeline::claude(fixture(QStringLiteral("claude-turn.jsonl")));
    const auto b = SessionTimeline::claude(fixture(QStringLiteral("claude-turn.jsonl")));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(SessionTimeline, CodexRolloutGivesTheLatestTurn)
{
    const auto t = SessionTimeline::codex(fixture(QStringLiteral("codex-rollout.jsonl")));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, std::nullopt);
    EXPECT_EQ(t->request, QStringLiteral("Rename the build target")); // the "<environment…" message is skipped
    EXPECT_EQ(t->stepCount, 3);
    ASSERT_EQ(t->steps.size(), 3);
    EXPECT_EQ(t->steps[0], (Step {QStringLiteral("call_A1"), QStringLiteral("shell"), QStringLiteral("make")}));
    EXPECT_EQ(t->steps[1],
        (Step {QStringLiteral("call_A2"), QStringLiteral("apply_patch"), QStringLiteral("app/config.json")}));
    EXPECT_EQ(t->steps[2].tool, QStringLiteral("shell"));
    // One script with two commands gives one step, with the two joined by a middle dot that has
    // two spaces on each side.
    EXPECT_EQ(t->steps[2].detail, QStringLiteral("git status  \u00b7  rg \"target\" src"));
    EXPECT_EQ(t->reply, QStringLiteral("Renamed the target to `app`."));
}

TEST(SessionTimeline, UnreadableAndEmptyFiles)
{
    EXPECT_EQ(SessionTimeline::claude(QStringLiteral("/nonexistent/x.jsonl")), std::nullopt);
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.jsonl"));
    TestSupport::writeFile(empty, QByteArray());
    // A file with no bytes answers like a missing one, with no timeline at all. The junk file
    // below differs: it has lines, so there is a timeline, and every field of it stays at its
    // default.
    EXPECT_EQ(SessionTimeline::codex(empty), std::nullopt);
    const QString junk = dir.filePath(QStringLiteral("junk.jsonl"));
    TestSupport::writeFile(junk, "not json\n[1,2]\n{\"type\":\"assistant\"}\n");
    const auto t = SessionTimeline::claude(junk);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, SessionTimeline {});
}

TEST(SessionTimeline, RequestFallsBackToLastPromptAndToolResultsAreNotRequests)
{
    // The user entry holds nothing but a tool result, so it must not become the request. With no
    // real prompt left, the newer of the two stored prompts is taken.
    const QByteArray lines
        = "{\"type\":\"last-prompt\",\"lastPrompt\":\"older stored prompt\"}\n"
          "{\"type\":\"last-prompt\",\"lastPrompt\":\"newest stored prompt\"}\n"
          "{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\"}]}}\n"
          "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]}}\n";
    // The text ends in a line feed, so split() leaves an empty last element that must do no harm.
    const auto t = SessionTimeline::claudeFromLines(lines.split('\n'));
    EXPECT_EQ(t.request, QStringLiteral("newest stored prompt"));
    EXPECT_EQ(t.reply, QStringLiteral("hi"));
}

// The line the tail begins inside of is read from its start, whole when it is short.
TEST(SessionTimeline, LongFileTakesTheLineItsTailBeginsInsideWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.jsonl"));
    const QByteArray first = "{\"type\":\"last-prompt\",\"lastPrompt\":\"first line\"}\n";
    QByteArray filler = "{\"type\":\"x\",\"pad\":\"" + QByteArray(1000, 'a') + "\"}\n";
    QByteArray big = first;
    // Stops at the first size at least 10 bytes past tailBytes, so the tail starts after the
    // file's first byte. The checks need that start to fall inside the 49 bytes of the first line,
    // so the lengths of first and filler matter.
    while (big.size() < SessionTimeline::tailBytes + 10)
        big += filler;
    TestSupport::writeFile(path, big);
    const auto lines = SessionTimeline::tail(path);
    ASSERT_TRUE(lines);
    ASSERT_GE(lines->size(), 2);
    EXPECT_EQ(lines->first(), first.trimmed());
    EXPECT_TRUE(lines->at(1).startsWith("{\"type\":\"x\""));
    // One line for the first entry and one for each filler; the closing line feed adds no empty
    // line.
    EXPECT_EQ(lines->size(), 1 + (big.size() - first.size()) / filler.size());

    const QString shortPath = dir.filePath(QStringLiteral("short.jsonl"));
    TestSupport::writeFile(shortPath, first + filler);
    EXPECT_EQ(SessionTimeline::tail(shortPath)->first(), first.trimmed());
    EXPECT_EQ(SessionTimeline::claude(shortPath)->request, QStringLiteral("first line"));
}

TEST(SessionTimeline, DescribeRules)
{
    // A description wins over the command, and a path wins over a pattern. Paths keep their last
    // two parts. From a command the first line with text is taken and a leading "cd … &&" is
    // dropped: "\n\n  cd x &&  make all  \nsecond" becomes "make all". An unknown tool gives an
    // empty detail.
    const struct
    {
        const char* tool;
        // The rows are raw strings, so \n in them is JSON's escape and turns into a line feed only
        // when json() parses it.
        const char* input;
        const char* detail;
    } cases[] = {
        {"Bash", R"({"command":"npm test","description":"Run the tests"})", "Run the tests"},
        {"Bash", R"({"command":"cd /repo && npm test"})", "npm test"},
        {"Bash", R"({"command":"\n\n  cd x &&  make all  \nsecond"})", "make all"},
        {"shell", R"({"command":["bash","-lc","cd app && make"]})", "make"},
        {"shell", R"({"command":["git","status"]})", "git status"},
        {"Read", R"({"file_path":"/Users/me/src/app/notes.txt"})", "app/notes.txt"},
        {"Glob", R"({"path":"notes.txt"})", "notes.txt"},
        {"Grep", R"({"pattern":"a|b","path":"src/x"})", "src/x"},
        {"WebSearch", R"({"query":"qt docs"})", "qt docs"},
        {"Task", R"({"description":"Explore","prompt":"p"})", "Explore"},
        {"apply_patch", R"({"patch":"*** Begin Patch\n*** Update File: src/app/config.json\n"})", "app/config.json"},
        {"shell", R"({"script":"cmd: \"ls -la\" and cmd:\"cd a && echo \\\"hi\\\"\""})", "ls -la  \u00b7  echo \"hi\""},
        {"Other", R"({"x":1})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionTimeline::describe(QString::fromUtf8(c.tool), json(c.input)), QString::fromUtf8(c.detail))
            << c.tool << " " << c.input;
}

TEST(SessionTimeline, CleanPrompt)
{
    // Each block ends at its own closing tag, so two adjacent blocks give two markers. A block
    // that is never closed swallows the rest of the text.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a <pasted_content id=\"1\">x\ny</pasted_content> b", "a [pasted text] b"},
        {"see\n<pasted_content>never closed\nmore", "see\n[pasted text]"},
        {"  plain  \n", "plain"},
        {"<pasted_content>1</pasted_content><pasted_content>2</pasted_content>", "[pasted text][pasted text]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionTimeline::cleanPrompt(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
