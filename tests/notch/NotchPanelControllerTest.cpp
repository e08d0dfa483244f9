#include "notch/NotchPanelController.h"

#include "agents/AgentBridge.h"
#include "desk/NowPlaying.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"
#include "platform/UserDefaults.h"
#include "github/CIFixer.h"
#include "reviews/PRReviews.h"
#include "settings/Settings.h"

#include "platform/Clock.h"
#include "platform/EventMonitors.h"
#include "platform/Screens.h"
#include "platform/linux/DesktopEventMonitors.h"
#include "platform/linux/QtScreens.h"

#include "QtPrinters.h"
#include "fakes/FakeDesktop.h"
#include "TestModels.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Tab = NotchPanelController::Tab;
using TestSupport::drainEvents;
using TestSupport::waitUntil;

namespace {

class ControllerTest : public ::testing::Test
{
protected:
    ControllerTest()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
        , models(defaults, Clock::system())
        , controller(models.settings, models.notch(),
              NotchServices {screens, monitors, Clock::system(), reduceMotion,
                  [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); }},
              nullptr)
    {
        // The pointer rests far from every notch unless a test moves it.
        controller.setPointerSourceForTesting([this] { return pointer; });
        drainEvents();
    }

    // Opens the notch the way an arriving approval does.
    void arrive()
    {
        Q_EMIT controller.bridge()->approvalArrived(AgentBridge::Approval {});
        drainEvents();
    }

    QPointF insideOpenNotch() const { return controller.shapeRect(true).center(); }

    QTemporaryDir dir;
    UserDefaults defaults;
    QPointF pointer {-10000, -10000};
    QtScreens screens;
    DesktopEventMonitors monitors {screens};
    FakeReduceMotion reduceMotion;
    TestSupport::TestModels models;
    NotchPanelController controller;
};

GitHubEvent repoEvent(GitHubEvent::Kind kind)
{
    GitHubEvent e;
    e.kind = kind;
    e.repo = QStringLiteral("me/app");
    return e;
}

} // namespace

TEST(NotchTab, TitlesAreRawValues)
{
    const struct
    {
        Tab tab;
        const char* title;
    } cases[] = {
        {Tab::nowPlaying, "Music"}, {Tab::agents, "Agents"}, {Tab::prs, "PRs"}, {Tab::ci, "CI"}, {Tab::shelf, "Shelf"}};
    for (const auto& c : cases) {
        EXPECT_EQ(NotchPanelController::title(c.tab), QString::fromUtf8(c.title));
        EXPECT_EQ(NotchPanelController::tabFromText(QString::fromUtf8(c.title)), c.tab);
    }
    EXPECT_EQ(NotchPanelController::tabFromText(QStringLiteral("music")), std::nullopt);
    EXPECT_EQ(NotchPanelController::tabFromText(QStringLiteral("Agents ")), std::nullopt);
    EXPECT_EQ(NotchPanelController::tabFromText(QString()), std::nullopt);
}

TEST(NotchLatestFolder, NewestSessionWinsAndTheFirstOfEquals)
{
    const auto session = [](const char* cwd, qint64 secs) {
        Agents::Session s;
        s.id = QString::fromUtf8(cwd);
        s.cwd = QString::fromUtf8(cwd);
        s.updated = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
        return s;
    };
    EXPECT_EQ(NotchPanelController::latestFolder({}), std::nullopt);
    EXPECT_EQ(NotchPanelController::latestFolder({session("/a", 10), session("/b", 30), session("/c", 20)}),
        QStringLiteral("/b"));
    EXPECT_EQ(NotchPanelController::latestFolder({session("/a", 10), session("/b", 30), session("/c", 30)}),
        QStringLiteral("/b"));
}

TEST_F(ControllerTest, StartsClosedOnTheModelsItWasGiven)
{
    EXPECT_EQ(controller.agents(), models.agents.get());
    EXPECT_EQ(controller.bridge(), &models.bridge);
    EXPECT_EQ(controller.ci(), &models.ci);
    EXPECT_EQ(controller.updater(), nullptr);
    EXPECT_FALSE(controller.isExpanded());
    EXPECT_EQ(controller.tab(), Tab::nowPlaying);
    EXPECT_TRUE(controller.panels().empty());
    EXPECT_TRUE(controller.geometries().empty());
    EXPECT_FALSE(controller.leftOff());
}

TEST_F(ControllerTest, ApprovalsArePresentableOnlyWhileAPanelExists)
{
    EXPECT_FALSE(controller.bridge()->canPresentApprovals());
    controller.start();
    ASSERT_FALSE(controller.panels().empty());
    EXPECT_TRUE(controller.bridge()->canPresentApprovals());
    controller.stop();
    EXPECT_FALSE(controller.bridge()->canPresentApprovals());
}

TEST_F(ControllerTest, RegistryAsksWhetherTheNotchIsOpen)
{
    controller.start();
    EXPECT_FALSE(controller.agents()->isPanelOpen());
    arrive();
    ASSERT_TRUE(controller.isExpanded());
    EXPECT_TRUE(controller.agents()->isPanelOpen());
    controller.collapse();
    EXPECT_FALSE(controller.agents()->isPanelOpen());
}

TEST_F(ControllerTest, ArrivalWhileStoppedOpensNothing)
{
    arrive();
    Q_EMIT controller.bridge()->questionArrived(AgentBridge::Question {});
    drainEvents();
    EXPECT_FALSE(controller.isExpanded());
    EXPECT_FALSE(controller.pinnedForApproval());
}

TEST_F(ControllerTest, ArrivalWhileClosedOpensOnAgentsAndPins)
{
    controller.start();
    arrive();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_EQ(controller.tab(), Tab::agents);
    EXPECT_TRUE(controller.pinnedForApproval());
    EXPECT_FALSE(controller.pointerVisited());
}

TEST_F(ControllerTest, QuestionArrivalOpensLikeAnApproval)
{
    controller.start();
    Q_EMIT controller.bridge()->questionArrived(AgentBridge::Question {});
    // Delivered on a later turn of the main queue, not synchronously.
    EXPECT_FALSE(controller.isExpanded());
    drainEvents();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_TRUE(controller.pinnedForApproval());
}

TEST_F(ControllerTest, ArrivalWhileOpenOnlySwitchesTab)
{
    controller.start();
    controller.toggleFromKeyboard();
    controller.setTab(Tab::prs);
    ASSERT_TRUE(controller.isExpanded());
    arrive();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_EQ(controller.tab(), Tab::agents);
    EXPECT_FALSE(controller.pinnedForApproval());
}

TEST_F(ControllerTest, NoApprovalLeftReleasesThePinAndClosesWithThePointerElsewhere)
{
    controller.start();
    arrive();
    ASSERT_TRUE(controller.pinnedForApproval());
    // The bridge publishes its (now empty) lists.
    Q_EMIT controller.bridge()->changed();
    drainEvents();
    EXPECT_FALSE(controller.pinnedForApproval());
    EXPECT_FALSE(controller.isExpanded());
}

TEST_F(ControllerTest, NoApprovalLeftKeepsTheNotchOpenUnderThePointer)
{
    controller.start();
    arrive();
    pointer = insideOpenNotch();
    Q_EMIT controller.bridge()->changed();
    drainEvents();
    EXPECT_FALSE(controller.pinnedForApproval());
    EXPECT_TRUE(controller.isExpanded());
}

TEST_F(ControllerTest, EmptyApprovalsWithoutAPinChangeNothing)
{
    controller.start();
    controller.toggleFromKeyboard();
    ASSERT_TRUE(controller.isExpanded());
    Q_EMIT controller.bridge()->changed();
    drainEvents();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_TRUE(controller.pinnedByKeyboard());
}

TEST_F(ControllerTest, StartAndStopAreIdempotent)
{
    controller.start();
    ASSERT_EQ(controller.panels().size(), 1u);
    NotchPanel* first = controller.panels().begin()->second.get();
    const auto geometries = controller.geometries();
    controller.start();
    EXPECT_EQ(controller.panels().begin()->second.get(), first);
    EXPECT_EQ(controller.geometries(), geometries);

    arrive();
    ASSERT_TRUE(controller.isExpanded());
    controller.stop();
    EXPECT_TRUE(controller.panels().empty());
    EXPECT_TRUE(controller.geometries().empty());
    EXPECT_FALSE(controller.isExpanded());
    // stop() does not go through collapse(): the pin stays.
    EXPECT_TRUE(controller.pinnedForApproval());
    controller.stop();
    EXPECT_TRUE(controller.panels().empty());
    EXPECT_FALSE(controller.screenshots()->isRunning());

    controller.start();
    EXPECT_EQ(controller.panels().size(), 1u);
    EXPECT_TRUE(controller.screenshots()->isRunning());
}

TEST_F(ControllerTest, ForwardsModelChangesOnlyWhileStarted)
{
    QSignalSpy spy(&controller, &NotchPanelController::changed);
    const auto forwarded = [&](auto emitIt) {
        spy.clear();
        emitIt();
        return spy.count() > 0;
    };
    const std::function<void()> sources[] = {
        [&] { Q_EMIT controller.nowPlaying()->changed(); },
        [&] { Q_EMIT controller.agents()->changed(); },
        [&] { Q_EMIT controller.bridge()->changed(); },
        [&] { Q_EMIT controller.ci()->changed(); },
        [&] { Q_EMIT controller.screenshots()->changed(); },
        [&] { Q_EMIT controller.reviews()->changed(); },
    };
    for (const auto& s : sources)
        EXPECT_FALSE(forwarded(s));
    controller.start();
    for (const auto& s : sources)
        EXPECT_TRUE(forwarded(s));
    // The shelf and the fixer are observed directly by their views.
    EXPECT_FALSE(forwarded([&] { Q_EMIT controller.shelf()->itemsChanged(); }));
    EXPECT_FALSE(forwarded([&] { Q_EMIT controller.fixer()->changed(); }));
    controller.stop();
    for (const auto& s : sources)
        EXPECT_FALSE(forwarded(s));
}

TEST_F(ControllerTest, IsExpandedOnADisplay)
{
    EXPECT_FALSE(controller.isExpanded(std::nullopt));
    controller.start();
    const auto active = controller.activeDisplay();
    ASSERT_TRUE(active);
    EXPECT_FALSE(controller.isExpanded(*active));
    arrive();
    EXPECT_TRUE(controller.isExpanded(std::nullopt));
    EXPECT_TRUE(controller.isExpanded(*active));
    EXPECT_FALSE(controller.isExpanded(*active + 100));
}

TEST_F(ControllerTest, OnEveryDisplayReadsOnlyBooleans)
{
    const QString key = Settings::Keys::notchOnEveryDisplay.key();
    EXPECT_TRUE(controller.onEveryDisplay());
    defaults.set(key, false);
    EXPECT_FALSE(controller.onEveryDisplay());
    defaults.set(key, true);
    EXPECT_TRUE(controller.onEveryDisplay());
    defaults.set(key, QStringLiteral("NO"));
    EXPECT_TRUE(controller.onEveryDisplay());
    defaults.set(key, 0);
    EXPECT_TRUE(controller.onEveryDisplay());
}

TEST_F(ControllerTest, ScreenshotOfferTest)
{
    const auto offer = [&] { return controller.screenshots()->shouldOffer(); };
    const QString toAgents = Settings::Keys::screenshotsToAgents.key();
    Settings& settings = models.settings;
    // No panel: never.
    settings.setNotchScreenshotPreview(true);
    EXPECT_FALSE(offer());
    controller.start();
    EXPECT_TRUE(offer());
    // Switched off explicitly.
    defaults.set(toAgents, false);
    EXPECT_FALSE(offer());
    // A non-Boolean counts as on.
    defaults.set(toAgents, QStringLiteral("no"));
    EXPECT_TRUE(offer());
    defaults.remove(toAgents);
    EXPECT_TRUE(offer());
    // Without the notch's own preview, only while an agent session runs (none here).
    settings.setNotchScreenshotPreview(false);
    EXPECT_FALSE(offer());
    controller.stop();
    settings.setNotchScreenshotPreview(true);
    EXPECT_FALSE(offer());
}

TEST_F(ControllerTest, ScreenshotOfferOpensAndHolds)
{
    controller.screenshots()->onOffer();
    EXPECT_FALSE(controller.isExpanded()); // no panel: withdrawn

    controller.start();
    controller.screenshots()->onOffer();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_EQ(controller.tab(), Tab::agents);
    EXPECT_TRUE(controller.pinnedForScreenshot());
    ASSERT_TRUE(controller.screenshotWork());
    const auto hold = controller.screenshotWork();
    // A later offer restarts the hold.
    controller.screenshots()->onOffer();
    EXPECT_TRUE(hold->isCancelled());
    EXPECT_NE(controller.screenshotWork(), hold);
    controller.collapse();
    EXPECT_FALSE(controller.pinnedForScreenshot());
    EXPECT_FALSE(controller.screenshotWork());
}

TEST_F(ControllerTest, ScreenshotOfferOnAnOpenNotchOnlySwitchesTab)
{
    controller.start();
    controller.toggleFromKeyboard();
    controller.setTab(Tab::ci);
    controller.screenshots()->onOffer();
    EXPECT_EQ(controller.tab(), Tab::agents);
    EXPECT_FALSE(controller.pinnedForScreenshot());
    EXPECT_FALSE(controller.screenshotWork());
}

TEST_F(ControllerTest, SeeingThePRsOrCITabMarksItsEventsSeen)
{
    using K = GitHubEvent::Kind;
    GitHubActions& ci = *controller.ci();
    const auto kinds = [&] {
        QList<K> out;
        for (const auto& e : ci.unseen())
            out << e.kind;
        return out;
    };
    controller.start();
    ci.setUnseenForTesting({repoEvent(K::pushFailed), repoEvent(K::approved), repoEvent(K::conflicts)});
    // Closed: nothing is marked, whatever the tab.
    controller.setTab(Tab::prs);
    drainEvents();
    EXPECT_EQ(kinds(), (QList<K> {K::pushFailed, K::approved, K::conflicts}));

    controller.toggleFromKeyboard();
    controller.setTab(Tab::prs);
    drainEvents();
    EXPECT_EQ(kinds(), (QList<K> {K::pushFailed}));
    // An event arriving while the tab is shown is marked too.
    ci.setUnseenForTesting({repoEvent(K::merged), repoEvent(K::pushFailed)});
    drainEvents();
    EXPECT_EQ(kinds(), (QList<K> {K::pushFailed}));

    controller.setTab(Tab::ci);
    drainEvents();
    EXPECT_TRUE(ci.unseen().isEmpty());

    ci.setUnseenForTesting({repoEvent(K::pushPassed), repoEvent(K::approved)});
    controller.setTab(Tab::agents);
    drainEvents();
    EXPECT_EQ(kinds(), (QList<K> {K::pushPassed, K::approved}));
}

TEST_F(ControllerTest, ShapeRectOfTheOpenNotchHangsFromTheScreenTop)
{
    EXPECT_EQ(controller.shapeRect(true), QRectF());
    controller.start();
    const auto g = controller.geometry(controller.activeDisplay());
    ASSERT_TRUE(g);
    const QRectF open = controller.shapeRect(true);
    EXPECT_DOUBLE_EQ(open.width(), 640);
    EXPECT_DOUBLE_EQ(open.height(), 196); // the Music tab
    EXPECT_DOUBLE_EQ(open.top() + open.height(), g->screenFrame.top() + g->screenFrame.height());
    EXPECT_DOUBLE_EQ(open.center().x(), g->notch.center().x());
    controller.setTab(Tab::agents);
    EXPECT_DOUBLE_EQ(controller.shapeRect(true).height(), 280);
}

TEST_F(ControllerTest, KeyboardToggleOpensAndCloses)
{
    controller.toggleFromKeyboard();
    EXPECT_FALSE(controller.isExpanded()); // no panel
    controller.start();
    controller.toggleFromKeyboard();
    EXPECT_TRUE(controller.isExpanded());
    EXPECT_TRUE(controller.pinnedByKeyboard());
    controller.setComposingAgent(true);
    controller.toggleFromKeyboard();
    EXPECT_FALSE(controller.isExpanded());
    EXPECT_FALSE(controller.pinnedByKeyboard());
    EXPECT_FALSE(controller.isComposingAgent());
    ASSERT_TRUE(controller.leftOff());
}
