/*
 * Builds each widget of the Agents tab directly from plain data and checks what it draws, what
 * state it keeps and what it reports. The callbacks handed to a widget write into local variables,
 * so a test acts through mouse, key or click helpers and then reads those locals. Many steps drain
 * the event loop or wait on a condition before reading the widget again, because pages, scroll
 * ranges and focus settle only once events have run. Sample questions come from one shared
 * builder, while sessions, rendering and text search come from the support headers.
 */
#include "agents_tab/AgentRow.h"
#include "agents_tab/CapsuleButton.h"
#include "agents_tab/QuestionCard.h"
#include "agents_tab/SessionPagePieces.h"
#include "agents_tab/StatusPill.h"
#include "platform/Clock.h"
#include "ui/Animations.h"
#include "ui/Controls.h"
#include "ui/FocusOrder.h"
#include "ui/HoverRegistry.h"
#include "ui/PlainButton.h"
#include "ui/SelectableText.h"
#include "ui/SetupPrompt.h"
#include "ui/Text.h"
#include "ui/TextPages.h"

#include "AgentsTabSupport.h"
#include "HugeTexts.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using AgentsTabTest::session;
using AgentsTabTest::showsText;
using AgentsTabTest::snapshot;
using Item = AgentBridge::Question::Item;
using Option = AgentBridge::Question::Option;

// Five rows share one click counter and are checked by their index, so the order of the cases
// table is part of the test. The idle row's "5m" comes from the frame clock set on the parent
// list.
TEST(AgentRowView, ShowsContentAndClicks)
{
    SystemClock clock; // the sessions were updated five minutes before now
    QWidget list;
    useFrameClock(&list, clock);
    auto* column = new QVBoxLayout(&list);
    int clicks = 0;
    const struct
    {
        AgentSession::Tool tool;
        AgentSession::Status status;
        // Whether the session also gets a brief, a next step and a profile, or only the summary
        // that every case has.
        bool brief;
    } cases[] = {
        {AgentSession::Tool::claude, AgentSession::Status::working, true},
        {AgentSession::Tool::claude, AgentSession::Status::waiting, true},
        {AgentSession::Tool::codex, AgentSession::Status::working, false},
        {AgentSession::Tool::codex, AgentSession::Status::yourTurn, false},
        {AgentSession::Tool::claude, AgentSession::Status::idle, false},
    };
    QList<AgentRow*> rows;
    for (const auto& c : cases) {
        // The list size is read before the row is appended, so the ids run s0 to s4 and stay
        // distinct.
        auto s = session(QStringLiteral("s%1").arg(rows.size()), c.tool, c.status);
        // The markup and the line break are deliberate: the waiting row must show this as the
        // single plain line "Ran npm test 3 failing", although it has a brief too.
        s.summary = QStringLiteral("Ran **npm test**\n`3` failing");
        if (c.brief) {
            s.brief = QStringLiteral("Fixing the flaky login test");
            s.briefNext = QStringLiteral("Next: rerun the suite");
            s.profile = QStringLiteral("work");
        }
        auto* row = new AgentRow(
            s, [&] { ++clicks; }, &list);
        rows << row;
        column->addWidget(row);
    }
    snapshot(&list, QStringLiteral("rows"), QSize(560, 0));
    EXPECT_TRUE(showsText(rows[0], QStringLiteral("Next: rerun the suite")));
    EXPECT_TRUE(showsText(rows[1], QStringLiteral("Ran npm test 3 failing")));
    EXPECT_TRUE(showsText(rows[2], QStringLiteral("Working")));
    EXPECT_TRUE(showsText(rows[3], QStringLiteral("Your turn")));
    EXPECT_TRUE(showsText(rows[4], QStringLiteral("5m")));
    // The counter is common to all rows, so exactly 1 also shows that a single click is not
    // reported twice.
    QTest::mouseClick(rows[0], Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // The idle dot stays at 0.6; a working Codex dot breathes.
    auto* idlePill = rows[4]->findChild<StatusPill*>();
    auto* codexPill = rows[2]->findChild<StatusPill*>();
    EXPECT_DOUBLE_EQ(idlePill->dotOpacity(), 0.6);
    // The working dot's opacity changes over time, so this polls until it dips below 0.9 instead
    // of reading it once.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return codexPill->dotOpacity() < 0.9; }));
}

// Hover is driven by the pointer position given to the window's registry, not by mouse events. The
// point (10, 10) lies inside the 500 by 60 row, and an empty position means the pointer is
// nowhere.
TEST(AgentRowView, HoverFillFollowsTheRegistry)
{
    QWidget window;
    window.resize(500, 80);
    auto* row = new AgentRow(session(QStringLiteral("h")), {}, &window);
    row->setGeometry(0, 0, 500, 60);
    window.show();
    HoverRegistry::of(&window).setPointer(QPointF(10, 10));
    EXPECT_TRUE(row->isHovering());
    EXPECT_EQ(row->color(), QColor::fromRgbF(1, 1, 1, 0.08f));
    HoverRegistry::of(&window).setPointer(std::nullopt);
    EXPECT_FALSE(row->isHovering());
    // Only alpha is compared: a fully transparent fill looks the same whatever its red, green and
    // blue are.
    EXPECT_EQ(row->color().alpha(), 0);
}

// The flag raises the fill in both styles, from 0.92 to 1.0 for primary and from 0.1 to 0.18 for
// secondary.
TEST(CapsuleButtonView, FillOpacities)
{
    EXPECT_DOUBLE_EQ(CapsuleButton::fillOpacity(CapsuleButton::Style::primary, false), 0.92);
    EXPECT_DOUBLE_EQ(CapsuleButton::fillOpacity(CapsuleButton::Style::primary, true), 1.0);
    EXPECT_DOUBLE_EQ(CapsuleButton::fillOpacity(CapsuleButton::Style::secondary, false), 0.1);
    EXPECT_DOUBLE_EQ(CapsuleButton::fillOpacity(CapsuleButton::Style::secondary, true), 0.18);
}

namespace {

// Returns the first `items` of three sample items, in order: a single choice with a header, a
// multiple choice, and one without options that can only be answered in free text. A count above
// three still gives three.
AgentBridge::Question question(int items)
{
    AgentBridge::Question q;
    q.id = QUuid::createUuid();
    q.sessionID = QStringLiteral("abc");
    // The card shows just the last folder of this path, "app".
    q.cwd = QStringLiteral("/home/me/src/app");
    const QList<Item> all = {
        Item {QStringLiteral("Which database?"), QStringLiteral("scope"),
            {Option {QStringLiteral("Postgres"), QStringLiteral("The usual")}, Option {QStringLiteral("SQLite"), {}}},
            false},
        Item {QStringLiteral("Which parts?"), {},
            {Option {QStringLiteral("A"), {}}, Option {QStringLiteral("B"), {}}, Option {QStringLiteral("C"), {}}},
            true},
        Item {QStringLiteral("Anything else?"), {}, {}, false},
    };
    q.items = all.mid(0, items);
    return q;
}

} // namespace

TEST(QuestionCardView, PagesAndAnswer)
{
    // The outer optional tells whether the callback ran at all; the inner one is empty when the
    // card closes without answers. Both levels are needed to tell "not answered yet" from "no
    // answers given".
    std::optional<std::optional<QuestionCard::Answers>> answered;
    QList<bool> editing;
    // The 2 is the number of further questions waiting, shown as "+2 more". The card has no
    // parent, so the test deletes it itself at the end.
    auto* card = new QuestionCard(
        question(3), 2, [&](const std::optional<QuestionCard::Answers>& a) { answered = a; },
        [&](bool on) { editing << on; });
    snapshot(card, QStringLiteral("question-page1"), QSize(560, 320));
    EXPECT_TRUE(showsText(card, QStringLiteral("1 of 3")));
    EXPECT_TRUE(showsText(card, QStringLiteral("+2 more")));
    EXPECT_TRUE(showsText(card, QStringLiteral("SCOPE")));
    EXPECT_TRUE(showsText(card, QStringLiteral("app")));
    EXPECT_EQ(card->primaryTitle(), QStringLiteral("Next"));
    // The first page has no way on until something is picked, and no way back at all.
    EXPECT_FALSE(card->primaryButton()->isActive());
    EXPECT_EQ(card->findChild<CapsuleButton*>(QStringLiteral("Back")), nullptr);

    card->clickOption(QStringLiteral("SQLite"));
    TestSupport::drainEvents();
    EXPECT_TRUE(card->primaryButton()->isActive());
    card->clickPrimary();
    TestSupport::drainEvents();
    EXPECT_TRUE(showsText(card, QStringLiteral("2 of 3")));
    EXPECT_NE(card->findChild<CapsuleButton*>(QStringLiteral("Back")), nullptr);

    // Picked as C then A, yet the answer below reads "A, C": options are joined in the order the
    // question lists them, and the free text comes last.
    card->clickOption(QStringLiteral("C"));
    card->clickOption(QStringLiteral("A"));
    card->clickOther();
    ASSERT_TRUE(card->otherField());
    // Editing is reported once the field really takes focus, which may need several turns of the
    // event loop, so typing waits for it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return editing.contains(true); }));
    // The outer spaces stay in the field when the page is revisited, but are trimmed from the
    // answer that is sent.
    QTest::keyClicks(card->otherField(), QStringLiteral(" own idea "));
    snapshot(card, QStringLiteral("question-other"), QSize(560, 320));
    // Return in the field does what the primary button does: it moves on to page three.
    QTest::keyClick(card->otherField(), Qt::Key_Return);
    TestSupport::drainEvents();
    EXPECT_TRUE(showsText(card, QStringLiteral("3 of 3")));
    EXPECT_EQ(card->primaryTitle(), QStringLiteral("Send"));
    EXPECT_EQ(editing.last(), false); // the field went away with its page

    card->clickBack();
    TestSupport::drainEvents();
    ASSERT_TRUE(card->otherField()); // the page comes back with its open field
    EXPECT_EQ(card->otherField()->text(), QStringLiteral(" own idea "));
    // No events are drained from here to the send, so each call has to act on the state the
    // previous one left: forward to page three, open its field, fill it, send.
    card->clickPrimary();
    card->clickOther();
    card->typeOther(QStringLiteral("no"));
    card->clickPrimary();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(answered->has_value());
    // Each question's text is paired with one string, even when several options were picked.
    EXPECT_EQ(**answered,
        (QuestionCard::Answers {{QStringLiteral("Which database?"), QStringLiteral("SQLite")},
            {QStringLiteral("Which parts?"), QStringLiteral("A, C, own idea")},
            {QStringLiteral("Anything else?"), QStringLiteral("no")}}));
    delete card;
    // Whoever was told that editing began must also hear that it ended, even if the card is
    // destroyed. The list is a local that outlives the card, so the callback may still write to it
    // during deletion.
    EXPECT_EQ(editing.last(), false);
}

// With one item there is no page counter and the button says "Send" at once; with nothing else
// waiting, "+0 more" must not appear.
TEST(QuestionCardView, SingleItemAndTerminal)
{
    std::optional<std::optional<QuestionCard::Answers>> answered;
    QuestionCard card(question(1), 0, [&](const std::optional<QuestionCard::Answers>& a) { answered = a; }, {});
    EXPECT_EQ(card.pageCounter(), QString());
    EXPECT_EQ(card.primaryTitle(), QStringLiteral("Send"));
    EXPECT_FALSE(showsText(&card, QStringLiteral("+0 more")));
    card.clickOption(QStringLiteral("Postgres"));
    // Going to the terminal drops the option picked just before: the callback runs, but with an
    // empty inner value.
    card.clickTerminal();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, std::nullopt);
}

TEST(QuestionCardView, PickingAnOptionKeepsTheListWhereItIs)
{
    // Twelve choices are added to the two existing ones, giving fourteen, so that the list
    // overflows a card 260 high.
    AgentBridge::Question q = question(1);
    for (int i = 1; i <= 12; ++i)
        q.items[0].options.append({QStringLiteral("Choice %1").arg(i), QStringLiteral("The choice number %1").arg(i)});
    QuestionCard card(q, 0, [](const std::optional<QuestionCard::Answers>&) {}, {});
    card.resize(560, 260);
    card.show();
    TestSupport::drainEvents();
    auto* scroll = card.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    // Without an overflow the scroll checks below would hold trivially, with value and maximum
    // both 0.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    // Each option's widget carries the option's label as its object name.
    QWidget* picked = card.findChild<QWidget*>(QStringLiteral("Choice 11"));
    ASSERT_TRUE(picked);

    QTest::mouseClick(picked, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    TestSupport::drainEvents();
    // Picks are kept as a set of labels under the item's index, here 0.
    EXPECT_EQ(card.state().picked.value(0), QSet<QString> {QStringLiteral("Choice 11")});
    // The same pointer shows that the row was updated in place; rebuilding the list is what would
    // lose the scroll position.
    EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("Choice 11")), picked);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(card.primaryButton()->isActive());
    // A single choice: picking another moves the mark, not the list.
    card.clickOption(QStringLiteral("Choice 12"));
    TestSupport::drainEvents();
    EXPECT_EQ(card.state().picked.value(0), QSet<QString> {QStringLiteral("Choice 12")});
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(SessionPieces, TheSameScreenAgainKeepsTheReadersPlace)
{
    QStringList lines;
    for (int i = 0; i < 120; ++i)
        lines << QStringLiteral("line %1").arg(i);
    TerminalScreen screen(OrcaTerminal::Screen {lines, true});
    screen.resize(400, 200);
    screen.show();
    TestSupport::drainEvents();
    QScrollBar* bar = screen.findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()); // a new screen shows its end
    bar->setValue(0);
    screen.setScreen(OrcaTerminal::Screen {lines, true});
    TestSupport::drainEvents();
    EXPECT_EQ(bar->value(), 0);
    lines << QStringLiteral("line 120");
    screen.setScreen(OrcaTerminal::Screen {lines, true});
    TestSupport::drainEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Collapsed, the five-line request is cut to three lines; toggling shows all five and toggling
// again restores the cut.
TEST(SessionPieces, RequestBubbleAndTerminalScreen)
{
    RequestBubble bubble(QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    snapshot(&bubble, QStringLiteral("bubble"), QSize(400, 0));
    EXPECT_EQ(bubble.label()->displayedLines(300).size(), 3);
    bubble.toggle();
    EXPECT_TRUE(bubble.isExpanded());
    EXPECT_EQ(bubble.label()->displayedLines(300).size(), 5);
    bubble.toggle();
    EXPECT_EQ(bubble.label()->displayedLines(300).size(), 3);

    // No screen yet and an empty screen are different states: the first shows a spinner, the
    // second shows no spinner and no text.
    TerminalScreen screen(std::nullopt);
    EXPECT_TRUE(screen.showsSpinner());
    screen.setScreen(OrcaTerminal::Screen {{}, true});
    EXPECT_FALSE(screen.showsSpinner());
    EXPECT_EQ(screen.shownText(), QString());
}

// Links are filtered twice: the rendered markup leaves out the file link, and the click handler
// checks the address again before calling the callback.
TEST(SessionPieces, ReplyTextLinksAreSafe)
{
    QList<QUrl> opened;
    ReplyText reply(QStringLiteral("# Done\n- see [docs](https://example.com) or [x](file:///etc)"),
        [&](const QUrl& url) { opened << url; });
    snapshot(&reply, QStringLiteral("reply"), QSize(400, 0));
    const QString html = reply.label()->text();
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Done</b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://example.com\"")));
    EXPECT_FALSE(html.contains(QStringLiteral("file:")));
    // A click opens web links only, even one that slipped into the text.
    Q_EMIT reply.label()->linkActivated(QStringLiteral("https://example.com"));
    // Emitted straight from the label, because the rendered text holds no such link to click.
    Q_EMIT reply.label()->linkActivated(QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(opened, QList<QUrl> {QUrl(QStringLiteral("https://example.com"))});
    // A real click on the link's text opens it too.
    reply.resize(400, 200);
    reply.show();
    TestSupport::drainEvents();
    SelectableText* view = reply.label();
    QTextCursor docs = view->document()->find(QStringLiteral("docs"));
    ASSERT_FALSE(docs.isNull());
    // Moves two characters into the four-letter word, so the click lands in the middle of the link
    // rather than on its edge. The cursor rectangle is in viewport coordinates, which is why the
    // viewport gets the click.
    docs.setPosition(docs.selectionStart() + 2);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(docs).center());
    // One entry comes from the emitted signal and the second from the real click.
    EXPECT_EQ(opened,
        (QList<QUrl> {QUrl(QStringLiteral("https://example.com")), QUrl(QStringLiteral("https://example.com"))}));
}

// A long reply or request shows a slice, and "Show more" (reached with Tab,
// pressed with the keyboard) the next one in its place; an ordinary one shows whole.
TEST(SessionPieces, ALongReplyOrRequestShowsMoreASliceAtATime)
{
    const QString log = HugeTexts::words(1 << 20);
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* bubble = new RequestBubble(log, &host);
    auto* reply = new ReplyText(log, {}, &host);
    column->addWidget(bubble);
    column->addWidget(reply);
    host.resize(400, 600);
    host.show();
    TestSupport::drainEvents();

    // Visibility is true only for a widget whose window is shown, hence the shown host.
    ASSERT_TRUE(reply->showMore()->isVisible());
    EXPECT_TRUE(FocusOrder::stops(&host).contains(reply->showMore()));
    EXPECT_LE(reply->pages().end(), TextPages::sliceCharacters);
    const QString first = reply->label()->text();
    // The label's text includes markup, so it may be longer than the slice it renders; twice the
    // slice size is the bound.
    EXPECT_LE(first.size(), 2 * TextPages::sliceCharacters);
    EXPECT_TRUE(first.contains(log.left(40)));
    QTest::keyClick(reply->showMore(), Qt::Key_Space);
    EXPECT_GT(reply->pages().start(), 0);
    EXPECT_NE(reply->label()->text(), first);
    // Compares only the first three words found at the slice's start: the 40-character cut can end
    // inside a word, and trimming covers a start that falls on a space.
    EXPECT_TRUE(
        reply->label()->text().contains(log.mid(reply->pages().start(), 40).trimmed().section(QLatin1Char(' '), 0, 2)));

    // Collapsed, the request shows three lines and no link; expanded, a slice.
    EXPECT_FALSE(bubble->showMore()->isVisible());
    bubble->toggle();
    ASSERT_TRUE(bubble->showMore()->isVisible());
    EXPECT_TRUE(FocusOrder::stops(&host).contains(bubble->showMore()));
    // Allows two characters beyond the slice for ellipsis marks; a later slice begins with one, as
    // checked below.
    EXPECT_LE(bubble->label()->shownText().size(), TextPages::sliceCharacters + 2);
    // The key press must reach only the link: the slice advances and the bubble stays expanded.
    QTest::keyClick(bubble->showMore(), Qt::Key_Return);
    EXPECT_TRUE(bubble->isExpanded());
    EXPECT_GT(bubble->pages().start(), 0);
    EXPECT_TRUE(bubble->label()->shownText().startsWith(QChar(0x2026)));
    // Expanding again starts from the first slice.
    bubble->toggle();
    bubble->toggle();
    EXPECT_EQ(bubble->pages().start(), 0);

    // An ordinary reply and request show whole, with no link.
    const QString ordinary = QStringLiteral("The fixture reads the locale; the test passes now.");
    ReplyText whole(ordinary);
    // These widgets are never shown, so a visibility check would pass for any child; being hidden
    // explicitly is what proves that the link was left out.
    EXPECT_TRUE(whole.showMore()->isHidden());
    EXPECT_TRUE(whole.label()->text().contains(ordinary));
    RequestBubble request(ordinary);
    // Expanded first, since a collapsed request has no link whatever its length.
    request.toggle();
    EXPECT_TRUE(request.showMore()->isHidden());
    EXPECT_EQ(request.label()->shownText(), ordinary);
}

// The button's own click must reach the callback, and exactly once.
TEST(SetupPromptView, TextsAndButton)
{
    int pressed = 0;
    SetupPrompt prompt(QStringLiteral("No Claude Code or Codex found"),
        QStringLiteral("Install one to follow and launch agents from the notch."), QStringLiteral("Set up agents"),
        [&] { ++pressed; });
    snapshot(&prompt, QStringLiteral("setup"), QSize(560, 200));
    EXPECT_TRUE(showsText(&prompt, QStringLiteral("No Claude Code or Codex found")));
    EXPECT_TRUE(showsText(&prompt, QStringLiteral("Set up agents")));
    QTest::mouseClick(prompt.button(), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}
