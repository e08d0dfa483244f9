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
        return home() + "/" + profile + "/projects/" + project + "/" + id + ".jsonl";
    }
};

TEST_F(TranscriptTest, ClaudeTranscriptIsFoundInTheFirstProfileAndRemembered)
{
    const QString id = freshID();
    ASSERT_TRUE(TestSupport::writeFile(claudeFile(".claude-b", "-work-app", id), "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(claudeFile(".claude", "-work-other", id), "{}\n"));
    EXPECT_EQ(TranscriptLocator::claudeTranscript(id), claudeFile(".claude", "-work-other", id));

    // Moved to another project folder: found again at its new place.
    QDir().mkpath(home() + "/.claude/projects/-work-moved");
    ASSERT_TRUE(QFile::rename(claudeFile(".claude", "-work-other", id), claudeFile(".claude", "-work-moved", id)));
    EXPECT_EQ(TranscriptLocator::claudeTranscript(id), claudeFile(".claude", "-work-moved", id));
    EXPECT_EQ(TranscriptLocator::cachedPath(id), claudeFile(".claude", "-work-moved", id));
}

TEST_F(TranscriptTest, MissesAreNotRemembered)
{
    const QString id = freshID();
    QDir().mkpath(home() + "/.claude/projects/-p");
    EXPECT_EQ(TranscriptLocator::claudeTranscript(id), std::nullopt);
    EXPECT_EQ(TranscriptLocator::cachedPath(id), std::nullopt);
    EXPECT_EQ(TranscriptLocator::codexRollout(id), std::nullopt);
}

TEST_F(TranscriptTest, UnsafeIDsNeverReachAPath)
{
    // A file that a crafted id would reach by walking out of the projects folder.
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude/projects/secret.jsonl", "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude/projects/p/x.jsonl", "{}\n"));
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
    const QString deep = home() + "/.codex/sessions/2026/01/02/rollout-2026-01-02T10-00-00-" + id + ".jsonl";
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.codex/sessions/2026/01/01/rollout-" + id + "-copy.jsonl", "{}\n"));
    EXPECT_EQ(TranscriptLocator::codexRollout(id), std::nullopt);
    ASSERT_TRUE(TestSupport::writeFile(deep, "{}\n"));
    EXPECT_EQ(TranscriptLocator::codexRollout(id), deep);
}

TEST_F(TranscriptTest, TranscriptPathsFromOutsideMustLieInATranscriptFolder)
{
    const QString inside = claudeFile(".claude", "-p", "abc");
    const QString rollout = home() + "/.codex/sessions/2026/x-abc.jsonl";
    const QString outside = home() + "/notes.jsonl";
    ASSERT_TRUE(TestSupport::writeFile(inside, "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(rollout, "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(outside, "{}\n"));
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude/settings.json", "{}\n"));
    QFile::link(outside, home() + "/.claude/projects/-p/link.jsonl");

    EXPECT_TRUE(TranscriptLocator::isTranscriptPath(inside));
    EXPECT_TRUE(TranscriptLocator::isTranscriptPath(rollout));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(outside));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(home() + "/.claude/projects/-p/../../../notes.jsonl"));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(home() + "/.claude/projects/-p/link.jsonl"));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(home() + "/.claude/settings.json"));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(QString()));
}

TEST(TranscriptReaderTest, TailReadsOnlyTheEndAndSplitsLines)
{
    const QString path = home() + "/tail.txt";
    ASSERT_TRUE(TestSupport::writeFile(path, "first line\n\nsecond\nthird"));
    EXPECT_EQ(TranscriptReader::tail(path, 1000), QByteArray("first line\n\nsecond\nthird"));
    EXPECT_EQ(TranscriptReader::tail(path, 8), QByteArray("nd\nthird"));
    EXPECT_EQ(TranscriptReader::lines("a\n\n\nb\n"), (QList<QByteArray> {"a", "b"}));
    EXPECT_TRUE(TranscriptReader::lines("\n\n").isEmpty());
    EXPECT_TRUE(TranscriptReader::tail(home() + "/missing", 10).isEmpty());
}

struct SummaryCase
{
    const char* name;
    QList<QJsonObject> entries;
    TranscriptReader::Summary expected;
};

TEST(TranscriptReaderTest, SummaryWalksFromTheNewestLine)
{
    const QJsonObject away {{"type", "system"}, {"subtype", "away_summary"}, {"content", "Recap text"}};
    const QJsonObject otherSystem {{"type", "system"}, {"subtype", "other"}};
    const QJsonObject title {{"type", "ai-title"}, {"aiTitle", "Fix the parser"}};
    QJsonObject twoBlocks = assistantText("one");
    {
        QJsonArray content {QJsonObject {{"type", "text"}, {"text", "one"}},
            QJsonObject {{"type", "tool_use"}, {"name", "Bash"}}, QJsonObject {{"type", "text"}, {"text", "two\n"}}};
        twoBlocks["message"] = QJsonObject {{"content", content}};
    }
    const std::vector<SummaryCase> cases = {
        {"reply skips tool-only entries", {assistantText("earlier"), assistantToolUse("Bash", {{"command", "ls"}})},
            {"earlier", {}, {}}},
        {"two text blocks on two lines", {twoBlocks}, {"one\ntwo", {}, {}}},
        {"recap followed by user is gone", {away, userText("next")}, {{}, {}, {}}},
        {"recap followed by system stays", {assistantText("r"), away, otherSystem}, {"r", {}, "Recap text"}},
        {"sidechain neither replies nor ends recap", {assistantText("main"), away, assistantText("side", true)},
            {"main", {}, "Recap text"}},
        {"title and reply", {title, assistantText("done")}, {"done", "Fix the parser", {}}},
        {"newest title wins", {QJsonObject {{"type", "ai-title"}, {"aiTitle", "Old"}}, title},
            {{}, "Fix the parser", {}}},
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
    const QString path = home() + "/big.jsonl";
    QByteArray bytes = jsonLine(QJsonObject {{"type", "ai-title"}, {"aiTitle", "Early"}});
    const QByteArray filler = jsonLine(userText(QString(1000, 'x')));
    while (bytes.size() < 1024 * 1024)
        bytes += filler;
    bytes += jsonLine(assistantText("last"));
    ASSERT_TRUE(TestSupport::writeFile(path, bytes));
    const auto s = TranscriptReader::read(path);
    EXPECT_EQ(s.title, std::nullopt);
    EXPECT_EQ(s.reply, QString("last"));
    EXPECT_EQ(TranscriptReader::read(home() + "/none.jsonl"), TranscriptReader::Summary {});
}

TEST(TranscriptReaderTest, SummaryIsCachedByModificationDate)
{
    cleanHome();
    const QString id = freshID();
    const QString path = home() + "/.claude/projects/-p/" + id + ".jsonl";
    ASSERT_TRUE(TestSupport::writeFile(path, jsonLine(assistantText("first"))));
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-100);
    setModified(path, t0);
    EXPECT_EQ(TranscriptReader::summary(id).reply, QString("first"));

    // Changed contents under the same date: the cache answers.
    ASSERT_TRUE(TestSupport::writeFile(path, jsonLine(assistantText("second"))));
    setModified(path, t0);
    EXPECT_EQ(TranscriptReader::summary(id).reply, QString("first"));

    // A new date: read again.
    setModified(path, t0.addSecs(5));
    EXPECT_EQ(TranscriptReader::summary(id).reply, QString("second"));
    EXPECT_EQ(TranscriptReader::summary(freshID()), TranscriptReader::Summary {});
    cleanHome();
}

} // namespace
