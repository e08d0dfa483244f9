/*
 * Checks how a pending tool call is recognised as already answered from the session's transcript,
 * along with the helpers that go with it. Small builders write transcript lines as JSON, and a
 * table of cases passes them to the text search; a further test runs the search over real files
 * and shows which paths are read at all. The rest covers the key by which tool inputs are
 * compared, the text that describes a call, and the lookup of a session's process id. Tests that
 * write files share one home folder and clear the profiles in it before and after.
 */
#include "agents/TerminalAnswerCheck.h"
#include "agents/ClaudeSessionLocator.h"
#include "agents/HookReplies.h"

#include "HookTestUtil.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::writeFile;

namespace {

// The half second lets the cases place a result a single millisecond after the arrival, or exactly
// on it.
const QDateTime kArrived = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00.500Z"), Qt::ISODateWithMs);
const QJsonObject kInput {{QStringLiteral("command"), QStringLiteral("npm test")}, {QStringLiteral("timeout"), 120000}};

// The compact form has no line breaks of its own, so each object takes exactly one line of the
// transcript.
QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Builds the line in which the assistant calls a tool. The timestamp is left out unless given,
// because the search doesn't need one on this line.
QByteArray toolUse(const QString& id, const QString& name, const QJsonValue& input, const QString& stamp = {})
{
    QJsonObject o {{QStringLiteral("type"), QStringLiteral("assistant")},
        {QStringLiteral("message"),
            QJsonObject {{QStringLiteral("content"),
                QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_use")},
                    {QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("input"), input}}}}}}};
    if (!stamp.isEmpty())
        o.insert(QStringLiteral("timestamp"), stamp);
    return line(o);
}

// Builds the line that answers a call, tied to it by the id alone. The time is a JSON value and
// not a string, so that a case can pass a number, or Undefined to leave the field out.
QByteArray toolResult(const QString& id, const QJsonValue& stamp)
{
    QJsonObject o {{QStringLiteral("type"), QStringLiteral("user")},
        {QStringLiteral("message"),
            QJsonObject {{QStringLiteral("content"),
                QJsonArray {QJsonObject {
                    {QStringLiteral("type"), QStringLiteral("tool_result")}, {QStringLiteral("tool_use_id"), id}}}}}}};
    if (!stamp.isUndefined())
        o.insert(QStringLiteral("timestamp"), stamp);
    return line(o);
}

// Fixes the tool and the arrival time, so that a case differs from the others only in its
// transcript.
bool check(const QByteArray& text, const QJsonValue& input = kInput)
{
    return TerminalAnswerCheck::hasResult(text, QStringLiteral("Bash"), HookReplies::inputKey(input), kArrived);
}

} // namespace

// A call counts as answered in two steps. A tool use with the same tool name and the same input
// key supplies an id, and a result with that id must then carry a time later than the arrival. The
// two lines may come in either order, and a time on the use line plays no part, even one years
// before the arrival.
TEST(TerminalAnswerCheck, FindsAResultOfTheSameCallAfterTheArrival)
{
    const QJsonObject reordered = QJsonDocument::fromJson(R"({"timeout":120000,"command":"npm test"})").object();
    // Times are compared as moments and strictly: .501 is after .500 and counts, .500 itself
    // doesn't. 11:00:01+01:00 is 10:00:01 in UTC and so also counts. A time that is missing,
    // unreadable, numeric or without a zone can't be placed against the arrival, and such a result
    // is ignored.
    const struct
    {
        const char* name;
        // Some texts are damaged on purpose. A first line cut in the middle is what reading only
        // the end of a file leaves behind, and it must not stop the lines after it from being
        // read. Bytes that aren't valid UTF-8 in an unrelated field don't spoil their line either.
        // A content list that mixes in a plain string is passed over whole, even with a matching
        // result in it.
        QByteArray text;
        bool found;
    } cases[] = {
        {"result a millisecond later",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:00.501Z")),
            true},
        {"result at the arrival time",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:00.500Z")),
            false},
        {"result before the arrival",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T09:59:00Z")),
            false},
        {"whole seconds and another zone",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T11:00:01+01:00")),
            true},
        {"keys in another order",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), reordered)
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01Z")),
            true},
        {"different command",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"),
                QJsonObject {
                    {QStringLiteral("command"), QStringLiteral("npm run build")}, {QStringLiteral("timeout"), 120000}})
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01Z")),
            false},
        {"different tool",
            toolUse(QStringLiteral("t1"), QStringLiteral("Shell"), kInput)
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01Z")),
            false},
        {"result of another call",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t2"), QStringLiteral("2026-03-01T10:00:01Z")),
            false},
        {"result listed before its use",
            toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01Z"))
                + toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput),
            true},
        {"result without a time",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), QJsonValue::Undefined),
            false},
        {"result with an unreadable time",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), QStringLiteral("yesterday")),
            false},
        {"result time without a zone",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01")),
            false},
        {"numeric time",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), 1772359201),
            false},
        {"use line carries its own time",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput, QStringLiteral("2020-01-01T00:00:00Z"))
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01Z")),
            true},
        {"cut first line and junk",
            "ol_use\",\"id\":\"t1\"}]}}\n\n\"tool_result garbage\n"
                + toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01Z")),
            true},
        {"content that is not a list of objects",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + line({{QStringLiteral("timestamp"), QStringLiteral("2026-03-01T10:00:01Z")},
                    {QStringLiteral("message"),
                        QJsonObject {{QStringLiteral("content"),
                            QJsonArray {QStringLiteral("\"tool_result"),
                                QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_result")},
                                    {QStringLiteral("tool_use_id"), QStringLiteral("t1")}}}}}}}),
            false},
        {"invalid UTF-8 elsewhere in the line",
            toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
                + QByteArray(R"({"timestamp":"2026-03-01T10:00:01Z","x":")") + "\xff\xfe"
                + R"(","message":{"content":[{"type":"tool_result","tool_use_id":"t1"}]}})" + "\n",
            true},
        {"empty text", "", false},
    };
    // The case name is printed with a failure, and the remaining cases still run.
    for (const auto& c : cases)
        EXPECT_EQ(check(c.text), c.found) << c.name;
}

TEST(TerminalAnswerCheck, EmptyInputKeyNeverMatches)
{
    // The transcript holds a use and a later result that would fit in every other way, so only the
    // empty key can be the reason for the refusal.
    const QByteArray text = toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), QStringLiteral("a string input"))
        + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01Z"));
    // An input that is neither an object nor a list gets an empty key. If empty keys could match,
    // any two such inputs would pass for the same call.
    EXPECT_EQ(HookReplies::inputKey(QJsonValue(QStringLiteral("a string input"))), QStringLiteral(""));
    EXPECT_FALSE(TerminalAnswerCheck::hasResult(text, QStringLiteral("Bash"), QStringLiteral(""), kArrived));
}

TEST(TerminalAnswerCheck, RunReadsEachTranscriptsTailAndReportsOnlyAnsweredJobs)
{
    HookTest::removeProfiles();
    const QString projects = TestSupport::homeDir() + QStringLiteral("/.claude/projects/-p");
    const QString a = projects + QStringLiteral("/a.jsonl");
    // Older than the last mebibyte: only the tail is read, so this use is not seen.
    QByteArray text = toolUse(QStringLiteral("old"), QStringLiteral("Bash"),
                          QJsonObject {{QStringLiteral("command"), QStringLiteral("old")}})
        + QByteArray(1024 * 1024, ' ') + '\n';
    // The result for the old call does lie within the part that is read. Its job therefore goes
    // unanswered because the use is out of reach, not because the result is.
    text += toolUse(QStringLiteral("t1"), QStringLiteral("Bash"), kInput)
        + toolResult(QStringLiteral("t1"), QStringLiteral("2026-03-01T10:00:01Z"))
        + toolResult(QStringLiteral("old"), QStringLiteral("2026-03-01T10:00:01Z"));
    ASSERT_TRUE(writeFile(a, text));
    // The ids tie what run() returns to the jobs passed in; they have nothing to do with the ids
    // inside the transcript.
    const QUuid answered = QUuid::createUuid(), other = QUuid::createUuid(), old = QUuid::createUuid(),
                missing = QUuid::createUuid();
    // The first three jobs share one transcript and differ only in the input looked for. The last
    // names a file that doesn't exist, which must leave it unanswered without disturbing the
    // others.
    const QList<TerminalAnswerCheck::Job> jobs = {
        {answered, a, QStringLiteral("Bash"), HookReplies::inputKey(kInput), kArrived},
        {other, a, QStringLiteral("Bash"),
            HookReplies::inputKey(QJsonObject {{QStringLiteral("command"), QStringLiteral("ls")}}), kArrived},
        {old, a, QStringLiteral("Bash"),
            HookReplies::inputKey(QJsonObject {{QStringLiteral("command"), QStringLiteral("old")}}), kArrived},
        {missing, projects + QStringLiteral("/none.jsonl"), QStringLiteral("Bash"), HookReplies::inputKey(kInput),
            kArrived},
    };
    EXPECT_EQ(TerminalAnswerCheck::run(TestSupport::homeDir(), jobs), QSet<QUuid> {answered});

    // The same answered transcript anywhere but in a profile's projects folder is not read.
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("a.jsonl"));
    ASSERT_TRUE(writeFile(outside, text));
    ASSERT_TRUE(QFile::link(outside, projects + QStringLiteral("/link.jsonl")));
    // Three ways to reach the outside file: its plain path, a link inside the projects folder, and
    // a path that begins with that folder but climbs three levels, from -p through projects and
    // .claude up to the home folder. The last two would pass a comparison of the path's beginning,
    // so they show that the real location is what decides.
    for (const QString& path : {outside, QString(projects + QStringLiteral("/link.jsonl")),
             QString(projects + QStringLiteral("/../../../") + QDir(TestSupport::homeDir()).relativeFilePath(outside))})
        EXPECT_TRUE(TerminalAnswerCheck::run(
            TestSupport::homeDir(), {{answered, path, QStringLiteral("Bash"), HookReplies::inputKey(kInput), kArrived}})
                        .isEmpty())
            << path.toStdString();
    // Also takes away the link and transcript made here, so that later tests start with no
    // profiles in the shared home.
    HookTest::removeProfiles();
}

TEST(TerminalAnswerCheck, InputKeyAndSubjectFollowTheCardRules)
{
    // Object keys are sorted and slashes escaped, so that the same input gives the same key in
    // whatever order it was written. Changing either would alter the keys being compared.
    EXPECT_EQ(
        HookReplies::inputKey(QJsonObject {{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("x/y")}}),
        QStringLiteral(R"({"a":"x\/y","b":1})"));
    // A list keeps its order, since there the order is part of the value.
    EXPECT_EQ(HookReplies::inputKey(QJsonArray {1, QStringLiteral("/")}), QStringLiteral(R"([1,"\/"])"));
    EXPECT_EQ(HookReplies::inputKey(QJsonValue(3)), QStringLiteral(""));

    // The subject is a single telling field where there is one, and the command goes before the
    // path.
    EXPECT_EQ(HookReplies::subject(QStringLiteral("Bash"),
                  {{QStringLiteral("command"), QStringLiteral("ls")}, {QStringLiteral("path"), QStringLiteral("/p")}}),
        QStringLiteral("ls"));
    // An empty command is passed over, and the pattern is preferred to the prompt.
    EXPECT_EQ(HookReplies::subject(QStringLiteral("Grep"),
                  {{QStringLiteral("command"), QStringLiteral("")}, {QStringLiteral("pattern"), QStringLiteral("TODO")},
                      {QStringLiteral("prompt"), QStringLiteral("p")}}),
        QStringLiteral("TODO"));
    // A command that isn't text can't serve as the subject, and no other known field is present,
    // so the whole input is shown as JSON.
    EXPECT_EQ(HookReplies::subject(QStringLiteral("Task"), {{QStringLiteral("command"), 5}, {QStringLiteral("z"), 1}}),
        QStringLiteral(R"({"command":5,"z":1})"));
    // With no input at all, the tool's name is what remains.
    EXPECT_EQ(HookReplies::subject(QStringLiteral("Tool"), {}), QStringLiteral("Tool"));
    // Long inputs are cut at 300 user-perceived characters (a flag emoji counts as one).
    const QString flags = QString::fromUtf8("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa").repeated(400);
    const QString subject = HookReplies::subject(QStringLiteral("X"), {{QStringLiteral("a"), flags}});
    EXPECT_EQ(subject.left(6), QStringLiteral("{\"a\":\""));
    // The opening {"a":" takes 6 of the 300 characters and leaves room for 294 flags of 4 units
    // each, so the size is 6 + 1176 = 1182. A cut by units would have given 300 and could have
    // split a flag.
    EXPECT_EQ(subject.size(), 6 + 294 * 4);
}

TEST(ClaudeSessionLocator, FirstMatchingSessionFileInProfileOrder)
{
    HookTest::removeProfiles();
    const QString home = TestSupport::homeDir();
    // This is the first file naming s1, but its pid is a string and not a number, so the search
    // goes on instead of ending here.
    writeFile(home + QStringLiteral("/.claude/sessions/a.json"), R"({"sessionId":"s1","pid":"100"})");
    writeFile(home + QStringLiteral("/.claude/sessions/b.json"), R"({"sessionId":"s2","pid":200})");
    // Names s1 with a usable pid, but the file doesn't end in .json and is skipped.
    writeFile(home + QStringLiteral("/.claude/sessions/c.txt"), R"({"sessionId":"s1","pid":300})");
    // A negative number is no process id, so looking for s3 finds nothing.
    writeFile(home + QStringLiteral("/.claude/sessions/d.json"), R"({"sessionId":"s3","pid":-1})");
    // The first usable match for s1. The next profile has one too, with pid 500, and 400 wins
    // because the profiles are searched in order.
    writeFile(home + QStringLiteral("/.claude-b/sessions/e.json"), R"({"sessionId":"s1","pid":400})");
    writeFile(home + QStringLiteral("/.claude-c/sessions/f.json"), R"({"sessionId":"s1","pid":500})");
    // Looking for an id that no file holds has to get past this one, which must count as no match
    // and not as a failure.
    writeFile(home + QStringLiteral("/.claude-c/sessions/g.json"), "not json");
    EXPECT_EQ(ClaudeSessionLocator::pid(TestSupport::homeDir(), QStringLiteral("s1")), 400);
    EXPECT_EQ(ClaudeSessionLocator::pid(TestSupport::homeDir(), QStringLiteral("s2")), 200);
    EXPECT_EQ(ClaudeSessionLocator::pid(TestSupport::homeDir(), QStringLiteral("s3")), std::nullopt);
    EXPECT_EQ(ClaudeSessionLocator::pid(TestSupport::homeDir(), QStringLiteral("nope")), std::nullopt);
    HookTest::removeProfiles();
}
