/*
 * Checks the rules that turn sessions, status, question answers and reply text into what the
 * agents tab shows, without building a widget. Tables of inputs go through static functions, and
 * each row is compared with the exact text, runs or colours expected. The question card is the
 * exception, because its State carries picks, typed text and the page number from one call to the
 * next. Text handling is tested in layers: block rewriting yields inline Markdown, parsing yields
 * runs, and the runs become HTML.
 */
#include "agents_tab/AgentRow.h"
#include "agents_tab/InlineMarkdown.h"
#include "agents_tab/QuestionCard.h"
#include "agents_tab/SessionPagePieces.h"
#include "agents_tab/StatusPill.h"
#include "ui/Palette.h"

#include "AgentsTabSupport.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using AgentsTabTest::session;
using Item = AgentBridge::Question::Item;
using Option = AgentBridge::Question::Option;
using MdRun = InlineMarkdown::Run;

namespace {
// The defaults let a plain run be written with its text alone. The three flags are positional
// (strong, emphasis, code), so a link needs all of them spelled out before it.
MdRun md(const QString& text, bool strong = false, bool emphasis = false, bool code = false,
    std::optional<QUrl> link = std::nullopt)
{
    return MdRun {text, strong, emphasis, code, std::move(link)};
}
} // namespace

TEST(AgentRow, ActivityCleaning)
{
    // Double stars are dropped in pairs from the left, so three stars on each side of x leave one
    // on each side. Line breaks count as spaces, and the ends are trimmed.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"Ran **tests**\nall `green`", "Ran tests all green"},
        {"a  b", "a b"},
        {"a   b", "a  b"}, // one pass: three spaces become two
        {"a    b", "a  b"},
        {" \t padded \t", "padded"},
        {"***x***", "*x*"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentRow::cleanActivity(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// One session is changed step by step, so each block depends on the fields the earlier ones set or
// cleared. The summary stays set throughout, which shows where it is used and where it is passed
// over.
TEST(AgentRow, ContentByBriefAndStatus)
{
    using Headline = AgentRow::Content::Headline;
    auto s = session(QStringLiteral("a"), AgentSession::Tool::claude, AgentSession::Status::waiting);
    s.title = QStringLiteral("Fix login");
    s.profile = QStringLiteral("work");
    s.brief = QStringLiteral("Fixing the login form");
    s.briefNext = QStringLiteral("next: tests");
    s.summary = QStringLiteral("Needs **permission**\nfor `rm`");

    auto c = AgentRow::content(s);
    EXPECT_EQ(c.headline, Headline::brief);
    EXPECT_EQ(c.headlineText, QStringLiteral("Fixing the login form"));
    // The middle part is not set in this test; it comes from what session() fills in.
    EXPECT_EQ(c.identity, QStringLiteral("Fix login \u00b7 app \u00b7 work"));
    EXPECT_EQ(c.activity, QStringLiteral("Needs permission for rm")); // waiting: the summary, not briefNext
    EXPECT_TRUE(c.activityIsWarning);

    s.status = AgentSession::Status::working;
    c = AgentRow::content(s);
    EXPECT_EQ(c.activity, QStringLiteral("next: tests"));
    EXPECT_FALSE(c.activityIsWarning);
    // With a brief but no next step, a working session has no activity line. It does not fall back
    // to the summary, although one is still set.
    s.briefNext.reset();
    EXPECT_EQ(AgentRow::content(s).activity, std::nullopt);

    // While the first brief is being made, a fixed text stands in as the headline and the activity
    // is the cleaned summary again.
    s.brief.reset();
    s.briefing = true;
    c = AgentRow::content(s);
    EXPECT_EQ(c.headline, Headline::briefing);
    EXPECT_EQ(c.headlineText, QStringLiteral("Briefing\u2026"));
    EXPECT_EQ(c.activity, QStringLiteral("Needs permission for rm"));

    // With no brief, no briefing and no title, the headline falls back to the place name. The
    // identity line is then left out altogether instead of being empty.
    s.briefing = false;
    s.title.reset();
    s.profile.reset();
    c = AgentRow::content(s);
    EXPECT_EQ(c.headline, Headline::plain);
    EXPECT_EQ(c.headlineText, QStringLiteral("app"));
    EXPECT_EQ(c.place, QStringLiteral("app"));
    EXPECT_EQ(c.identity, std::nullopt);
    EXPECT_TRUE(c.tooltip.startsWith(QStringLiteral("Click to peek & reply")));

    auto codex = session(QStringLiteral("t"), AgentSession::Tool::codex);
    EXPECT_TRUE(AgentRow::content(codex).tooltip.startsWith(QStringLiteral("Click for details")));
}

TEST(StatusPill, ContentByStatusAndTool)
{
    using I = StatusPill::Indicator;
    // The tool matters for the working status: only Claude gets the spinner, while Codex and a
    // missing tool both get the pulsing dot. Text and capsule colour are the same for all three.
    const struct
    {
        AgentSession::Status status;
        std::optional<AgentSession::Tool> tool;
        I indicator;
        const char* text;
        QColor capsule;
    } cases[] = {
        {AgentSession::Status::working, AgentSession::Tool::claude, I::spinner, "Working", Palette::green()},
        {AgentSession::Status::working, AgentSession::Tool::codex, I::pulsingDot, "Working", Palette::green()},
        {AgentSession::Status::working, std::nullopt, I::pulsingDot, "Working", Palette::green()},
        {AgentSession::Status::waiting, AgentSession::Tool::claude, I::pulsingDot, "Needs you", Palette::orange()},
        {AgentSession::Status::yourTurn, AgentSession::Tool::codex, I::turnSymbol, "Your turn", QColor(Qt::white)},
        {AgentSession::Status::idle, AgentSession::Tool::claude, I::stillDot, "Idle", Palette::gray()},
    };
    for (const auto& c : cases) {
        const auto content = StatusPill::content(c.status, c.tool);
        EXPECT_EQ(content.indicator, c.indicator) << c.text;
        EXPECT_EQ(content.text, QString::fromUtf8(c.text));
        EXPECT_EQ(content.capsule, c.capsule) << c.text;
    }
}

namespace {

// The order matters, since picks and typed text are keyed by position: 0 is the single choice, 1
// the multiple choice, 2 the question with no options, which can be answered only by typing.
QList<Item> items()
{
    Item single {QStringLiteral("Which database?"), QStringLiteral("db"),
        {Option {QStringLiteral("A"), {}}, Option {QStringLiteral("B"), QStringLiteral("second")}}, false};
    Item multi {QStringLiteral("Which parts?"), {},
        {Option {QStringLiteral("A"), {}}, Option {QStringLiteral("B"), {}}, Option {QStringLiteral("C"), {}}}, true};
    Item free {QStringLiteral("Anything else?"), {}, {}, false};
    return {single, multi, free};
}

} // namespace

TEST(QuestionAnswers, Map)
{
    const auto list = items();
    // Picks and typed text come in by item index, but the answers go out by question text. For the
    // multiple choice, the set {C, A} has no order of its own, so the labels follow the option
    // list and the trimmed typed text goes last: "A, C, own idea". A question left with nothing
    // gets no entry instead of an empty one.
    const struct
    {
        const char* name;
        QHash<int, QSet<QString>> picked;
        QHash<int, QString> other;
        QuestionCard::Answers expected;
    } cases[] = {
        {"single pick", {{0, {QStringLiteral("B")}}}, {}, {{QStringLiteral("Which database?"), QStringLiteral("B")}}},
        {"multiple in option order with other", {{1, {QStringLiteral("C"), QStringLiteral("A")}}},
            {{1, QStringLiteral(" own idea ")}}, {{QStringLiteral("Which parts?"), QStringLiteral("A, C, own idea")}}},
        {"other only, trimmed", {}, {{2, QStringLiteral("\n text \n")}},
            {{QStringLiteral("Anything else?"), QStringLiteral("text")}}},
        {"blank other gives no entry", {}, {{2, QStringLiteral("\n\n")}}, {}},
        {"unknown label ignored", {{0, {QStringLiteral("Z")}}}, {}, {}},
        {"nothing", {}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuestionCard::answers(list, c.picked, c.other), c.expected) << c.name;

    // Two items with one question text: the later one wins.
    QList<Item> twice = {items()[0], items()[0]};
    EXPECT_EQ(QuestionCard::answers(twice, {{0, {QStringLiteral("A")}}, {1, {QStringLiteral("B")}}}, {}),
        (QuestionCard::Answers {{QStringLiteral("Which database?"), QStringLiteral("B")}}));
}

// Walks one State through all three pages. Every step builds on the one before, so moving or
// removing a call changes what the later checks see.
TEST(QuestionState, SingleChoiceOtherAndBack)
{
    const auto list = items();
    QuestionCard::State s;
    EXPECT_FALSE(s.canContinue());
    s.toggle(list, QStringLiteral("A"));
    s.toggle(list, QStringLiteral("B"));
    EXPECT_EQ(s.picked.value(0), QSet<QString> {QStringLiteral("B")});
    s.toggle(list, QStringLiteral("B")); // the selected option stays selected
    EXPECT_EQ(s.picked.value(0), QSet<QString> {QStringLiteral("B")});
    // On a single choice, typing an own answer and picking an option exclude each other, so
    // opening the field clears the pick.
    s.chooseOther(list);
    EXPECT_TRUE(s.picked.value(0).isEmpty());
    EXPECT_TRUE(s.typingOther.contains(0));
    s.other[0] = QStringLiteral("x");
    s.toggle(list, QStringLiteral("A")); // closes the field and drops the text
    EXPECT_FALSE(s.typingOther.contains(0));
    EXPECT_FALSE(s.other.contains(0));
    // An empty result here means there are more pages: the state has moved from page 0 to page 1
    // and has no answers to give yet.
    EXPECT_EQ(s.advance(list), std::nullopt);
    EXPECT_EQ(s.page, 1);

    s.toggle(list, QStringLiteral("C"));
    s.toggle(list, QStringLiteral("A"));
    s.toggle(list, QStringLiteral("C")); // multiple choice: toggles off
    s.chooseOther(list);
    EXPECT_EQ(s.picked.value(1), QSet<QString> {QStringLiteral("A")}); // kept
    s.other[1] = QStringLiteral("own");
    // Going back and forward must keep what was entered on both pages: the pick on page 0, and the
    // open field with its text on page 1.
    s.back();
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(s.picked.value(0), QSet<QString> {QStringLiteral("A")});
    EXPECT_EQ(s.advance(list), std::nullopt);
    EXPECT_TRUE(s.typingOther.contains(1));

    EXPECT_EQ(s.advance(list), std::nullopt);
    EXPECT_EQ(s.page, 2);
    s.other[2] = QStringLiteral("   "); // spaces only: no continue
    EXPECT_FALSE(s.canContinue());
    // On the last page an empty result means the step was refused. The page must stay at 2 for the
    // next lines to work on the same question.
    EXPECT_EQ(s.advance(list), std::nullopt);
    s.other[2] = QStringLiteral("\n"); // a line break enables, but gives no entry
    EXPECT_TRUE(s.canContinue());
    // Only now do the answers come out. The third question is missing from them because its line
    // break is trimmed away to nothing.
    const auto answers = s.advance(list);
    ASSERT_TRUE(answers);
    EXPECT_EQ(*answers,
        (QuestionCard::Answers {{QStringLiteral("Which database?"), QStringLiteral("A")},
            {QStringLiteral("Which parts?"), QStringLiteral("A, own")}}));
}

TEST(InlineMarkdown, Runs)
{
    const auto url = [](const char* u) { return std::optional<QUrl>(QUrl(QString::fromUtf8(u))); };
    // In the javascript row the link target ends at the first closing bracket, so the second one
    // is left over as text. The link is dropped because of its scheme, and the label and the
    // leftover, now styled alike, form the single run "bad)". Stars with spaces around them,
    // underscores inside a word and unclosed markers stay literal, and nothing is parsed inside
    // code.
    const struct
    {
        const char* in;
        QList<MdRun> runs;
    } cases[] = {
        {"plain  text\n  kept", {md(QStringLiteral("plain  text\n  kept"))}},
        {"a **b** c", {md(QStringLiteral("a ")), md(QStringLiteral("b"), true), md(QStringLiteral(" c"))}},
        {"*em* and _em_",
            {md(QStringLiteral("em"), false, true), md(QStringLiteral(" and ")),
                md(QStringLiteral("em"), false, true)}},
        {"use `a*b*c` now",
            {md(QStringLiteral("use ")), md(QStringLiteral("a*b*c"), false, false, true), md(QStringLiteral(" now"))}},
        {"see [docs](https://x.org/a)",
            {md(QStringLiteral("see ")), md(QStringLiteral("docs"), false, false, false, url("https://x.org/a"))}},
        {"[bad](javascript:alert(1))", {md(QStringLiteral("bad)"))}},
        {"[file](file:///etc/passwd)", {md(QStringLiteral("file"))}},
        {"2 * 3 * 4", {md(QStringLiteral("2 * 3 * 4"))}},
        {"snake_case_name", {md(QStringLiteral("snake_case_name"))}},
        {"**unclosed", {md(QStringLiteral("**unclosed"))}},
        {"\\*not em\\*", {md(QStringLiteral("*not em*"))}},
        {"***both***", {md(QStringLiteral("both"), true, true)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InlineMarkdown::parse(QString::fromUtf8(c.in)), c.runs) << c.in;
}

TEST(InlineMarkdown, HtmlEscapesText)
{
    // The input mixes a raw tag, a bare ampersand and a URL containing both an ampersand and
    // quotes, as each needs its own treatment in HTML.
    const QString html
        = InlineMarkdown::toHtml(InlineMarkdown::parse(QStringLiteral("<b>x</b> & [y](https://a.b/?q=1&r=\"2\")")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>x</b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; ")));
    // The quotes are percent-encoded, so they cannot end the attribute early, and the ampersand
    // becomes an entity.
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://a.b/?q=1&amp;r=%222%22\"")));
    EXPECT_FALSE(InlineMarkdown::isOpenable(QUrl(QStringLiteral("mailto:a@b.c"))));
    // QUrl lower-cases the scheme when it parses, so capitals make no difference.
    EXPECT_TRUE(InlineMarkdown::isOpenable(QUrl(QStringLiteral("HTTP://example.com"))));
}

TEST(ReplyText, BlockRewrites)
{
    // A heading needs one to six hash signs and then a space. A bullet also needs the space, which
    // is what keeps "*emphasis*" intact for the inline parser. Indentation before a bullet is
    // kept.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"# Title", "**Title**"},
        {"###### Six", "**Six**"},
        {"####### Seven", "####### Seven"},
        {"#NoSpace", "#NoSpace"},
        {"  - item", "  \u2022 item"},
        {"* star", "\u2022 star"},
        {"*emphasis*", "*emphasis*"},
        {"a\n\nb", "a\n\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplyText::rewriteBlocks(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Rendering runs both stages: "# Title" becomes "**Title**", which parses to one strong run.
    EXPECT_EQ(ReplyText::render(QStringLiteral("# Title")), (QList<MdRun> {md(QStringLiteral("Title"), true)}));
    EXPECT_EQ(ReplyText::render(QStringLiteral("*word*")), (QList<MdRun> {md(QStringLiteral("word"), false, true)}));
}

TEST(StepList, IconsVerbsAndHiddenLine)
{
    // Names are matched by case, so "bash" is unknown and gets the gear and its own name. For mcp
    // names the verb is the last non-empty piece between double underscores: "mcp__srv____tool"
    // gives "tool", and "mcp__" has only "mcp" to give.
    const struct
    {
        const char* tool;
        const char* icon;
        const char* verb;
    } cases[] = {
        {"Bash", "terminal", "Ran"},
        {"exec_command", "terminal", "Ran"},
        {"Write", "pencil", "Wrote"},
        {"apply_patch", "pencil", "Edited"},
        {"Read", "doc.text", "Read"},
        {"Glob", "magnifyingglass", "Searched"},
        {"ToolSearch", "magnifyingglass", "ToolSearch"},
        {"WebSearch", "globe", "Searched the web"},
        {"Task", "person.2", "Delegated"},
        {"mcp__github__create_issue", "gearshape", "create_issue"},
        {"mcp__", "gearshape", "mcp"},
        {"mcp__srv____tool", "gearshape", "tool"},
        {"bash", "gearshape", "bash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StepList::icon(QString::fromUtf8(c.tool)), QString::fromUtf8(c.icon)) << c.tool;
        EXPECT_EQ(StepList::verb(QString::fromUtf8(c.tool)), QString::fromUtf8(c.verb)) << c.tool;
    }
    // Zero gives an empty text, and one needs the singular.
    EXPECT_EQ(StepList::hiddenLine(0), QString());
    EXPECT_EQ(StepList::hiddenLine(1), QStringLiteral("1 earlier step"));
    EXPECT_EQ(StepList::hiddenLine(2), QStringLiteral("2 earlier steps"));
}
