// A pull request's detail and its AI review on a real X server, driven by real
// pointer and key events (xdotool): the settings' "Edit…" opens the Review
// Profiles window, whose new profile "Review with…" then offers; a click on a
// pull request opens its detail, Escape and the back control return to the list;
// the review's verdict shows in the pane and as a chip on the row; the composer
// posts addPullRequestReview with exactly the text it shows, valid against
// GitHub's schema.
#include "app/PopoverView.h"
#include "app/SettingsRows.h"
#include "github/GitHubActions.h"
#include "pr_tabs/PullRequestsView.h"
#include "review_views/PRDetailView.h"
#include "review_views/ReviewChips.h"
#include "review_views/ReviewComposer.h"
#include "review_views/ReviewProfilesWindow.h"
#include "reviews/ReviewProfiles.h"
#include "settings/Settings.h"

#include "GitHubRoadKit.h"
#include "GraphQLSchema.h"
#include "QtPrinters.h"
#include "ReviewsKit.h"
#include "XvfbRoads.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace XvfbRoads;

class DetailOnXvfb : public GitHubOnXvfb
{
protected:
    void SetUp() override
    {
        GitHubOnXvfb::SetUp();
        if (HasFatalFailure())
            return;
        harness.defaults.set(QStringLiteral("ci.prOnlyMine"), false);
        spec = road.pullRequestWithDetailToReview(QDateTime::currentDateTimeUtc().addSecs(-60));
    }

    // Once the review engine has found claude, too.
    void start()
    {
        GitHubOnXvfb::start();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([&] { return app().reviews().claudePath().has_value(); }));
    }
    // Clicks the only row of the list and waits for the detail.
    PRDetailView* openDetail(PullRequestsView* tab)
    {
        if (!waitUntil([&] { return tab->shown() == PullRequestsView::Content::list && tab->rows().size() == 1; }))
            return nullptr;
        PullRequestRow* row = tab->rows().first();
        waitUntil([&] { return acceptsClicks(row); });
        click(row);
        PRDetailView* pane = nullptr;
        waitUntil([&] { return (pane = tab->findChild<PRDetailView*>()) && pane->isVisible() && !pane->isLoading(); });
        // Let it come in from the edge before it is aimed at.
        TestSupport::drainEvents();
        return pane;
    }
    bool backToTheList(PullRequestsView* tab)
    {
        return waitUntil([&] { return tab->shown() == PullRequestsView::Content::list; });
    }
    // Clicks a menu's entry where the menu shows it.
    static bool clickEntry(QMenu* menu, const QString& title)
    {
        for (QAction* a : menu->actions()) {
            if (a->text() != title)
                continue;
            syncX();
            clickAt(menu->mapToGlobal(menu->actionGeometry(a).center()));
            return true;
        }
        return false;
    }

    FakeGitHub::PRSpec spec;
};

} // namespace

TEST_F(DetailOnXvfb, TheDetailOpensReviewsAndPostsWithRealClicksAndKeys)
{
    start();

    // The settings' "Edit…" opens the Review profiles window, where "New profile" makes one.
    QPointer<PopoverView> settings;
    PopoverView::present(settings, app().settingsParts(), app().settingsServices());
    ASSERT_TRUE(settings->reviewProfilesRow());
    auto* edit = settings->reviewProfilesRow()->findChild<SmallButton*>();
    ASSERT_TRUE(edit);
    click(edit);
    ASSERT_TRUE(waitUntil(
        [&] { return app().reviewProfilesWindow().window() && app().reviewProfilesWindow().window()->isVisible(); }));
    ReviewProfilesView* window = app().reviewProfilesWindow().window();
    click(window->emptyPane()->findChild<QPushButton*>(QStringLiteral("newProfile")));
    ASSERT_TRUE(waitUntil([&] { return app().reviewProfiles().profiles().size() == 1; }));
    EXPECT_EQ(window->editor()->profile().name, QStringLiteral("New reviewer"));
    window->close();
    delete settings.data();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("800")});
    TestSupport::drainEvents();

    // A click on the pull request opens its detail; Escape goes back.
    auto* tab = openTab<PullRequestsView>(QStringLiteral("PRs"));
    ASSERT_TRUE(tab);
    PRDetailView* pane = openDetail(tab);
    ASSERT_TRUE(pane);
    EXPECT_EQ(app().notch().prDetailID(), spec.id);
    ASSERT_TRUE(waitUntil([&] { return app().notch().panel()->isKey(); }));
    syncX();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(backToTheList(tab)) << "Escape did not go back";
    EXPECT_TRUE(app().notch().isExpanded());

    // Again, and the back control.
    pane = openDetail(tab);
    ASSERT_TRUE(pane);
    click(pane->backButton());
    ASSERT_TRUE(backToTheList(tab)) << "the back control did not go back";

    // "With…" → the profile made in the window starts a review; its verdict shows in the pane.
    pane = openDetail(tab);
    ASSERT_TRUE(pane);
    EXPECT_TRUE(TestSupport::visibleTexts(pane).contains(PRDetailView::dataNotice()));
    click(pane->findChild<PlainButton*>(QStringLiteral("with")));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) && menu->isVisible(); }));
    ASSERT_TRUE(clickEntry(menu, QStringLiteral("New reviewer · Sonnet")));
    ASSERT_TRUE(waitUntil([&] {
        return app().reviews().runs().value(spec.id).state.kind == PRReviews::Review::State::Kind::done;
    })) << app().reviews().runs().value(spec.id).state.message.toStdString();
    EXPECT_EQ(app().reviews().runs().value(spec.id).profile->name, QStringLiteral("New reviewer"));
    ASSERT_TRUE(waitUntil([&] { return pane->verdictButton() && pane->verdictButton()->isVisible(); }));
    const QStringList shown = TestSupport::visibleTexts(pane);
    EXPECT_TRUE(shown.contains(QStringLiteral("Approve"))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Retries are bounded.")));

    // "Approve…" shows what a second click would post; "With comments…" opens the composer.
    click(pane->verdictButton()->buttons().first());
    ASSERT_TRUE(waitUntil([&] { return pane->preview()->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return pane->verdictButton()->buttons().size() == 2; }));
    click(pane->verdictButton()->buttons().at(1));
    ASSERT_TRUE(waitUntil([&] { return pane->isComposing() && pane->composer()->isVisible(); }));
    QPlainTextEdit* editor = pane->composer()->editor();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); })) << "the composer's editor has no keyboard";
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+End")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral(" Thanks!")});
    ASSERT_TRUE(waitUntil([&] { return editor->toPlainText().endsWith(QStringLiteral(" Thanks!")); }))
        << editor->toPlainText().toStdString();
    const QString text = editor->toPlainText();
    EXPECT_EQ(text, QStringLiteral("## \u2705 Verdict: Approved\n\nRetries are bounded. Thanks!"));
    click(pane->composer()->postButton());
    ASSERT_TRUE(waitUntil([&] { return road.kit.mutations().size() == 1; }));
    const auto post = road.kit.mutations().first();
    EXPECT_EQ(post.variables(),
        (QJsonObject {{QStringLiteral("id"), spec.id}, {QStringLiteral("event"), QStringLiteral("APPROVE")},
            {QStringLiteral("body"), text}}));
    const QStringList checked
        = TestSupport::checkGraphQL({QJsonObject {{QStringLiteral("name"), QStringLiteral("review")},
            {QStringLiteral("query"), post.graphQLQuery()}, {QStringLiteral("variables"), post.variables()}}});
    EXPECT_EQ(checked, QStringList {QStringLiteral("review: ok")});

    // The composer closes itself; back in the list the row carries the verdict's chip.
    ASSERT_TRUE(waitUntil([&] { return !pane->isComposing(); }));
    click(pane->backButton());
    ASSERT_TRUE(backToTheList(tab));
    ASSERT_TRUE(waitUntil([&] { return tab->findChild<ReviewChip*>() && tab->findChild<ReviewChip*>()->isVisible(); }));
    EXPECT_EQ(tab->findChild<ReviewChip*>()->shown().text, QStringLiteral("Approve"));
    TestSupport::saveSnapshot(app().notch().panel()->content(), QStringLiteral("xvfb-detail-row-chip"));
}
