// Outside text of any size and shape on a real X server: Claude Code sessions
// whose transcripts and hook messages hold pasted logs, endless words, piles of
// combining marks, mixed scripts and emoji sequences, and pull requests with a
// title of a megabyte on the fake GitHub. The pointer (xdotool) rests on every
// row until its tooltip shows, and opens every session's page and every pull
// request's detail, while a timer on the main thread measures its own lateness:
// no text may freeze the notch.
#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents/ClaudeHooks.h"
#include "agents_tab/AgentRow.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/SessionDetailView.h"
#include "agents_tab/SessionPagePieces.h"
#include "platform/Words.h"
#include "pr_tabs/PullRequestRow.h"
#include "pr_tabs/PullRequestsView.h"
#include "review_views/DetailPieces.h"
#include "review_views/PRDetailView.h"
#include "ui/SelectableText.h"
#include "ui/Text.h"
#include "ui/TextPages.h"

#include "HugeTextScene.h"
#include "MainThreadProbe.h"
#include "XvfbRoads.h"

#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using namespace XvfbRoads;

// What the probe may see in this sanitized, unoptimised build, where building a
// page is slow by itself. The work the main thread did between two ticks of
// the probe: the same road with ordinary text took 183 to 540 ms, these texts
// cut 0.6 to 1.4 s; laid out whole, minutes. A busy machine stretches the
// lateness (the thread waits for a core: 4.3 s once beside five other tests at
// load 25 to 40), not the work; the lateness is held only to what no load
// explains. The strict figure (50 ms) is bench/huge_text_bench's, on the
// release build.
constexpr qint64 kWorstWorkMs = 4000;
constexpr qint64 kWorstLatenessMs = 30000;

class HugeTextOnXvfb : public GitHubOnXvfb
{
protected:
    void SetUp() override
    {
        GitHubOnXvfb::SetUp();
        if (HasFatalFailure())
            return;
        harness.defaults.set(QStringLiteral("ci.prOnlyMine"), false);
    }

    // Moves the real pointer; the probe is held while xdotool runs.
    void pointTo(const QPoint& at)
    {
        probe.hold();
        syncX();
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        probe.resume();
    }
    // The one T shown below `parent`: the one it replaced may wait hidden to be deleted.
    template <typename T> static T* shownChild(QWidget* parent)
    {
        for (T* child : parent->findChildren<T*>())
            if (child->isVisible())
                return child;
        return nullptr;
    }

    // The middle of what shows of a widget: a list taller than the notch cuts its last row.
    static QPoint shownCenter(QWidget* widget)
    {
        return widget->mapToGlobal(widget->visibleRegion().boundingRect().center());
    }
    void clickOn(QWidget* widget)
    {
        waitUntil([&] { return widget->isVisible() && acceptsClicks(widget) && !widget->visibleRegion().isEmpty(); });
        probe.hold();
        syncX();
        clickAt(shownCenter(widget));
        probe.resume();
    }

    // Opens the notch under the pointer when it is closed, then picks the tab.
    template <typename T> T* chooseTab(const QString& title)
    {
        probe.stage(QStringLiteral("opening the %1 tab").arg(title));
        if (!app().notch().isExpanded()) {
            const QRect frame = app().notch().panel()->geometry();
            pointTo(QPoint(frame.center().x(), frame.top() + 8));
            if (!waitUntil([&] { return app().notch().isExpanded(); }, 10000))
                return nullptr;
        }
        TabButton* button = nullptr;
        waitUntil([&] {
            for (TabButton* b : app().notch().panel()->content()->findChildren<TabButton*>())
                if (b->title() == title && b->isVisible())
                    button = b;
            return button != nullptr;
        });
        if (!button)
            return nullptr;
        clickOn(button);
        if (!waitUntil([&] { return NotchTabs::title(app().notch().tab()) == title; }))
            return nullptr;
        T* view = nullptr;
        waitUntil([&] {
            view = app().notch().panel()->content()->findChild<T*>();
            return view && view->isVisible() && view->width() > 0;
        });
        TestSupport::drainEvents();
        return view;
    }

    // Rests the pointer on the row until it is hovered and its tooltip shows;
    // the tooltip's text, cut to what it can show.
    QString restOn(PlainButton* row, const QString& stage)
    {
        probe.stage(stage);
        QToolTip::hideText();
        pointTo(shownCenter(row));
        EXPECT_TRUE(waitUntil([&] { return row->isHovering(); })) << stage.toStdString();
        if (row->toolTip().isEmpty())
            return {};
        EXPECT_TRUE(waitUntil([&] { return QToolTip::isVisible(); }))
            << stage.toStdString() << " active " << row->window()->isActiveWindow();
        return QToolTip::text();
    }

    // The session's row in the list, once the list shows `count` rows.
    AgentRow* rowOf(AgentsView* tab, const QString& id, int count)
    {
        EXPECT_TRUE(waitUntil([&] { return tab->shown() == AgentsView::Main::list && tab->rows().size() == count; }));
        for (AgentRow* r : tab->rows())
            if (r->session().id.endsWith(id))
                return r;
        return nullptr;
    }
    // Clicks the row, then waits for the session's page to show its timeline.
    SessionDetailView* openPage(AgentsView* tab, AgentRow* row, const QString& id)
    {
        probe.stage(QStringLiteral("opening the page of ") + id);
        clickOn(row);
        SessionDetailView* page = nullptr;
        EXPECT_TRUE(waitUntil(
            [&] {
                page = shownChild<SessionDetailView>(tab);
                return page && !page->activity().isLoading() && page->activity().timeline();
            },
            30000))
            << id.toStdString() << " shows " << int(tab->shown()) << " page " << bool(page) << " loading "
            << (page && page->activity().isLoading()) << " timeline " << (page && page->activity().timeline());
        return page && !page->activity().isLoading() && page->activity().timeline() ? page : nullptr;
    }
    void backToTheList(AgentsView* tab, SessionDetailView* page, const QString& id)
    {
        probe.stage(QStringLiteral("back from the page of ") + id);
        clickOn(page->findChild<PlainButton*>(QStringLiteral("back")));
        EXPECT_TRUE(waitUntil([&] { return tab->shown() == AgentsView::Main::list; }));
    }

    void showMoreOfTheReply(ReplyText* reply, const QString& id);
    void showMoreOfTheRequest(SessionDetailView* page, RequestBubble* bubble, const QString& id);
    void visitEveryPullRequest();

    TestSupport::MainThreadProbe probe;
    HugeTexts::Scene scene;
};

// The longest text any of these views lays out: a page's worth of characters,
// with as many marks, all of them in pairs of units.
constexpr qsizetype kMostShown = 4 * Text::pageCharacters + 64;

// The reply of a megabyte shows its first slice and "Show more", whose click
// shows the next slice in its place.
void HugeTextOnXvfb::showMoreOfTheReply(ReplyText* reply, const QString& id)
{
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pages().start(), 0);
    EXPECT_LE(reply->pages().end(), 4 * TextPages::sliceCharacters);
    ASSERT_TRUE(reply->showMore()->isVisible());
    const QString first = reply->label()->text();
    probe.stage(QStringLiteral("showing more of the reply of ") + id);
    clickOn(reply->showMore());
    EXPECT_TRUE(waitUntil([&] { return reply->pages().start() > 0 && reply->label()->text() != first; }));
    EXPECT_LE(reply->label()->text().size(), 2 * kMostShown);
}

// Every pull request's row, then its detail.
void HugeTextOnXvfb::visitEveryPullRequest()
{
    auto* prs = chooseTab<PullRequestsView>(QStringLiteral("PRs"));
    ASSERT_TRUE(prs);
    for (int i = 0; i < HugeTexts::Scene::pullRequestCount; ++i) {
        ASSERT_TRUE(waitUntil([&] {
            return prs->shown() == PullRequestsView::Content::list
                && prs->rows().size() == HugeTexts::Scene::pullRequestCount;
        }));
        PullRequestRow* row = prs->rows().at(i);
        const QString tip = restOn(row, QStringLiteral("resting on pull request %1").arg(i));
        EXPECT_FALSE(tip.isEmpty());
        EXPECT_LE(tip.size(), kMostShown);
        probe.stage(QStringLiteral("opening pull request %1").arg(i));
        clickOn(row);
        PRDetailView* pane = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (pane = shownChild<PRDetailView>(prs)) && !pane->isLoading(); }, 30000));
        TestSupport::drainEvents();
        // Its failed check, named as the pull request is titled.
        DetailPane::CheckChip* check = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (check = shownChild<DetailPane::CheckChip>(pane)) != nullptr; }, 30000));
        EXPECT_LE(restOn(check, QStringLiteral("resting on the check of pull request %1").arg(i)).size(), kMostShown);
        for (Text* text : pane->findChildren<Text*>())
            EXPECT_LE(text->shownText().size(), kMostShown) << text->objectName().toStdString();
        probe.stage(QStringLiteral("back from pull request %1").arg(i));
        clickOn(pane->backButton());
        ASSERT_TRUE(waitUntil([&] { return prs->shown() == PullRequestsView::Content::list; }));
    }
}

// A long request: a tap expands its first slice, "Show more" the next.
void HugeTextOnXvfb::showMoreOfTheRequest(SessionDetailView* page, RequestBubble* bubble, const QString& id)
{
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("timeline"));
    ASSERT_TRUE(scroll);
    probe.stage(QStringLiteral("expanding the request of ") + id);
    // After the page's own scroll to the end of the turn.
    TestSupport::drainEvents();
    scroll->ensureWidgetVisible(bubble->label());
    clickOn(bubble->label());
    ASSERT_TRUE(waitUntil([&] { return bubble->isExpanded() && bubble->showMore()->isVisible(); }))
        << id.toStdString() << " expanded " << bubble->isExpanded() << ", " << bubble->pages().end() << " of "
        << bubble->pages().text().size();
    EXPECT_LE(Words::characterCount(bubble->label()->shownText()), TextPages::sliceCharacters + 2);
    probe.stage(QStringLiteral("showing more of the request of ") + id);
    scroll->ensureWidgetVisible(bubble->showMore());
    clickOn(bubble->showMore());
    EXPECT_TRUE(waitUntil([&] { return bubble->pages().start() > 0; }));
    EXPECT_TRUE(bubble->isExpanded());
    EXPECT_TRUE(bubble->label()->shownText().startsWith(QChar(0x2026)));
}

} // namespace

TEST_F(HugeTextOnXvfb, NoTextOfAnySizeOrShapeStallsTheNotch)
{
    scene.listPullRequests(road);
    ASSERT_TRUE(scene.addSessions());
    const QStringList& ids = scene.ids;
    start();
    for (const auto& agent : scene.agents)
        ASSERT_TRUE(GitHubRoad::Kit::scanFinds(app().agents(), agent->pid));

    probe.start();
    probe.stage(QStringLiteral("a notification hook of 1 MB"));
    const auto notification = scene.needsYou(app().bridge().endpoint());
    ASSERT_TRUE(notification->waitFinished(30000));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const AgentSession& s : app().agents().sessions())
                if (s.id.endsWith(ids.first()) && s.summary && s.summary->size() >= (1 << 20))
                    return true;
            return false;
        },
        30000));

    // Every session's row, then its page.
    int requestsPaged = 0;
    auto* tab = chooseTab<AgentsView>(QStringLiteral("Agents"));
    ASSERT_TRUE(tab);
    for (int i = 0; i < ids.size(); ++i) {
        AgentRow* row = rowOf(tab, ids[i], HugeTexts::Scene::sessionCount);
        ASSERT_TRUE(row) << ids[i].toStdString();
        const QString tip = restOn(row, QStringLiteral("resting on the row of ") + ids[i]);
        EXPECT_LE(tip.size(), kMostShown);
        for (Text* text : row->findChildren<Text*>())
            EXPECT_LE(text->shownText().size(), kMostShown) << text->objectName().toStdString();

        SessionDetailView* page = openPage(tab, row, ids[i]);
        ASSERT_TRUE(page);
        for (Text* text : page->findChildren<Text*>())
            EXPECT_LE(text->shownText().size(), kMostShown) << text->objectName().toStdString();
        // Each turn's reply shows, its start at least where it is longer than the readers' tails.
        auto* reply = page->findChild<ReplyText*>();
        EXPECT_TRUE(reply && reply->isVisible() && !reply->label()->text().isEmpty()) << ids[i].toStdString();
        for (QLabel* label : page->findChildren<QLabel*>())
            EXPECT_LE(label->text().size(), 2 * kMostShown) << label->objectName().toStdString();
        for (SelectableText* text : page->findChildren<SelectableText*>())
            EXPECT_LE(text->text().size(), 2 * kMostShown) << text->objectName().toStdString();
        if (i == 0)
            showMoreOfTheReply(reply, ids[i]);
        if (auto* bubble = page->findChild<RequestBubble*>()) {
            showMoreOfTheRequest(page, bubble, ids[i]);
            ++requestsPaged;
        }
        TestSupport::saveSnapshot(app().notch().panel()->content(), QStringLiteral("xvfb-huge-page-%1").arg(i));
        backToTheList(tab, page, ids[i]);
    }

    EXPECT_GT(requestsPaged, 0);

    visitEveryPullRequest();
    probe.hold();

    EXPECT_LE(probe.worstWorkMs(), kWorstWorkMs) << "the main thread worked " << probe.worstWorkMs()
                                                 << " ms on end while " << probe.worstWorkStage().toStdString();
    EXPECT_LE(probe.worstMs(), kWorstLatenessMs)
        << "the main thread stalled " << probe.worstMs() << " ms while " << probe.worstStage().toStdString();
    std::cout << "worst lateness " << probe.worstMs() << " ms (" << probe.worstStage().toStdString() << "), worst work "
              << probe.worstWorkMs() << " ms (" << probe.worstWorkStage().toStdString() << ")\n";
}

// A reply with runs wider than the notch (a path, a hash, an identifier, emoji,
// letters under marks) wraps inside it, every line within the reply's width;
// selected with the pointer from its first character to its end and copied
// with the keyboard, it is what the agent wrote, to the character.
TEST_F(HugeTextOnXvfb, ALongRunWrapsInsideTheNotchAndCopiesAsWritten)
{
    const QList<HugeTexts::LongRun> runs = HugeTexts::longRuns();
    std::vector<HugeTexts::Scene::SessionText> texts;
    for (const HugeTexts::LongRun& run : runs)
        texts.push_back({run.name, QStringLiteral("Long runs"), QStringLiteral("Where did it go?"), run.text});
    ASSERT_TRUE(scene.addSessions(texts));
    start();
    for (const auto& agent : scene.agents)
        ASSERT_TRUE(GitHubRoad::Kit::scanFinds(app().agents(), agent->pid));
    probe.start();
    auto* tab = chooseTab<AgentsView>(QStringLiteral("Agents"));
    ASSERT_TRUE(tab);
    const QWidget* panel = app().notch().panel();
    for (int i = 0; i < runs.size(); ++i) {
        const std::string name = runs[i].name;
        AgentRow* row = rowOf(tab, scene.ids[i], int(runs.size()));
        ASSERT_TRUE(row) << name;
        SessionDetailView* page = openPage(tab, row, scene.ids[i]);
        ASSERT_TRUE(page) << name;
        auto* reply = shownChild<ReplyText>(page);
        ASSERT_TRUE(reply) << name;
        QWidget* view = reply->label();
        auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("timeline"));
        ASSERT_TRUE(scroll);
        scroll->ensureWidgetVisible(view);
        TestSupport::drainEvents();
        TestSupport::saveSnapshot(app().notch().panel()->content(), QStringLiteral("xvfb-long-run-%1").arg(i));

        // The reply's right edge lies inside what the page shows, inside the notch.
        const QRect shown(view->mapTo(scroll->viewport(), QPoint(0, 0)), view->size());
        EXPECT_LE(shown.right(), scroll->viewport()->rect().right())
            << name << ": the reply is " << view->width() << " wide in " << scroll->viewport()->width();
        EXPECT_LE(view->mapToGlobal(QPoint(view->width(), 0)).x(), panel->mapToGlobal(QPoint(panel->width(), 0)).x())
            << name;
        // Every line laid out ends within the reply's width, and the runs did wrap.
        const auto* document = view->findChild<QTextDocument*>();
        ASSERT_TRUE(document) << name;
        int lines = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (int l = 0; block.layout() && l < block.layout()->lineCount(); ++l, ++lines) {
                const QTextLine line = block.layout()->lineAt(l);
                EXPECT_LE(line.x() + line.naturalTextWidth(), view->width() + 0.5)
                    << name << ": line " << lines << " ends at " << line.x() + line.naturalTextWidth();
            }
        EXPECT_GE(lines, 4) << name;

        // Pressed before its first character, dragged past its end, then the copy key.
        probe.stage(QStringLiteral("selecting the reply of ") + scene.ids[i]);
        QApplication::clipboard()->clear();
        const QRect area = view->visibleRegion().boundingRect();
        const QPoint from = view->mapToGlobal(QPoint(area.left() + 1, area.top() + 2));
        const QPoint through = view->mapToGlobal(area.center());
        const QPoint to = view->mapToGlobal(area.bottomRight() - QPoint(1, 1));
        probe.hold();
        syncX();
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
            QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(through.x()),
            QString::number(through.y()), QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
            QStringLiteral("mouseup"), QStringLiteral("1")});
        syncX();
        pressKeys({QStringLiteral("ctrl+c")});
        probe.resume();
        const QString& wrote = runs[i].text;
        waitUntil([&] { return QApplication::clipboard()->text() == wrote; }, 10000);
        const QString copied = QApplication::clipboard()->text();
        qsizetype same = 0;
        while (same < copied.size() && same < wrote.size() && copied[same] == wrote[same])
            ++same;
        EXPECT_EQ(copied.toUtf8(), wrote.toUtf8()) << name << ": the copy differs from character " << same << " ("
                                                   << copied.size() << " copied of " << wrote.size() << ")";

        backToTheList(tab, page, scene.ids[i]);
    }
    probe.hold();
    EXPECT_LE(probe.worstWorkMs(), kWorstWorkMs) << "the main thread worked " << probe.worstWorkMs()
                                                 << " ms on end while " << probe.worstWorkStage().toStdString();
}
