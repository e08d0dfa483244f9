/*
 * Checks the way from a session id to what is shown of its transcript. TranscriptLocator finds the
 * file below the home folder and remembers its path, and TranscriptReader reduces the end of that
 * file to a Summary of reply, title and recap. A Follower keeps such a summary up to date by
 * reading what was added, and its tests use a fresh TranscriptReader::read() of the same file as
 * the measure. The tests share one home folder and the remembered paths, so those that look a
 * session up by id take the id from freshID() or clean the home first.
 */
#include "AgentsTestUtil.h"

#include "agents/SessionTimeline.h"
#include "agents/TranscriptLocator.h"
#include "agents/TranscriptReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

using namespace AgentsTest;

namespace TranscriptReader {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Summary; elsewhere a failed comparison would not use it.
void PrintTo(const Summary& s, std::ostream* os)
{
    // The quotes tell an empty string from a missing value, which prints as none.
    const auto opt
        = [](const std::optional<QString>& v) { return v ? "\"" + v->toStdString() + "\"" : std::string("none"); };
    *os << "{reply " << opt(s.reply) << ", title " << opt(s.title) << ", recap " << opt(s.recap) << "}";
}
} // namespace TranscriptReader

namespace {

// cleanHome() runs before each test as well as after it, since the plain TESTs in this file write
// into the same home and not all of them tidy up.
class TranscriptTest : public ::testing::Test
{
protected:
    void SetUp() override { cleanHome(); }
    void TearDown() override { cleanHome(); }

    // A profile is a folder directly in the home, such as .claude or .claude-b, and holds one
    // folder per project. The path is only put together here; nothing is created.
    static QString claudeFile(const QString& profile, const QString& project, const QString& id)
    {
        return home() + QStringLiteral("/") + profile + QStringLiteral("/projects/") + project + QStringLiteral("/")
            + id + QStringLiteral(".jsonl");
    }
};

TEST_F(TranscriptTest, ClaudeTranscriptIsFoundInTheFirstProfileAndRemembered)
{
    const QString id = freshID();
    // The .claude-b copy is written first, so being the older file cannot be what makes the
    // .claude one win.
    ASSERT_TRUE(
        TestSupport::writeFile(claudeFile(QStringLiteral(".claude-b"), QStringLiteral("-work-app"), id), "{}\n"));
    ASSERT_TRUE(
        TestSupport::writeFile(claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-other"), id), "{}\n"));
    EXPECT_EQ(TranscriptLocator::claudeTranscript(TestSupport::homeDir(), id),
        claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-other"), id));

    // Moved to another project folder: found again at its new place.
    QDir().mkpath(home() + QStringLiteral("/.claude/projects/-work-moved"));
    ASSERT_TRUE(QFile::rename(claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-other"), id),
        claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-moved"), id)));
    // The remembered path no longer exists at this point, so the locator has to notice that and
    // search again instead of handing it out.
    EXPECT_EQ(TranscriptLocator::claudeTranscript(TestSupport::homeDir(), id),
        claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-moved"), id));
    EXPECT_EQ(
        TranscriptLocator::cachedPath(id), claudeFile(QStringLiteral(".claude"), QStringLiteral("-work-moved"), id));
}

TEST_F(TranscriptTest, MissesAreNotRemembered)
{
    const QString id = freshID();
    QDir().mkpath(home() + QStringLiteral("/.claude/projects/-p"));
    EXPECT_EQ(TranscriptLocator::claudeTranscript(TestSupport::homeDir(), id), std::nullopt);
    // A session may be asked for before its file is written. A remembered miss would hide the file
    // once it appears, which the rollout test further down relies on not happening.
    EXPECT_EQ(TranscriptLocator::cachedPath(id), std::nullopt);
    EXPECT_EQ(TranscriptLocator::codexRollout(TestSupport::homeDir(), id), std::nullopt);
}

TEST_F(TranscriptTest, UnsafeIDsNeverReachAPath)
{
    // A file that a crafted id would reach by walking out of the projects folder.
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude/projects/secret.jsonl"), "{}\n"));
    // Makes the project folder p exist. Without a real folder there, "projects/p/../secret.jsonl"
    // would lead nowhere and the "../secret" case would pass for the wrong reason.
    ASSERT_TRUE(TestSupport::writeFile(home() + QStringLiteral("/.claude/projects/p/x.jsonl"), "{}\n"));
    // Beside the path characters, these are the ids a loose check lets through: the empty one, one
    // with a line feed at its end, which "$" in many regular expressions accepts, and a letter
    // outside ASCII.
    for (const char* id : {"../secret", "", "a/b", "a b", "x\n", "..", "ä"}) {
        EXPECT_FALSE(TranscriptLocator::isSafeID(QString::fromUtf8(id))) << id;
        EXPECT_EQ(TranscriptLocator::claudeTranscript(TestSupport::homeDir(), QString::fromUtf8(id)), std::nullopt)
            << id;
        EXPECT_EQ(TranscriptLocator::codexRollout(TestSupport::homeDir(), QString::fromUtf8(id)), std::nullopt) << id;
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
    // The id stands in this file's name but is followed by "-copy", so a search for the id
    // anywhere in the name would wrongly match. The same id is asked for again below, once a file
    // whose name ends in it exists.
    EXPECT_EQ(TranscriptLocator::codexRollout(TestSupport::homeDir(), id), std::nullopt);
    ASSERT_TRUE(TestSupport::writeFile(deep, "{}\n"));
    EXPECT_EQ(TranscriptLocator::codexRollout(TestSupport::homeDir(), id), deep);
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
    // The link itself lies in a project folder and ends in .jsonl; only its target is outside.
    QFile::link(outside, home() + QStringLiteral("/.claude/projects/-p/link.jsonl"));

    EXPECT_TRUE(TranscriptLocator::isTranscriptPath(TestSupport::homeDir(), inside));
    EXPECT_TRUE(TranscriptLocator::isTranscriptPath(TestSupport::homeDir(), rollout));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(TestSupport::homeDir(), outside));
    // Three steps up from -p lead through projects and .claude to the home, so this names the same
    // file as outside although its text begins with the projects folder.
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(
        TestSupport::homeDir(), home() + QStringLiteral("/.claude/projects/-p/../../../notes.jsonl")));
    // Shows that links are resolved before the folder is compared.
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(
        TestSupport::homeDir(), home() + QStringLiteral("/.claude/projects/-p/link.jsonl")));
    // Lying below .claude is not enough: the file has to be in the projects folder.
    EXPECT_FALSE(
        TranscriptLocator::isTranscriptPath(TestSupport::homeDir(), home() + QStringLiteral("/.claude/settings.json")));
    EXPECT_FALSE(TranscriptLocator::isTranscriptPath(TestSupport::homeDir(), QString()));
}

TEST(TranscriptReaderTest, TailReadsOnlyTheEndAndSplitsLines)
{
    const QString path = home() + QStringLiteral("/tail.txt");
    ASSERT_TRUE(TestSupport::writeFile(path, "first line\n\nsecond\nthird"));
    EXPECT_EQ(TranscriptReader::tail(path, 1000), QByteArray("first line\n\nsecond\nthird"));
    // The last 8 bytes are "nd", the line feed and "third". tail() cuts by bytes, so its first
    // line may be only the end of one.
    EXPECT_EQ(TranscriptReader::tail(path, 8), QByteArray("nd\nthird"));
    // Runs of line feeds give no empty entries, and the text after the last line feed counts as a
    // line only when there is some.
    EXPECT_EQ(TranscriptReader::lines("a\n\n\nb\n"), (QList<QByteArray> {"a", "b"}));
    EXPECT_TRUE(TranscriptReader::lines("\n\n").isEmpty());
    EXPECT_TRUE(TranscriptReader::tail(home() + QStringLiteral("/missing"), 10).isEmpty());
}

struct SummaryCase
{
    const char* name;
    // Oldest first, as in a file; the summary is then built from the other end.
    QList<QJsonObject> entries;
    // Written as reply, title, recap in this order, with {} for a value that must be missing.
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
    // Starts as a normal assistant entry so that its other keys stay as they are; only the message
    // is exchanged below.
    QJsonObject twoBlocks = assistantText(QStringLiteral("one"));
    {
        // The tool call between the two texts must leave no trace. The texts are joined by one
        // line feed and the one at the end is trimmed, which gives "one\ntwo".
        QJsonArray content {QJsonObject {{QStringLiteral("type"), QStringLiteral("text")},
                                {QStringLiteral("text"), QStringLiteral("one")}},
            QJsonObject {
                {QStringLiteral("type"), QStringLiteral("tool_use")}, {QStringLiteral("name"), QStringLiteral("Bash")}},
            QJsonObject {
                {QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), QStringLiteral("two\n")}}};
        twoBlocks[QStringLiteral("message")] = QJsonObject {{QStringLiteral("content"), content}};
    }
    // A recap holds only until the conversation goes on: a later user entry removes it, while
    // other system entries and side chains leave it. Title and reply are each taken from the
    // newest entry that has one, however many entries without one come after it.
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
        // Unusable lines stand on both sides of the entries. The array and the object whose type
        // is a number come last, so a walk from the newest line meets them first and has to step
        // over them.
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
    // The title is the first line, so a file of a megabyte leaves it outside the part that read()
    // looks at.
    while (bytes.size() < 1024 * 1024)
        bytes += filler;
    bytes += jsonLine(assistantText(QStringLiteral("last")));
    ASSERT_TRUE(TestSupport::writeFile(path, bytes));
    const auto s = TranscriptReader::read(path);
    EXPECT_EQ(s.title, std::nullopt);
    EXPECT_EQ(s.reply, QStringLiteral("last"));
    // A missing file is no error: the summary is just empty.
    EXPECT_EQ(TranscriptReader::read(home() + QStringLiteral("/none.jsonl")), TranscriptReader::Summary {});
}

// A failed ASSERT in here ends this helper and not the test that called it, which runs on with the
// failure recorded. Opening for append also creates a missing file.
void appendTo(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(TranscriptReaderTest, SummaryIsCachedByModificationDateAndSize)
{
    cleanHome();
    const QString id = freshID();
    const QString path = home() + QStringLiteral("/.claude/projects/-p/") + id + QStringLiteral(".jsonl");
    // "first" here and "fresh" below have the same length, so both files have the same size and
    // the cache cannot tell them apart by it.
    ASSERT_TRUE(TestSupport::writeFile(path, jsonLine(assistantText(QStringLiteral("first")))));
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-100);
    setModified(path, t0);
    EXPECT_EQ(TranscriptReader::summary(TestSupport::homeDir(), id).reply, QStringLiteral("first"));

    // Changed contents of the same size under the same date: the cache answers.
    ASSERT_TRUE(TestSupport::writeFile(path, jsonLine(assistantText(QStringLiteral("fresh")))));
    // Writing the file moved its date, so it has to be put back or the cache would rightly read
    // again.
    setModified(path, t0);
    EXPECT_EQ(TranscriptReader::summary(TestSupport::homeDir(), id).reply, QStringLiteral("first"));

    // A new date: read again.
    setModified(path, t0.addSecs(5));
    EXPECT_EQ(TranscriptReader::summary(TestSupport::homeDir(), id).reply, QStringLiteral("fresh"));

    // A line appended within the same tick of the file's clock leaves the date
    // as it was: the reply is still the new one.
    appendTo(path, jsonLine(assistantText(QStringLiteral("second"))));
    // The date equals that of the last read, so the grown size is the only sign of the new line.
    setModified(path, t0.addSecs(5));
    EXPECT_EQ(TranscriptReader::summary(TestSupport::homeDir(), id).reply, QStringLiteral("second"));
    // An id without a transcript gives an empty summary as well.
    EXPECT_EQ(TranscriptReader::summary(TestSupport::homeDir(), freshID()), TranscriptReader::Summary {});
    cleanHome();
}

// A writer's transcript on disk, grown, cut and replaced between reads; it
// starts empty.
class GrowingTranscript
{
public:
    explicit GrowingTranscript(const QString& path)
        : m_path(path)
    {
        // Several tests use this class without cleaning the home, so a file from an earlier run
        // may still be there. A link at the path is removed itself, not its target.
        QFile::remove(m_path);
        // Appending nothing creates the empty file.
        appendTo(m_path, {});
    }

    const QString& path() const { return m_path; }
    // Builds a new QFileInfo for each call, as one that is kept could answer with a size it cached
    // earlier.
    qint64 size() const { return QFileInfo(m_path).size(); }

    void append(const QByteArray& bytes) const { appendTo(m_path, bytes); }
    // QFile::resize would also lengthen a file, so callers pass at most the present size.
    void cutTo(qint64 size) const { ASSERT_TRUE(QFile::resize(m_path, size)); }
    // Another file moved over it, as a tool that writes a copy and renames it would.
    void replaceWith(const QByteArray& bytes) const
    {
        const QString next = m_path + QStringLiteral(".next");
        ASSERT_TRUE(TestSupport::writeFile(next, bytes));
        // The C call is used because QFile::rename refuses to replace an existing file. The new
        // file lies next to the old one, so the move stays within one folder and the path has a
        // file at every moment.
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_path).constData()), 0);
    }
    // The same bytes count rewritten in place.
    void rewrite(const QByteArray& bytes) const
    {
        // ReadWrite keeps what is there, while WriteOnly alone would empty the file first. Bytes
        // past the written ones stay, so the caller has to pass exactly the old size.
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

private:
    QString m_path;
};

QJsonObject awaySummary(const QString& text)
{
    return {{QStringLiteral("type"), QStringLiteral("system")},
        {QStringLiteral("subtype"), QStringLiteral("away_summary")}, {QStringLiteral("content"), text}};
}

QJsonObject aiTitle(const QString& text)
{
    return {{QStringLiteral("type"), QStringLiteral("ai-title")}, {QStringLiteral("aiTitle"), text}};
}

// A tool result the size of a file read: it moves older lines out of the tail.
QByteArray bulk(int n, int size)
{
    // The number keeps the lines apart from each other. This is a user entry, so it also ends a
    // recap that stands before it.
    return jsonLine(userText(QStringLiteral("result %1 ").arg(n) + QString(size, u'r')));
}

TEST(TranscriptFollowerTest, AppendedLinesAreReadAlone)
{
    GrowingTranscript file(home() + QStringLiteral("/follow-append.jsonl"));
    QByteArray start = jsonLine(aiTitle(QStringLiteral("Fix the build")));
    // Makes the file longer than the tail, which leaves the title on the first line out of reach.
    // That is why the first step below still expects no title.
    for (int n = 0; start.size() < 600 * 1024; ++n)
        start += bulk(n, 4000);
    start += jsonLine(assistantText(QStringLiteral("first reply")));
    file.append(start);
    TranscriptReader::Follower follower;
    EXPECT_EQ(follower.update(file.path()), TranscriptReader::read(file.path()));
    EXPECT_EQ(follower.summary().reply, QStringLiteral("first reply"));
    // The first update takes exactly the tail and no byte of the file before it.
    EXPECT_EQ(follower.lastRead(), TranscriptReader::summaryTailBytes);

    struct Step
    {
        const char* what;
        QByteArray appended;
        TranscriptReader::Summary expected;
    };
    // The steps build on each other: each one appends to the file the step before left, and values
    // that are not mentioned anew must be carried over from the follower's own state.
    const std::vector<Step> steps = {
        {"a tool-only reply keeps the text before it",
            jsonLine(assistantToolUse(QStringLiteral("Bash"), {{QStringLiteral("command"), QStringLiteral("ls")}})),
            {QStringLiteral("first reply"), {}, {}}},
        {"a new reply and a title",
            jsonLine(assistantText(QStringLiteral("second"))) + jsonLine(aiTitle(QStringLiteral("T"))),
            {QStringLiteral("second"), QStringLiteral("T"), {}}},
        {"a recap after the reply", jsonLine(awaySummary(QStringLiteral("away"))),
            {QStringLiteral("second"), QStringLiteral("T"), QStringLiteral("away")}},
        {"a side conversation leaves the recap", jsonLine(assistantText(QStringLiteral("side"), true)),
            {QStringLiteral("second"), QStringLiteral("T"), QStringLiteral("away")}},
        {"a prompt ends the recap", jsonLine(userText(QStringLiteral("go on"))),
            {QStringLiteral("second"), QStringLiteral("T"), {}}},
        {"garbage and empty lines change nothing", QByteArray("not json\n\n\n[1,2]\n{\"type\":5}\n"),
            {QStringLiteral("second"), QStringLiteral("T"), {}}},
    };
    // Both checks are needed: expected pins the meaning, and the fresh read shows that reading in
    // pieces gives the same answer as reading at once.
    for (const Step& step : steps) {
        file.append(step.appended);
        EXPECT_EQ(follower.update(file.path()), step.expected) << step.what;
        EXPECT_EQ(follower.summary(), TranscriptReader::read(file.path())) << step.what;
        // Only the new bytes and the few before them that tell the file was not rewritten.
        EXPECT_LE(follower.lastRead(), step.appended.size() + 64) << step.what;
        // Fewer bytes than were added would mean that the follower skipped some of them.
        EXPECT_GE(follower.lastRead(), step.appended.size()) << step.what;
    }

    // The reply and the title move out of the tail as the file grows.
    QByteArray more;
    for (int n = 0; more.size() < TranscriptReader::summaryTailBytes; ++n)
        more += bulk(n, 3000);
    // After half a tail the reply and the title are still within reach and must be kept. The cut
    // takes no care of line ends, so the follower may also be left with a part of a line.
    file.append(more.left(TranscriptReader::summaryTailBytes / 2));
    EXPECT_EQ(
        follower.update(file.path()), (TranscriptReader::Summary {QStringLiteral("second"), QStringLiteral("T"), {}}));
    file.append(more.mid(TranscriptReader::summaryTailBytes / 2));
    // The follower has seen the reply and the title, yet it has to forget them once their lines
    // lie before the tail, as a fresh read can no longer find them.
    EXPECT_EQ(follower.update(file.path()), TranscriptReader::Summary {});
    EXPECT_EQ(follower.summary(), TranscriptReader::read(file.path()));
}

TEST(TranscriptFollowerTest, ALineBeingWrittenIsReadWhenWhole)
{
    GrowingTranscript file(home() + QStringLiteral("/follow-partial.jsonl"));
    file.append(jsonLine(assistantText(QStringLiteral("one"))));
    TranscriptReader::Follower follower;
    follower.update(file.path());

    // Half a line: nothing of it counts, and it is read again once whole.
    const QByteArray next = jsonLine(assistantText(QStringLiteral("two")));
    // The first 20 bytes hold no line feed, so the entry cannot be complete.
    file.append(next.left(20));
    EXPECT_EQ(follower.update(file.path()).reply, QStringLiteral("one"));
    file.append(next.mid(20));
    EXPECT_EQ(follower.update(file.path()).reply, QStringLiteral("two"));
    // The 20 bytes from before are read a second time together with the rest, so the limit is the
    // whole line and not just its second part.
    EXPECT_LE(follower.lastRead(), next.size() + 64);

    // A whole entry whose line feed has not come yet counts, as in a fresh read;
    // the same line grown further is then judged afresh.
    const QByteArray unended = jsonLine(assistantText(QStringLiteral("three"))).trimmed();
    // trimmed() takes off the line feed and leaves a complete JSON object at the end of the file.
    file.append(unended);
    EXPECT_EQ(follower.update(file.path()).reply, QStringLiteral("three"));
    EXPECT_EQ(follower.summary(), TranscriptReader::read(file.path()));
    file.append(QByteArrayLiteral("tail of a longer line\n"));
    // The added text makes the last line invalid JSON, so "three" is withdrawn. For that the
    // follower must still know the reply from before the unended line.
    EXPECT_EQ(follower.update(file.path()).reply, QStringLiteral("two"));
    EXPECT_EQ(follower.summary(), TranscriptReader::read(file.path()));
}

TEST(TranscriptFollowerTest, AShrunkReplacedOrRewrittenFileIsReadAnew)
{
    GrowingTranscript file(home() + QStringLiteral("/follow-replace.jsonl"));
    const QByteArray first
        = jsonLine(aiTitle(QStringLiteral("Old title"))) + jsonLine(assistantText(QStringLiteral("old")));
    file.append(first);
    TranscriptReader::Follower follower;
    follower.update(file.path());

    // A change is a function rather than bytes, because these steps do more to the file than
    // append. Each runs on what the step before left.
    struct Step
    {
        const char* what;
        std::function<void()> change;
        TranscriptReader::Summary expected;
    };
    const QByteArray other = jsonLine(assistantText(QStringLiteral("other file")));
    const std::vector<Step> steps = {
        {"cut to nothing", [&] { file.cutTo(0); }, {}},
        {"written again from the start", [&] { file.append(first); },
            {QStringLiteral("old"), QStringLiteral("Old title"), {}}},
        // Longer than before, so the size alone would not tell.
        {"replaced by another file",
            [&] { file.replaceWith(other + jsonLine(userText(QStringLiteral("a longer file than the first")))); },
            {QStringLiteral("other file"), {}, {}}},
        {"cut in the middle of a line and grown past its old size",
            [&] {
                // Takes off the line feed and the last four bytes of the entry, so "other file" is
                // no longer valid JSON. The line feed added next ends that broken line, and the
                // new entries start on lines of their own.
                file.cutTo(other.size() - 5);
                file.append(QByteArrayLiteral("\n") + jsonLine(assistantText(QStringLiteral("after the cut")))
                    + jsonLine(userText(QStringLiteral("long enough to pass the old size of the file"))));
            },
            {QStringLiteral("after the cut"), {}, {}}},
        {"rewritten in place at the same size",
            [&] {
                // Taken before the rewrite, as the new contents must fill exactly this many bytes.
                const qint64 size = file.size();
                QByteArray bytes = jsonLine(assistantText(QStringLiteral("same size")));
                // Pads with spaces and a closing line feed. With 300 bytes on disk and an entry of
                // 90, that is 209 spaces and one line feed, so neither the size nor the last byte
                // changes.
                bytes += QByteArray(size - bytes.size() - 1, ' ') + '\n';
                file.rewrite(bytes);
            },
            {QStringLiteral("same size"), {}, {}}},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(follower.update(file.path()), step.expected) << step.what;
        EXPECT_EQ(follower.summary(), TranscriptReader::read(file.path())) << step.what;
    }
}

TEST(TranscriptFollowerTest, OddFilesGiveTheEmptySummary)
{
    const QString path = home() + QStringLiteral("/follow-odd.jsonl");
    QFile::remove(path);
    ASSERT_TRUE(TestSupport::writeFile(path, jsonLine(assistantText(QStringLiteral("here")))));
    TranscriptReader::Follower follower;
    // Gives the follower a reply and a read count that the places below must both clear.
    EXPECT_EQ(follower.update(path).reply, QStringLiteral("here"));

    // Gone, then a FIFO, a folder and a link to a device in its place: nothing blocks, nothing is read.
    const std::vector<std::pair<const char*, std::function<bool()>>> places = {
        {"missing", [&] { return QFile::remove(path); }},
        {"fifo", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"folder", [&] { return QFile::remove(path) && QDir().mkdir(path); }},
        {"device", [&] { return QDir().rmdir(path) && QFile::link(QStringLiteral("/dev/zero"), path); }},
    };
    for (const auto& [what, make] : places) {
        ASSERT_TRUE(make()) << what;
        EXPECT_EQ(follower.update(path), TranscriptReader::Summary {}) << what;
        EXPECT_EQ(follower.lastRead(), 0) << what;
    }

    // One line longer than the tail, growing without a line feed: read as a
    // fresh read reads it, its start shown, cut, once it is an assistant's text.
    GrowingTranscript huge(path);
    huge.append("{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"");
    // Three rounds add 600 KiB to a line that is still open, so the line passes the length of the
    // tail on the way.
    for (int i = 0; i < 3; ++i) {
        huge.append(QByteArray(200 * 1024, 'x'));
        EXPECT_EQ(follower.update(path), TranscriptReader::read(path));
    }
    huge.append("\"}]}}\n");
    const TranscriptReader::Summary ended = follower.update(path);
    EXPECT_EQ(ended, TranscriptReader::read(path));
    // The reply starts at the beginning of the text, not where the tail begins, and the ellipsis
    // at its end marks the cut.
    EXPECT_TRUE(ended.reply && ended.reply->startsWith(QStringLiteral("xxxx")) && ended.reply->endsWith(QChar(0x2026)));
    huge.append(jsonLine(assistantText(QStringLiteral("after the long line"))));
    // Once the long line has ended, a short one after it is read as usual.
    EXPECT_EQ(follower.update(path).reply, QStringLiteral("after the long line"));
    QFile::remove(path);
}

// A writer doing what writers do, in a fixed pseudo-random order: every read
// must give what a fresh read of the tail gives.
TEST(TranscriptFollowerTest, AgreesWithAFreshReadThroughAnyHistory)
{
    GrowingTranscript file(home() + QStringLiteral("/follow-random.jsonl"));
    // The standard fixes the number sequence of mt19937 for a given seed, so a failing step can be
    // repeated anywhere. The results of the standard distributions are not fixed like that, which
    // makes the plain remainders below worth keeping.
    std::mt19937 random(20260101);
    int serial = 0;
    // Every entry with a text gets a new number, so an outdated reply, title or recap cannot look
    // like the current one.
    const auto entry = [&]() -> QByteArray {
        const int n = ++serial;
        switch (random() % 9) {
        case 0:
            return jsonLine(assistantText(QStringLiteral("reply %1").arg(n)));
        case 1:
            return jsonLine(assistantText(QStringLiteral("side %1").arg(n), true));
        case 2:
            return jsonLine(assistantToolUse(QStringLiteral("Bash"), {{QStringLiteral("n"), n}}));
        case 3:
            return jsonLine(awaySummary(QStringLiteral("recap %1").arg(n)));
        case 4:
            return jsonLine(aiTitle(QStringLiteral("title %1").arg(n)));
        case 5:
            return jsonLine(userText(QStringLiteral("prompt %1").arg(n)));
        case 6:
            return QByteArrayLiteral("\n");
        case 7:
            // Up to 59999 characters of filler, so that older entries leave the tail in the course
            // of the run.
            return bulk(n, int(random() % 60000));
        default:
            return QByteArrayLiteral("{\"type\":\"system\",\"subtype\":\"other\",\"n\":") + QByteArray::number(n)
                + "}\n";
        }
    };
    TranscriptReader::Follower follower;
    QByteArray pending; // an entry written in two parts
    for (int step = 0; step < 150; ++step) {
        // Of the 20 values, 13 append whole entries and 3 write part of an entry. The other four,
        // one each, cut the file, replace it, cut and regrow it, or leave a line without its line
        // feed.
        const unsigned kind = random() % 20;
        if (kind < 13) {
            QByteArray bytes;
            for (unsigned k = 0, count = 1 + random() % 4; k < count; ++k)
                bytes += entry();
            // The rest of an entry begun earlier goes first, so that it completes its line before
            // new ones follow.
            file.append(pending + bytes);
            pending.clear();
        } else if (kind < 16) {
            const QByteArray e = pending.isEmpty() ? entry() : pending;
            // The cut is at most one less than the size, so something always remains pending. It
            // can be 0, and then nothing is written in this step. A pending rest may be split
            // again.
            const qsizetype cut = qsizetype(random() % e.size());
            file.append(e.left(cut));
            pending = e.mid(cut);
        } else if (kind < 17) {
            // The added 1 allows the full size as a result and avoids a remainder by zero when the
            // file is empty.
            file.cutTo(qint64(random() % (file.size() + 1)));
            // The part already written may have been cut off, so its rest no longer belongs to
            // anything.
            pending.clear();
        } else if (kind < 18) {
            file.replaceWith(entry() + entry());
            pending.clear();
        } else if (kind < 19) {
            // Cut and grown past the old size before the next read.
            const qint64 before = file.size();
            file.cutTo(before / 2);
            QByteArray bytes;
            // Half the old size plus at least half again and 100 is more than before: 1000 bytes
            // are cut to 500 and grow to 1100 or more. The size alone then looks like an ordinary
            // append.
            while (bytes.size() < before / 2 + 100)
                bytes += entry();
            file.append(bytes);
            pending.clear();
        } else {
            // Whatever is appended next lands on this same line and spoils the entry, so a reply
            // that counted for one read has to go away again.
            file.append(jsonLine(assistantText(QStringLiteral("unended %1").arg(++serial))).trimmed());
        }
        const TranscriptReader::Summary fresh = TranscriptReader::read(file.path());
        // Stops at the first difference, since every later step builds on the same follower and
        // file. The step number is enough to find the place again under the fixed seed.
        ASSERT_EQ(follower.update(file.path()), fresh) << "step " << step << ", size " << file.size();
    }
}

TEST(TranscriptReaderTest, AnAppendedTranscriptIsSummarisedAgain)
{
    cleanHome();
    const QString id = freshID();
    const QString path = home() + QStringLiteral("/.claude/projects/-p/") + id + QStringLiteral(".jsonl");
    ASSERT_TRUE(TestSupport::writeFile(
        path, jsonLine(aiTitle(QStringLiteral("Title"))) + jsonLine(awaySummary(QStringLiteral("recap")))));
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-100);
    setModified(path, t0);
    EXPECT_EQ(TranscriptReader::summary(TestSupport::homeDir(), id),
        (TranscriptReader::Summary {{}, QStringLiteral("Title"), QStringLiteral("recap")}));
    appendTo(path, jsonLine(assistantText(QStringLiteral("back"))));
    setModified(path, t0.addSecs(1));
    // The new line brings only the reply: the title has to come through from before, and the recap
    // ends because the conversation went on.
    EXPECT_EQ(TranscriptReader::summary(TestSupport::homeDir(), id),
        (TranscriptReader::Summary {QStringLiteral("back"), QStringLiteral("Title"), {}}));
    cleanHome();
}

} // namespace

// The start of a JSON line cut anywhere is made whole: open strings end in
// "…", a key without its value, half an escape or half a character is
// dropped back to where the text can end.
TEST(TranscriptReaderTest, ClosedJsonEndsWhatIsOpenWhereverItIsCut)
{
    const struct
    {
        const char* name;
        // The cases that stop inside a character are normal strings with byte escapes, as their
        // last bytes are not valid UTF-8 by themselves.
        QByteArray start;
        // \xE2\x80\xA6 is the UTF-8 form of "…". A number or literal that the text stops in is
        // dropped with its key, since 12 might have gone on as 123. The first half of an escaped
        // surrogate pair is dropped too, as it is no character alone.
        QByteArray closed;
    } cases[] = {
        {"whole", R"({"a":"b","c":[1,2]})", R"({"a":"b","c":[1,2]})"},
        {"whole, then more", R"({"a":1} {"b":2})", R"({"a":1})"},
        {"inside a value", R"({"type":"user","message":{"content":"hello wor)",
            "{\"type\":\"user\",\"message\":{\"content\":\"hello wor\xE2\x80\xA6\"}}"},
        {"inside a key", R"({"type":"user","mess)", R"({"type":"user"})"},
        {"after a key", R"({"type":"user","message":)", R"({"type":"user"})"},
        {"after a key and a space", R"({"type":"user","message" : )", R"({"type":"user"})"},
        {"inside a number", R"({"a":"x","n":12)", R"({"a":"x"})"},
        {"inside a literal", R"({"a":"x","b":tru)", R"({"a":"x"})"},
        {"after a comma", R"({"a":"x",)", R"({"a":"x"})"},
        {"inside an escape", "{\"t\":\"ab\\", "{\"t\":\"ab\xE2\x80\xA6\"}"},
        {"inside a code point escape", R"({"t":"ab\u00)", "{\"t\":\"ab\xE2\x80\xA6\"}"},
        {"between escaped surrogates", R"({"t":"ab\uD83D)", "{\"t\":\"ab\xE2\x80\xA6\"}"},
        {"inside the second surrogate", R"({"t":"ab\uD83D\uDE)", "{\"t\":\"ab\xE2\x80\xA6\"}"},
        {"after escaped surrogates", R"({"t":"ab\uD83D\uDE00c)", "{\"t\":\"ab\\uD83D\\uDE00c\xE2\x80\xA6\"}"},
        {"inside a character", "{\"t\":\"ab\xC3", "{\"t\":\"ab\xE2\x80\xA6\"}"},
        {"inside a four-byte character", "{\"t\":\"ab\xF0\x9F\x98", "{\"t\":\"ab\xE2\x80\xA6\"}"},
        {"inside blocks", R"({"message":{"content":[{"type":"text","text":"abc)",
            "{\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"abc\xE2\x80\xA6\"}]}}"},
        {"after a block", R"({"c":[{"a":1},)", R"({"c":[{"a":1}]})"},
        {"just opened", R"({"c":[)", R"({"c":[]})"},
        {"an empty start", "", ""},
        {"no JSON", "hello", ""},
        {"a stray closer", "}", ""},
    };
    for (const auto& c : cases) {
        const QByteArray closed = TranscriptReader::closedJson(c.start);
        EXPECT_EQ(closed, c.closed) << c.name;
        // What comes back is either empty or an object the parser accepts, whatever the expected
        // text in the table says.
        EXPECT_TRUE(closed.isEmpty() || TranscriptReader::parseObject(closed).has_value()) << c.name;
    }
    // Nested past any reason: closed all the same, refused by the parser, in one pass.
    const QByteArray deep = "{\"a\":" + QByteArray(60'000, '[') + "\"x";
    const QByteArray closed = TranscriptReader::closedJson(deep);
    // The closers come in the reverse order of the openers: all the arrays first, then the object.
    EXPECT_TRUE(closed.endsWith(QByteArray(QByteArray(60'000, ']') + '}')));
    EXPECT_FALSE(TranscriptReader::parseObject(closed));
}

// A message longer than the tails (a pasted log of a megabyte) shows its start,
// cut, on the session's row and page, wherever its line ends and in whatever
// order its keys come; the line's start is looked for only so far back.
TEST(TranscriptReaderTest, AMessageLongerThanTheTailShowsItsStart)
{
    // The sentence has 50 characters, so this makes a text of a million.
    const QString huge = QStringLiteral("the build failed again because the cache was cold ").repeated(20'000);
    const QByteArray title = jsonLine(aiTitle(QStringLiteral("Fix the build")));
    const QByteArray request = claudeCodeLine(QStringLiteral("user"), huge);
    const QByteArray reply = claudeCodeLine(QStringLiteral("assistant"), huge);
    const QByteArray ok = claudeCodeLine(QStringLiteral("assistant"), QStringLiteral("ok"));
    // Checks for the beginning of the text and not just some piece of it: the first 1000
    // characters, the ellipsis at the end, and a length within the limit for cut lines.
    const auto cutStart = [&](const std::optional<QString>& text) {
        return text && text->startsWith(huge.left(1000)) && text->endsWith(QChar(0x2026))
            && text->size() <= TranscriptReader::cutLineBytes;
    };
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool hugeReply; // the row and the page show the huge reply's start
        // False means that the request is not checked, not that it must be missing: the last case
        // has a huge request too.
        bool hugeRequest; // the page shows the huge request's start
    } cases[] = {
        {"the newest line, a reply", title + reply, true, false},
        {"the newest line, still being written", title + reply.chopped(1000), true, false},
        {"a request, then a short reply", title + request + ok, false, true},
        {"a request, then a long reply", title + request + reply, true, false},
    };
    for (const auto& c : cases) {
        const QString path = home() + QStringLiteral("/huge-message.jsonl");
        ASSERT_TRUE(TestSupport::writeFile(path, c.bytes));
        // The row and the page come from two readers that take different amounts of the file, so
        // both are tested on the same bytes.
        const auto row = TranscriptReader::read(path);
        const auto page = SessionTimeline::claude(path);
        ASSERT_TRUE(page) << c.name;
        if (c.hugeReply) {
            EXPECT_TRUE(cutStart(row.reply)) << c.name;
            EXPECT_TRUE(cutStart(page->reply)) << c.name;
        } else {
            EXPECT_EQ(row.reply, QStringLiteral("ok")) << c.name;
            EXPECT_EQ(page->reply, QStringLiteral("ok")) << c.name;
        }
        EXPECT_TRUE(!c.hugeRequest || cutStart(page->request)) << c.name;
        // Read on from where it left off, as the session scan does.
        TranscriptReader::Follower follower;
        follower.update(path);
        // In the case still being written there is no line feed yet, so this entry lands inside
        // the open line. The start of the reply must show all the same.
        appendTo(path, jsonLine(userText(QStringLiteral("tool result"))));
        EXPECT_EQ(follower.update(path), TranscriptReader::read(path)) << c.name;
        // The comparison above would also hold if both sides had lost the reply, so its presence
        // is checked separately.
        EXPECT_EQ(follower.summary().reply.has_value(), true) << c.name;
    }

    // A line whose start is further back than the readers look: nothing, and no more read.
    const QByteArray endless = claudeCodeLine(
        QStringLiteral("assistant"), QString(TranscriptReader::cutLineReach + 1024 * 1024, QLatin1Char('x')));
    const QString path = home() + QStringLiteral("/endless.jsonl");
    ASSERT_TRUE(TestSupport::writeFile(path, endless));
    TranscriptReader::Follower follower;
    EXPECT_EQ(follower.update(path), TranscriptReader::Summary {});
    // At most the tail and one piece for a line's start are read, although the line is more than a
    // megabyte longer than cutLineReach.
    EXPECT_LE(follower.lastRead(), TranscriptReader::summaryTailBytes + TranscriptReader::cutLineBytes);
    // The page still exists, because the file could be read; it just has no reply.
    EXPECT_EQ(SessionTimeline::claude(path)->reply, std::nullopt);
}
