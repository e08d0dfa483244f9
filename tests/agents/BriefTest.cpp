/*
 * Checks how an agent's session is boiled down to short text. Recaps are split into a line and a
 * next step; transcript entries, one JSON object per line, become a digest of request, words and
 * actions, which is then laid out as plain text under a status; and a JSON answer is reduced to
 * one short line. Several tests are tables of input and expected output, so a new rule is often a
 * new row. The test that reads transcripts from disk clears the test home before and after itself.
 */
#include "AgentsTestUtil.h"

#include "agents/Brief.h"
#include "agents/BriefDigest.h"
#include "agents/SessionBriefs.h"

#include <gtest/gtest.h>

using namespace AgentsTest;
using Status = AgentSession::Status;

namespace {

TEST(BriefTest, SplitRecaps)
{
    struct Case
    {
        QString recap;
        std::optional<Brief::Split> expected;
    };
    // The line and the next step each lose one closing full stop and gain a capital: "fixed the
    // build." gives "Fixed the build". A lower-case "next:" does not split, so that recap stays
    // whole, while a recap that starts with the label has no line to show and gives nothing.
    const std::vector<Case> cases = {
        {QStringLiteral("Refactored the parser. Next step: add tests."),
            Brief::Split {QStringLiteral("Refactored the parser"), QStringLiteral("Add tests")}},
        {QStringLiteral("fixed the build."), Brief::Split {QStringLiteral("Fixed the build"), std::nullopt}},
        {QStringLiteral("Next: ship it"), std::nullopt},
        {QStringLiteral("Waiting for review. next: merge"),
            Brief::Split {QStringLiteral("Waiting for review. next: merge"), std::nullopt}},
        {QStringLiteral("Updated docs (disable recaps in /config)"),
            Brief::Split {QStringLiteral("Updated docs"), std::nullopt}},
        {QStringLiteral("Done!  Next, deploy"), Brief::Split {QStringLiteral("Done!"), QStringLiteral("Deploy")}},
        {QStringLiteral("Tests pass. Next step:"), Brief::Split {QStringLiteral("Tests pass"), std::nullopt}},
        {QStringLiteral("   \n"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = Brief::split(c.recap);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.recap.toStdString();
        // EXPECT lets the test run on after a mismatch, so both sides must hold a value before
        // either is dereferenced.
        if (got && c.expected) {
            EXPECT_EQ(got->line, c.expected->line) << c.recap.toStdString();
            EXPECT_EQ(got->next, c.expected->next) << c.recap.toStdString();
        }
    }
}

TEST(BriefTest, TrimmedPrefixAndFirstSentence)
{
    // Whitespace goes first, then a single full stop, so two dots leave one; a text with nothing
    // left becomes no value rather than a blank one.
    EXPECT_EQ(Brief::trimmed(QStringLiteral("  Done.\n")), QStringLiteral("Done"));
    EXPECT_EQ(Brief::trimmed(QStringLiteral("Done..")), QStringLiteral("Done."));
    EXPECT_EQ(Brief::trimmed(QStringLiteral(" . ")), std::nullopt);
    // Characters are grapheme clusters: a flag and an accented letter count as one each.
    const QString flags = QString::fromUtf8("🇩🇪🇫🇷e\u0301x");
    // Each flag is two code points of two UTF-16 units each, so two characters here are eight
    // QChars. The third is an e followed by a combining accent, which a cut by QChar or by code
    // point could tear apart.
    EXPECT_EQ(Brief::prefix(flags, 2), QString::fromUtf8("🇩🇪🇫🇷"));
    EXPECT_EQ(Brief::prefix(flags, 3), QString::fromUtf8("🇩🇪🇫🇷e\u0301"));
    EXPECT_EQ(Brief::prefix(QStringLiteral("abc"), 10), QStringLiteral("abc"));
    EXPECT_EQ(Brief::firstSentence(QStringLiteral("**Running** the `tests`. Then more")),
        QStringLiteral("Running the tests"));
    // A line break turns into a space, and a sentence ends at a mark followed by whitespace: the
    // question mark ends this one and is dropped, whereas the dot in 1.2 has a digit after it and
    // ends nothing.
    EXPECT_EQ(Brief::firstSentence(QStringLiteral("Line one\nline two? yes")), QStringLiteral("Line one line two"));
    EXPECT_EQ(Brief::firstSentence(QStringLiteral("version 1.2 is out")), QStringLiteral("version 1.2 is out"));
    EXPECT_EQ(Brief::firstSentence(QStringLiteral("# ")), std::nullopt);
}

TEST(BriefDigestTest, Actions)
{
    struct Case
    {
        QString name;
        QJsonObject input;
        QString expected;
    };
    // Bash prefers its description to its command, and a command is cut to its first line with
    // text. A path keeps its last two parts, so /Users/me/app/src/main.c gives src/main.c, and a
    // path that is a number leaves the bare tool name. The cut at 120 characters covers the detail
    // alone, not the "Bash: " in front.
    const std::vector<Case> cases = {
        {QStringLiteral("Bash"),
            {{QStringLiteral("description"), QStringLiteral("Run tests")},
                {QStringLiteral("command"), QStringLiteral("npm test")}},
            QStringLiteral("Bash: Run tests")},
        {QStringLiteral("Bash"), {{QStringLiteral("command"), QStringLiteral("\nnpm test\nmore")}},
            QStringLiteral("Bash: npm test")},
        {QStringLiteral("Bash"), {{QStringLiteral("description"), QStringLiteral("")}}, QStringLiteral("Bash")},
        {QStringLiteral("Read"), {{QStringLiteral("file_path"), QStringLiteral("/Users/me/app/src/main.c")}},
            QStringLiteral("Read: src/main.c")},
        {QStringLiteral("Edit"), {{QStringLiteral("file_path"), QStringLiteral("main.c")}},
            QStringLiteral("Edit: main.c")},
        {QStringLiteral("Grep"), {{QStringLiteral("pattern"), QStringLiteral("TODO")}}, QStringLiteral("Grep: TODO")},
        {QStringLiteral("Task"), {{QStringLiteral("description"), QStringLiteral("Explore")}},
            QStringLiteral("Task: Explore")},
        {QStringLiteral("WebSearch"), {{QStringLiteral("query"), QStringLiteral("qt")}},
            QStringLiteral("WebSearch: qt")},
        {QStringLiteral("WebFetch"), {{QStringLiteral("url"), QStringLiteral("https://x")}},
            QStringLiteral("WebFetch: https://x")},
        {QStringLiteral("mcp__tracker__get_issue"), {{QStringLiteral("id"), 5}}, QStringLiteral("tracker get_issue")},
        {QStringLiteral("Write"), {{QStringLiteral("file_path"), 5}}, QStringLiteral("Write")},
        {QStringLiteral("Bash"), {{QStringLiteral("description"), QString(200, u'd')}},
            QStringLiteral("Bash: ") + QString(120, u'd')},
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
    QList<QJsonObject> entries {userText(QStringLiteral("Old request")), assistantText(QStringLiteral("old words"))};
    // Tool results are entries of type user too. One follows each Grep call below, so if it
    // counted as a request, the current turn would start over at the last of them.
    QJsonObject toolResult {{QStringLiteral("type"), QStringLiteral("user")},
        {QStringLiteral("message"),
            QJsonObject {{QStringLiteral("content"),
                QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_result")},
                    {QStringLiteral("tool_use_id"), QStringLiteral("x")}}}}}}};
    entries.append(userText(QStringLiteral("Fix the parser")));
    for (int i = 1; i <= 5; ++i)
        entries.append(assistantText(QStringLiteral("said %1").arg(i)));
    // These twenty calls and the nameless one further down make twenty-one actions. With the last
    // fifteen kept, p1 to p6 drop out and p7 is the first left.
    for (int i = 1; i <= 20; ++i) {
        entries.append(
            assistantToolUse(QStringLiteral("Grep"), {{QStringLiteral("pattern"), QStringLiteral("p%1").arg(i)}}));
        entries.append(toolResult);
    }
    // From here on come user entries that must not replace the request: text opening with a
    // reminder tag after leading spaces, an entry flagged as meta, and one from a side chain.
    entries.append(userText(QStringLiteral("  <system-reminder>not a request")));
    QJsonObject meta = userText(QStringLiteral("meta"));
    meta[QStringLiteral("isMeta")] = true;
    entries.append(meta);
    QJsonObject side = userText(QStringLiteral("side request"));
    side[QStringLiteral("isSidechain")] = true;
    entries.append(side);
    // A tool call without a name, whose input is a string instead of an object, still counts as an
    // action and shows as a question mark.
    QJsonObject noName {{QStringLiteral("type"), QStringLiteral("assistant")},
        {QStringLiteral("message"),
            QJsonObject {{QStringLiteral("content"),
                QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_use")},
                    {QStringLiteral("input"), QStringLiteral("x")}}}}}}};
    entries.append(noName);

    QList<QByteArray> lines = linesOf(entries);
    // A read of a file's tail can begin in the middle of a line, so a broken first line has to be
    // skipped without spoiling the rest.
    lines.prepend("{\"cut\": tru");
    const auto d = BriefDigest::make(lines);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->request, QStringLiteral("Fix the parser"));
    EXPECT_EQ(d->said, (QStringList {QStringLiteral("said 3"), QStringLiteral("said 4"), QStringLiteral("said 5")}));
    ASSERT_EQ(d->actions.size(), 15);
    EXPECT_EQ(d->actions.first(), QStringLiteral("Grep: p7"));
    EXPECT_EQ(d->actions.at(13), QStringLiteral("Grep: p20"));
    EXPECT_EQ(d->actions.last(), QStringLiteral("?"));
}

TEST(BriefDigestTest, DigestNeedsARequestOrActions)
{
    EXPECT_EQ(BriefDigest::make(linesOf({assistantText(QStringLiteral("just talk"))})), std::nullopt);
    const auto actionsOnly = BriefDigest::make(
        linesOf({assistantToolUse(QStringLiteral("Bash"), {{QStringLiteral("command"), QStringLiteral("ls")}})}));
    ASSERT_TRUE(actionsOnly.has_value());
    EXPECT_EQ(actionsOnly->request, std::nullopt);
    EXPECT_EQ(BriefDigest::text(*actionsOnly, Status::idle),
        QStringLiteral(
            "Status: turn finished, waiting for the user's next message\n\nRecent actions, oldest first:\n- Bash: ls"));
    // A request is cut at 600 characters and each thing said at 300, which bounds the text built
    // from a digest.
    const auto long_ = BriefDigest::make(linesOf({userText(QString(700, u'r')), assistantText(QString(400, u's'))}));
    ASSERT_TRUE(long_.has_value());
    EXPECT_EQ(long_->request->size(), 600);
    EXPECT_EQ(long_->said.first().size(), 300);
}

TEST(BriefDigestTest, Text)
{
    BriefDigest::Digest d {QStringLiteral("Fix it"), {QStringLiteral("Looking"), QStringLiteral("Two\nlines")},
        {QStringLiteral("Read: a/b")}};
    EXPECT_EQ(BriefDigest::text(d, Status::working),
        QStringLiteral("Status: working on it\n\nLatest request: Fix it\n\nAgent said:\n- Looking\n- Two\nlines\n\n"
                       "Recent actions, oldest first:\n- Read: a/b"));
    EXPECT_TRUE(
        BriefDigest::text(d, Status::waiting).startsWith(QStringLiteral("Status: blocked, waiting for the user\n\n")));
    EXPECT_TRUE(BriefDigest::text(d, Status::yourTurn)
                    .startsWith(QStringLiteral("Status: turn finished, waiting for the user's next message\n\n")));
}

TEST(BriefDigestTest, ReadTakesTheLast512KiB)
{
    cleanHome();
    const QString small = freshID();
    ASSERT_TRUE(
        TestSupport::writeFile(home() + QStringLiteral("/.claude/projects/-p/") + small + QStringLiteral(".jsonl"),
            jsonLine(userText(QStringLiteral("First request"))) + jsonLine(assistantText(QStringLiteral("ok")))));
    EXPECT_EQ(BriefDigest::read(TestSupport::homeDir(), small)->request, QStringLiteral("First request"));

    // 2 MiB: the early request lies outside the tail; a later one inside it counts.
    const QString big = freshID();
    QByteArray bytes = jsonLine(userText(QStringLiteral("Early request")));
    const QByteArray filler = jsonLine(assistantText(QString(4000, u'f')));
    // The filler pushes the early request about 1.5 MiB ahead of the tail, and being words only it
    // adds no actions, so the tool call at the end is the single one found.
    while (bytes.size() < 2 * 1024 * 1024)
        bytes += filler;
    bytes += jsonLine(assistantToolUse(QStringLiteral("Bash"), {{QStringLiteral("command"), QStringLiteral("make")}}));
    ASSERT_TRUE(TestSupport::writeFile(
        home() + QStringLiteral("/.claude/projects/-p/") + big + QStringLiteral(".jsonl"), bytes));
    const auto d = BriefDigest::read(TestSupport::homeDir(), big);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->request, std::nullopt);
    EXPECT_EQ(d->actions, QStringList {QStringLiteral("Bash: make")});
    EXPECT_EQ(BriefDigest::read(TestSupport::homeDir(), freshID()), std::nullopt);
    cleanHome();
}

TEST(BriefAnswerTest, ResultAndClean)
{
    EXPECT_EQ(SessionBriefs::result(QStringLiteral("{\"type\":\"result\",\"result\":\"Fixing tests\"}\n")),
        QStringLiteral("Fixing tests"));
    // Lines that are not JSON are passed over; an answer flagged as an error, or whose result is a
    // number, gives nothing.
    EXPECT_EQ(SessionBriefs::result(QStringLiteral("{\"type\":\"result\",\"result\":\"A\"}\nnot json\n")),
        QStringLiteral("A"));
    EXPECT_EQ(SessionBriefs::result(QStringLiteral("{\"type\":\"result\",\"is_error\":true,\"result\":\"x\"}")),
        std::nullopt);
    EXPECT_EQ(SessionBriefs::result(QStringLiteral("{\"type\":\"result\",\"result\":5}")), std::nullopt);
    EXPECT_EQ(SessionBriefs::result(QStringLiteral("{\"type\":\"system\"}\n")), std::nullopt);
    EXPECT_EQ(SessionBriefs::result(QStringLiteral("")), std::nullopt);

    // The first line with text wins, then the quotes around it go before the full stop does, since
    // the stop sits inside them. Different quote marks nested in each other are peeled off in
    // turn, and the rest is capped at 140 characters.
    EXPECT_EQ(SessionBriefs::clean(QString::fromUtf8("\n  \u201CFixing the flaky tests.\u201D\nsecond")),
        QStringLiteral("Fixing the flaky tests"));
    EXPECT_EQ(SessionBriefs::clean(QStringLiteral("'`Adds docs`'")), QStringLiteral("Adds docs"));
    EXPECT_EQ(SessionBriefs::clean(QString(200, u'w'))->size(), 140);
    EXPECT_EQ(SessionBriefs::clean(QStringLiteral("\"\"\n")), std::nullopt);
    EXPECT_EQ(SessionBriefs::clean(QStringLiteral(" \t \nreal")), QStringLiteral("real"));
    EXPECT_EQ(SessionBriefs::clean(QStringLiteral("")), std::nullopt);
    // Pins the prompt by its length, so a change of wording that alters the length has to be
    // matched here.
    EXPECT_EQ(SessionBriefs::systemPrompt().size(), 384);
}

} // namespace
