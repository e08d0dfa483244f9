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

const QDateTime kArrived = QDateTime::fromString("2026-03-01T10:00:00.500Z", Qt::ISODateWithMs);
const QJsonObject kInput {{"command", "npm test"}, {"timeout", 120000}};

QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray toolUse(const QString& id, const QString& name, const QJsonValue& input, const QString& stamp = {})
{
    QJsonObject o {{"type", "assistant"},
        {"message",
            QJsonObject {{"content",
                QJsonArray {QJsonObject {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}}}}}};
    if (!stamp.isEmpty())
        o.insert("timestamp", stamp);
    return line(o);
}

QByteArray toolResult(const QString& id, const QJsonValue& stamp)
{
    QJsonObject o {{"type", "user"},
        {"message",
            QJsonObject {{"content", QJsonArray {QJsonObject {{"type", "tool_result"}, {"tool_use_id", id}}}}}}};
    if (!stamp.isUndefined())
        o.insert("timestamp", stamp);
    return line(o);
}

bool check(const QByteArray& text, const QJsonValue& input = kInput)
{
    return TerminalAnswerCheck::hasResult(text, "Bash", HookReplies::inputKey(input), kArrived);
}

} // namespace

TEST(TerminalAnswerCheck, FindsAResultOfTheSameCallAfterTheArrival)
{
    const QJsonObject reordered = QJsonDocument::fromJson(R"({"timeout":120000,"command":"npm test"})").object();
    const struct
    {
        const char* name;
        QByteArray text;
        bool found;
    } cases[] = {
        {"result a millisecond later", toolUse("t1", "Bash", kInput) + toolResult("t1", "2026-03-01T10:00:00.501Z"),
            true},
        {"result at the arrival time", toolUse("t1", "Bash", kInput) + toolResult("t1", "2026-03-01T10:00:00.500Z"),
            false},
        {"result before the arrival", toolUse("t1", "Bash", kInput) + toolResult("t1", "2026-03-01T09:59:00Z"), false},
        {"whole seconds and another zone",
            toolUse("t1", "Bash", kInput) + toolResult("t1", "2026-03-01T11:00:01+01:00"), true},
        {"keys in another order", toolUse("t1", "Bash", reordered) + toolResult("t1", "2026-03-01T10:00:01Z"), true},
        {"different command",
            toolUse("t1", "Bash", QJsonObject {{"command", "npm run build"}, {"timeout", 120000}})
                + toolResult("t1", "2026-03-01T10:00:01Z"),
            false},
        {"different tool", toolUse("t1", "Shell", kInput) + toolResult("t1", "2026-03-01T10:00:01Z"), false},
        {"result of another call", toolUse("t1", "Bash", kInput) + toolResult("t2", "2026-03-01T10:00:01Z"), false},
        {"result listed before its use", toolResult("t1", "2026-03-01T10:00:01Z") + toolUse("t1", "Bash", kInput),
            true},
        {"result without a time", toolUse("t1", "Bash", kInput) + toolResult("t1", QJsonValue::Undefined), false},
        {"result with an unreadable time", toolUse("t1", "Bash", kInput) + toolResult("t1", "yesterday"), false},
        {"result time without a zone", toolUse("t1", "Bash", kInput) + toolResult("t1", "2026-03-01T10:00:01"), false},
        {"numeric time", toolUse("t1", "Bash", kInput) + toolResult("t1", 1772359201), false},
        {"use line carries its own time",
            toolUse("t1", "Bash", kInput, "2020-01-01T00:00:00Z") + toolResult("t1", "2026-03-01T10:00:01Z"), true},
        {"cut first line and junk",
            "ol_use\",\"id\":\"t1\"}]}}\n\n\"tool_result garbage\n" + toolUse("t1", "Bash", kInput)
                + toolResult("t1", "2026-03-01T10:00:01Z"),
            true},
        {"content that is not a list of objects",
            toolUse("t1", "Bash", kInput)
                + line({{"timestamp", "2026-03-01T10:00:01Z"},
                    {"message",
                        QJsonObject {{"content",
                            QJsonArray {
                                "\"tool_result", QJsonObject {{"type", "tool_result"}, {"tool_use_id", "t1"}}}}}}}),
            false},
        {"invalid UTF-8 elsewhere in the line",
            toolUse("t1", "Bash", kInput) + QByteArray(R"({"timestamp":"2026-03-01T10:00:01Z","x":")") + "\xff\xfe"
                + R"(","message":{"content":[{"type":"tool_result","tool_use_id":"t1"}]}})" + "\n",
            true},
        {"empty text", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.text), c.found) << c.name;
}

TEST(TerminalAnswerCheck, EmptyInputKeyNeverMatches)
{
    const QByteArray text = toolUse("t1", "Bash", "a string input") + toolResult("t1", "2026-03-01T10:00:01Z");
    EXPECT_EQ(HookReplies::inputKey(QJsonValue("a string input")), "");
    EXPECT_FALSE(TerminalAnswerCheck::hasResult(text, "Bash", "", kArrived));
}

TEST(TerminalAnswerCheck, RunReadsEachTranscriptsTailAndReportsOnlyAnsweredJobs)
{
    HookTest::removeProfiles();
    const QString projects = TestSupport::homeDir() + "/.claude/projects/-p";
    const QString a = projects + "/a.jsonl";
    // Older than the last mebibyte: only the tail is read, so this use is not seen.
    QByteArray text = toolUse("old", "Bash", QJsonObject {{"command", "old"}}) + QByteArray(1024 * 1024, ' ') + '\n';
    text += toolUse("t1", "Bash", kInput) + toolResult("t1", "2026-03-01T10:00:01Z")
        + toolResult("old", "2026-03-01T10:00:01Z");
    ASSERT_TRUE(writeFile(a, text));
    const QUuid answered = QUuid::createUuid(), other = QUuid::createUuid(), old = QUuid::createUuid(),
                missing = QUuid::createUuid();
    const QList<TerminalAnswerCheck::Job> jobs = {
        {answered, a, "Bash", HookReplies::inputKey(kInput), kArrived},
        {other, a, "Bash", HookReplies::inputKey(QJsonObject {{"command", "ls"}}), kArrived},
        {old, a, "Bash", HookReplies::inputKey(QJsonObject {{"command", "old"}}), kArrived},
        {missing, projects + "/none.jsonl", "Bash", HookReplies::inputKey(kInput), kArrived},
    };
    EXPECT_EQ(TerminalAnswerCheck::run(jobs), QSet<QUuid> {answered});

    // The same answered transcript anywhere but in a profile's projects folder is not read.
    QTemporaryDir dir;
    const QString outside = dir.filePath("a.jsonl");
    ASSERT_TRUE(writeFile(outside, text));
    ASSERT_TRUE(QFile::link(outside, projects + "/link.jsonl"));
    for (const QString& path : {outside, projects + "/link.jsonl",
             projects + "/../../../" + QDir(TestSupport::homeDir()).relativeFilePath(outside)})
        EXPECT_TRUE(
            TerminalAnswerCheck::run({{answered, path, "Bash", HookReplies::inputKey(kInput), kArrived}}).isEmpty())
            << path.toStdString();
    HookTest::removeProfiles();
}

TEST(TerminalAnswerCheck, InputKeyAndSubjectFollowTheCardRules)
{
    EXPECT_EQ(HookReplies::inputKey(QJsonObject {{"b", 1}, {"a", "x/y"}}), R"({"a":"x\/y","b":1})");
    EXPECT_EQ(HookReplies::inputKey(QJsonArray {1, "/"}), R"([1,"\/"])");
    EXPECT_EQ(HookReplies::inputKey(QJsonValue(3)), "");

    EXPECT_EQ(HookReplies::subject("Bash", {{"command", "ls"}, {"path", "/p"}}), "ls");
    EXPECT_EQ(HookReplies::subject("Grep", {{"command", ""}, {"pattern", "TODO"}, {"prompt", "p"}}), "TODO");
    EXPECT_EQ(HookReplies::subject("Task", {{"command", 5}, {"z", 1}}), R"({"command":5,"z":1})");
    EXPECT_EQ(HookReplies::subject("Tool", {}), "Tool");
    // Long inputs are cut at 300 user-perceived characters (a flag emoji counts as one).
    const QString flags = QString::fromUtf8("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa").repeated(400);
    const QString subject = HookReplies::subject("X", {{"a", flags}});
    EXPECT_EQ(subject.left(6), "{\"a\":\"");
    EXPECT_EQ(subject.size(), 6 + 294 * 4);
}

TEST(ClaudeSessionLocator, FirstMatchingSessionFileInProfileOrder)
{
    HookTest::removeProfiles();
    const QString home = TestSupport::homeDir();
    writeFile(home + "/.claude/sessions/a.json", R"({"sessionId":"s1","pid":"100"})");
    writeFile(home + "/.claude/sessions/b.json", R"({"sessionId":"s2","pid":200})");
    writeFile(home + "/.claude/sessions/c.txt", R"({"sessionId":"s1","pid":300})");
    writeFile(home + "/.claude/sessions/d.json", R"({"sessionId":"s3","pid":-1})");
    writeFile(home + "/.claude-b/sessions/e.json", R"({"sessionId":"s1","pid":400})");
    writeFile(home + "/.claude-c/sessions/f.json", R"({"sessionId":"s1","pid":500})");
    writeFile(home + "/.claude-c/sessions/g.json", "not json");
    EXPECT_EQ(ClaudeSessionLocator::pid("s1"), 400);
    EXPECT_EQ(ClaudeSessionLocator::pid("s2"), 200);
    EXPECT_EQ(ClaudeSessionLocator::pid("s3"), std::nullopt);
    EXPECT_EQ(ClaudeSessionLocator::pid("nope"), std::nullopt);
    HookTest::removeProfiles();
}
