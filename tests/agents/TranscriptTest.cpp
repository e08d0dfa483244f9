#include "AgentsTestUtil.h"

#include "agents/TranscriptLocator.h"
#include "agents/TranscriptReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace AgentsTest;

namespace TranscriptReader {
void PrintTo(const Summary& s, std::ostream* os)
{
    const auto opt
        = [](const std::optional<QString>& v) { return v ? "\"" + v->toStdString() + "\"" : std::string("none"); };
    *os << "{reply " << opt(s.reply) << ", title " << opt(s.title) << ", recap " << opt(s.recap) << "}";
}
} // namespace TranscriptReader

namespace {

class TranscriptTest : public ::testing::Test
{
protected:
    void SetUp() override { cleanHome(); }
    void TearDown() override { cleanHome(); }

    static QString claudeFile(const QString& profile, const QString& project, const QString& id)
    {
        return home() + QStringLiteral("/") + profile + QStringLiteral("/projects/") + project + QStringLiteral("/")
            + id + QStringLiteral(".jsonl");
    }
};

TEST_F(TranscriptTest, ClaudeTranscriptIsFoundInTheFirstProfileAndRemembered)
{
    const QString id = freshID();
    ASSERT_TRUE(
        TestSupport::writeFile(claudeFile(QStringLiteral(".claude-b"), QStringLiteral("-work-app"), id), "{}\n"));
    ASSERT_TRUE(
        TestSupport::writeFile(claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-other"), id), "{}\n"));
    EXPECT_EQ(TranscriptLocator::claudeTranscript(id),
        claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-other"), id));

    // Moved to another project folder: found again at its new place.
    QDir().mkpath(home() + QStringLiteral("/.claude/projects/-work-moved"));
    ASSERT_TRUE(QFile::rename(claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-other"), id),
        claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-moved"), id)));
    EXPECT_EQ(TranscriptLocator::claudeTranscript(id),
        claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-moved"), id));
    EXPECT_EQ(
        TranscriptLocator::cachedPath(id), claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-moved"), id));
}

TEST_F(TranscriptTest, MissesAreNotRemembered)
{
    const QString id = freshID();
    QDir().mkpath(home() + QStringLiteral("/.claude/projects/-p"));
    EXPECT_EQ(TranscriptLocator::claudeTranscript(id), std::nullopt);
    EXPECT_EQ(TranscriptLocator::cachedPath(id), std::nullopt);
    EXPECT_EQ(TranscriptLocator::codexRollout(id), std::nullopt);
}

TEST_F(TranscriptTest, UnsafeIDsNeverReachAPath)
{
    // A file that a crafted id would reach by walking out of the projects folder.
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude/projects/secret.jsonl"), "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude/projects/p/x.jsonl"), "{}\n"));
    for (const char* id : {"../secret", "", "a/b", "a b", "x\n", "..", "ä"}) {
        EXPECT_FALSE(TranscriptLocator::isSafeID(QString::fromUtf8(id))) << id;
        EXPECT_EQ(TranscriptLocator::claudeTranscript(QString::fromUtf8(id)), std::nullopt) << id;
        EXPECT_EQ(TranscriptLocator::codexRollout(QString::fromUtf8(id)), std::nullopt) << id;
    }
    for (const char* id : {"abc", "A-1_b", "0199a7f3-5e5e-7a40-9c1e-aa"})
        EXPECT_TRUE(TranscriptLocator::isSafeID(QString::fromUtf8(id))) << id;
}

TEST_F(TranscriptTest, CodexRolloutMatchesTheEndOfThePathOnly)
{
    const QString id = freshID("t");
    const QString deep = home() + QStringLiteral("/.codex/sessions/2026/01/02/rollout-2026-01-02T10-00-00-") + id
        + QStringLiteral(".jsonl");
    ASSERT_TRUE(TestSupport::writeFile(
        home() + QStringLiteral("/.codex/sessions/2026/01/01/rollout-") + id + QStringLiteral("-copy.jsonl"), "{}\n"));
    EXPECT_EQ(TranscriptLocator::codexRollout(id), std::nullopt);
    ASSERT_TRUE(TestSupport::writeFile(deep, "{}\n"));
    EXPECT_EQ(TranscriptLocator::codexRollout(id), deep);
}

TEST_F(TranscriptTest, TranscriptPathsFromOutsideMustLieInATranscriptFolder)
{
    const QString inside = claudeFile(QStringLiteral(".claude"), QStringLiteral("-p"), QStringLiteral("abc"));
    const QString rollout = home() + QStringLiteral("/.codex/sessions/2026/x-abc.jsonl");
    const QString outside = home() + QStringLiteral("/notes.jsonl");
    ASSERT_TRUE(TestSupport::writeFile(inside, "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(rollout, "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(outside, "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude/settings.json"), "{}\n"));
    QFile::link(outside, home() + QStringLiteral("/.claude/projects/-p/link.jsonl"));

    EXPECT_TRUE(TranscriptLocator::isTranscriptPath(inside));
    EXPECT_TRUE(TranscriptLocator::isTranscriptPath(rollout));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(outside));
    EXPECT_FALSE(
        TranscriptLocator::isTranscriptPath(home() + QStringLiteral("/.claude/projects/-p/../../../notes.jsonl")));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(home() + QStringLiteral("/.claude/projects/-p/link.jsonl")));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(home() + QStringLiteral("/.claude/settings.json")));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(QString()));
}

TEST(TranscriptReaderTest, TailReadsOnlyTheEndAndSplitsLines)
{
    const QString path = home() + QStringLiteral("/tail.txt");
    ASSERT_TRUE(TestSupport::writeFile(path, "first line\n\nsecond\nthird"));
    EXPECT_EQ(TranscriptReader::tail(path, 1000), QByteArray("first line\n\nsecond\nthird"));
    EXPECT_EQ(TranscriptReader::tail(path, 8), QByteArray("nd\nthird"));
    EXPECT_EQ(TranscriptReader::lines("a\n\n\nb\n"), (QList<QByteArray> {"a", "b"}));
    EXPECT_TRUE(TranscriptReader::lines("\n\n").isEmpty());
    EXPECT_TRUE(TranscriptReader::tail(home() + QStringLiteral("/missing"), 10).isEmpty());
}

struct SummaryCase
{
    const char* name;
    QList<QJsonObject> entries;
    TranscriptReader::Summary expected;
};

TEST(TranscriptReaderTest, SummaryWalksFromTheNewestLine)
{
    const QJsonObject away {{QStringLiteral("type"), QStringLiteral("system")},
        {QStringLiteral("subtype"), QStringLiteral("away_summary")},
        {QStringLiteral("content"), QStringLiteral("Recap text")}};
    const QJsonObject otherSystem {
        {QStringLiteral("type"), QStringLiteral("system")}, {QStringLiteral("subtype"), QStringLiteral("other")}};
    const QJsonObject title {{QStringLiteral("type"), QStringLiteral("ai-title")},
        {QStringLiteral("aiTitle"), QStringLiteral("Fix the parser")}};
    QJsonObject twoBlocks = assistantText(QStringLiteral("one"));
    {
        QJsonArray content {QJsonObject {{QStringLiteral("type"), QStringLiteral("text")},
                                {QStringLiteral("text"), QStringLiteral("one")}},
            QJsonObject {
                {QStringLiteral("type"), QStringLiteral("tool_use")}, {QStringLiteral("name"), QStringLiteral("Bash")}},
            QJsonObject {
                {QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), QStringLiteral("two\n")}}};
        twoBlocks[QStringLiteral("message")] = QJsonObject {{QStringLiteral("content"), content}};
    }
    const std::vector<SummaryCase> cases = {
        {"reply skips tool-only entries",
            {assistantText(QStringLiteral("earlier")),
                assistantToolUse(QStringLiteral("Bash"), {{QStringLiteral("command"), QStringLiteral("ls")}})},
            {QStringLiteral("earlier"), {}, {}}},
        {"two text blocks on two lines", {twoBlocks}, {QStringLiteral("one\ntwo"), {}, {}}},
        {"recap followed by user is gone", {away, userText(QStringLiteral("next"))}, {{}, {}, {}}},
        {"recap followed by system stays", {assistantText(QStringLiteral("r")), away, otherSystem},
            {QStringLiteral("r"), {}, QStringLiteral("Recap text")}},
        {"sidechain neither replies nor ends recap",
            {assistantText(QStringLiteral("main")), away, assistantText(QStringLiteral("side"), true)},
            {QStringLiteral("main"), {}, QStringLiteral("Recap text")}},
        {"title and reply", {title, assistantText(QStringLiteral("done"))},
            {QStringLiteral("done"), QStringLiteral("Fix the parser"), {}}},
        {"newest title wins",
            {QJsonObject {{QStringLiteral("type"), QStringLiteral("ai-title")},
                 {QStringLiteral("aiTitle"), QStringLiteral("Old")}},
                title},
            {{}, QStringLiteral("Fix the parser"), {}}},
    };
    for (const auto& c : cases) {
        QList<QByteArray> ls;
        ls.append("garbage that is not json");
        for (const auto& e : c.entries)
            ls.append(jsonLine(e).trimmed());
        ls.append("[1,2,3]");
        ls.append("{\"type\": 5}");
        EXPECT_EQ(TranscriptReader::summarize(ls), c.expected) << c.name;
    }
}

TEST(TranscriptReaderTest, TitleOutsideTheTailIsNotSeen)
{
    const QString path = home() + QStringLiteral("/big.jsonl");
    QByteArray bytes = jsonLine(QJsonObject {
        {QStringLiteral("type"), QStringLiteral("ai-title")}, {QStringLiteral("aiTitle"), QStringLiteral("Early")}});
    const QByteArray filler = jsonLine(userText(QString(1000, u'x')));
    while (bytes.size() < 1024 * 1024)
        bytes += filler;
    bytes += jsonLine(assistantText(QStringLiteral("last")));
    ASSERT_TRUE(TestSupport::writeFile(path, bytes));
    const auto s = TranscriptReader::read(path);
    EXPECT_EQ(s.title, std::nullopt);
    EXPECT_EQ(s.reply, QStringLiteral("last"));
    EXPECT_EQ(TranscriptReader::read(home() + QStringLiteral("/none.jsonl")), TranscriptReader::Summary {});
}

TEST(TranscriptReaderTest, SummaryIsCachedByModificationDate)
{
    cleanHome();
    const QString id = freshID();
    const QString path = home() + QStringLiteral("/.claude/projects/-p/") + id + QStringLiteral(".jsonl");
    ASSERT_TRUE(TestSupport::writeFile(path, jsonLine(assistantText(QStringLiteral("first")))));
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-100);
    setModified(path, t0);
    EXPECT_EQ(TranscriptReader::summary(id).reply, QStringLiteral("first"));

    // Changed contents under the same date: the cache answers.
    ASSERT_TRUE(TestSupport::writeFile(path, jsonLine(assistantText(QStringLiteral("second")))));
    setModified(path, t0);
    EXPECT_EQ(TranscriptReader::summary(id).reply, QStringLiteral("first"));

    // A new date: read again.
    setModified(path, t0.addSecs(5));
    EXPECT_EQ(TranscriptReader::summary(id).reply, QStringLiteral("second"));
    EXPECT_EQ(TranscriptReader::summary(freshID()), TranscriptReader::Summary {});
    cleanHome();
}

} // namespace
