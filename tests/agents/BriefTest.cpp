#include "AgentsTestUtil.h"

#include "agents/Brief.h"
#include "agents/BriefDigest.h"
#include "agents/SessionBriefs.h"

#include <gtest/gtest.h>

using namespace AgentsTest;
using Status = Agents::Status;

namespace {

TEST(BriefTest, SplitRecaps)
{
    struct Case
    {
        QString recap;
        std::optional<Brief::Split> expected;
    };
    const std::vector<Case> cases = {
        {"Refactored the parser. Next step: add tests.", Brief::Split {"Refactored the parser", "Add tests"}},
        {"fixed the build.", Brief::Split {"Fixed the build", std::nullopt}},
        {"Next: ship it", std::nullopt},
        {"Waiting for review. next: merge", Brief::Split {"Waiting for review. next: merge", std::nullopt}},
        {"Updated docs (disable recaps in /config)", Brief::Split {"Updated docs", std::nullopt}},
        {"Done!  Next, deploy", Brief::Split {"Done!", "Deploy"}},
        {"Tests pass. Next step:", Brief::Split {"Tests pass", std::nullopt}},
        {"   \n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = Brief::split(c.recap);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.recap.toStdString();
        if (got && c.expected) {
            EXPECT_EQ(got->line, c.expected->line) << c.recap.toStdString();
            EXPECT_EQ(got->next, c.expected->next) << c.recap.toStdString();
        }
    }
}

TEST(BriefTest, TrimmedPrefixAndFirstSentence)
{
    EXPECT_EQ(Brief::trimmed("  Done.\n"), QString("Done"));
    EXPECT_EQ(Brief::trimmed("Done.."), QString("Done."));
    EXPECT_EQ(Brief::trimmed(" . "), std::nullopt);
    // Characters are grapheme clusters: a flag and an accented letter count as one each.
    const QString flags = QString::fromUtf8("🇩🇪🇫🇷e\u0301x");
    EXPECT_EQ(Brief::prefix(flags, 2), QString::fromUtf8("🇩🇪🇫🇷"));
    EXPECT_EQ(Brief::prefix(flags, 3), QString::fromUtf8("🇩🇪🇫🇷e\u0301"));
    EXPECT_EQ(Brief::prefix("abc", 10), QString("abc"));
    EXPECT_EQ(Brief::firstSentence("**Running** the `tests`. Then more"), QString("Running the tests"));
    EXPECT_EQ(Brief::firstSentence("Line one\nline two? yes"), QString("Line one line two"));
    EXPECT_EQ(Brief::firstSentence("version 1.2 is out"), QString("version 1.2 is out"));
    EXPECT_EQ(Brief::firstSentence("# "), std::nullopt);
}

TEST(BriefDigestTest, Actions)
{
    struct Case
    {
        QString name;
        QJsonObject input;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"Bash", {{"description", "Run tests"}, {"command", "npm test"}}, "Bash: Run tests"},
        {"Bash", {{"command", "\nnpm test\nmore"}}, "Bash: npm test"},
        {"Bash", {{"description", ""}}, "Bash"},
        {"Read", {{"file_path", "/Users/me/app/src/main.c"}}, "Read: src/main.c"},
        {"Edit", {{"file_path", "main.c"}}, "Edit: main.c"},
        {"Grep", {{"pattern", "TODO"}}, "Grep: TODO"},
        {"Task", {{"description", "Explore"}}, "Task: Explore"},
        {"WebSearch", {{"query", "qt"}}, "WebSearch: qt"},
        {"WebFetch", {{"url", "https://x"}}, "WebFetch: https://x"},
        {"mcp__tracker__get_issue", {{"id", 5}}, "tracker get_issue"},
        {"Write", {{"file_path", 5}}, "Write"},
        {"Bash", {{"description", QString(200, 'd')}}, "Bash: " + QString(120, 'd')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BriefDigest::action(c.name, c.input), c.expected) << c.name.toStdString();
}

QList<QByteArray> linesOf(const QList<QJsonObject>& entries)
{
    QList<QByteArray> out;
    for (const auto& e : entries)
        out.append(jsonLine(e).trimmed());
    return out;
}

TEST(BriefDigestTest, MakeKeepsTheCurrentTurn)
{
    QList<QJsonObject> entries {userText("Old request"), assistantText("old words")};
    QJsonObject toolResult {{"type", "user"},
        {"message",
            QJsonObject {{"content", QJsonArray {QJsonObject {{"type", "tool_result"}, {"tool_use_id", "x"}}}}}}};
    entries.append(userText("Fix the parser"));
    for (int i = 1; i <= 5; ++i)
        entries.append(assistantText(QString("said %1").arg(i)));
    for (int i = 1; i <= 20; ++i) {
        entries.append(assistantToolUse("Grep", {{"pattern", QString("p%1").arg(i)}}));
        entries.append(toolResult);
    }
    entries.append(userText("  <system-reminder>not a request"));
    QJsonObject meta = userText("meta");
    meta["isMeta"] = true;
    entries.append(meta);
    QJsonObject side = userText("side request");
    side["isSidechain"] = true;
    entries.append(side);
    QJsonObject noName {{"type", "assistant"},
        {"message", QJsonObject {{"content", QJsonArray {QJsonObject {{"type", "tool_use"}, {"input", "x"}}}}}}};
    entries.append(noName);

    QList<QByteArray> lines = linesOf(entries);
    lines.prepend("{\"cut\": tru");
    const auto d = BriefDigest::make(lines);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->request, QString("Fix the parser"));
    EXPECT_EQ(d->said, (QStringList {"said 3", "said 4", "said 5"}));
    ASSERT_EQ(d->actions.size(), 15);
    EXPECT_EQ(d->actions.first(), "Grep: p7");
    EXPECT_EQ(d->actions.at(13), "Grep: p20");
    EXPECT_EQ(d->actions.last(), "?");
}

TEST(BriefDigestTest, DigestNeedsARequestOrActions)
{
    EXPECT_EQ(BriefDigest::make(linesOf({assistantText("just talk")})), std::nullopt);
    const auto actionsOnly = BriefDigest::make(linesOf({assistantToolUse("Bash", {{"command", "ls"}})}));
    ASSERT_TRUE(actionsOnly.has_value());
    EXPECT_EQ(actionsOnly->request, std::nullopt);
    EXPECT_EQ(BriefDigest::text(*actionsOnly, Status::idle),
        "Status: turn finished, waiting for the user's next message\n\nRecent actions, oldest first:\n- Bash: ls");
    const auto long_ = BriefDigest::make(linesOf({userText(QString(700, 'r')), assistantText(QString(400, 's'))}));
    ASSERT_TRUE(long_.has_value());
    EXPECT_EQ(long_->request->size(), 600);
    EXPECT_EQ(long_->said.first().size(), 300);
}

TEST(BriefDigestTest, Text)
{
    BriefDigest::Digest d {"Fix it", {"Looking", "Two\nlines"}, {"Read: a/b"}};
    EXPECT_EQ(BriefDigest::text(d, Status::working),
        "Status: working on it\n\nLatest request: Fix it\n\nAgent said:\n- Looking\n- Two\nlines\n\n"
        "Recent actions, oldest first:\n- Read: a/b");
    EXPECT_TRUE(BriefDigest::text(d, Status::waiting).startsWith("Status: blocked, waiting for the user\n\n"));
    EXPECT_TRUE(BriefDigest::text(d, Status::yourTurn)
                    .startsWith("Status: turn finished, waiting for the user's next message\n\n"));
}

TEST(BriefDigestTest, ReadTakesTheLast512KiB)
{
    cleanHome();
    const QString small = freshID();
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude/projects/-p/" + small + ".jsonl",
        jsonLine(userText("First request")) + jsonLine(assistantText("ok"))));
    EXPECT_EQ(BriefDigest::read(small)->request, QString("First request"));

    // 2 MiB: the early request lies outside the tail; a later one inside it counts.
    const QString big = freshID();
    QByteArray bytes = jsonLine(userText("Early request"));
    const QByteArray filler = jsonLine(assistantText(QString(4000, 'f')));
    while (bytes.size() < 2 * 1024 * 1024)
        bytes += filler;
    bytes += jsonLine(assistantToolUse("Bash", {{"command", "make"}}));
    ASSERT_TRUE(TestSupport::writeFile(home() + "/.claude/projects/-p/" + big + ".jsonl", bytes));
    const auto d = BriefDigest::read(big);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->request, std::nullopt);
    EXPECT_EQ(d->actions, QStringList {"Bash: make"});
    EXPECT_EQ(BriefDigest::read(freshID()), std::nullopt);
    cleanHome();
}

TEST(BriefAnswerTest, ResultAndClean)
{
    EXPECT_EQ(SessionBriefs::result("{\"type\":\"result\",\"result\":\"Fixing tests\"}\n"), QString("Fixing tests"));
    EXPECT_EQ(SessionBriefs::result("{\"type\":\"result\",\"result\":\"A\"}\nnot json\n"), QString("A"));
    EXPECT_EQ(SessionBriefs::result("{\"type\":\"result\",\"is_error\":true,\"result\":\"x\"}"), std::nullopt);
    EXPECT_EQ(SessionBriefs::result("{\"type\":\"result\",\"result\":5}"), std::nullopt);
    EXPECT_EQ(SessionBriefs::result("{\"type\":\"system\"}\n"), std::nullopt);
    EXPECT_EQ(SessionBriefs::result(""), std::nullopt);

    EXPECT_EQ(SessionBriefs::clean(QString::fromUtf8("\n  \u201CFixing the flaky tests.\u201D\nsecond")),
        QString("Fixing the flaky tests"));
    EXPECT_EQ(SessionBriefs::clean("'`Adds docs`'"), QString("Adds docs"));
    EXPECT_EQ(SessionBriefs::clean(QString(200, 'w'))->size(), 140);
    EXPECT_EQ(SessionBriefs::clean("\"\"\n"), std::nullopt);
    EXPECT_EQ(SessionBriefs::clean(" \t \nreal"), QString("real"));
    EXPECT_EQ(SessionBriefs::clean(""), std::nullopt);
    EXPECT_EQ(SessionBriefs::systemPrompt().size(), 384);
}

} // namespace
