// How often the Agents tab rebuilds, through the application's real object
// graph: a hook approval through the real hook server rebuilds it once; what
// it does not show (music, GitHub, the screenshot folder, reviews) never.
#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents/ClaudeHooks.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/ApprovalCard.h"
#include "desk/NowPlaying.h"
#include "desk/Screenshots.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "reviews/PRReviews.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"

#include "AgentProcess.h"
#include "GitHubRoadKit.h"
#include "HookTestUtil.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

const QString kTabSessionID = QStringLiteral("tab-1");
const QString kTabID = QStringLiteral("claude:tab-1");

class AgentsTabRebuilds : public GitHubRoad::AppOnFakeGitHub
{
protected:
    AgentsTabRebuilds()
        : AppOnFakeGitHub(QStringLiteral("tab"))
    {
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    }

    ~AgentsTabRebuilds() override
    {
        harness.app.reset();
        QDir(QDir::homePath() + QStringLiteral("/.claude")).removeRecursively();
    }

    // The pull request's checks as GitHub's next poll answers them.
    void answer(const QString& checks) { answerPullRequest(fixLogin(checks)); }

    // Claude Code's live-session file of the agent, written in one step.
    void writeSession()
    {
        const double now = double(harness.timers.clock.now().toMSecsSinceEpoch());
        ASSERT_TRUE(TestSupport::writeClaudeSession(
            {agent.pid, kTabSessionID, clone.folder, QStringLiteral("busy"), now, now - 600'000.0}));
    }

    // A finished review the application kept from an earlier run.
    void keepAReview()
    {
        PRReviews::Review done;
        done.prID = QStringLiteral("PR_A");
        done.repo = QStringLiteral("acme/app");
        done.number = 7;
        done.title = QStringLiteral("Fix login");
        done.sessionID = QStringLiteral("0b3c2a6e-5a1d-4d59-9d2f-6b8f0c3e7a11");
        done.started = harness.timers.clock.now();
        done.state = PRReviews::Review::State::done({QStringLiteral("approve"), QStringLiteral("Looks right."), {}});
        harness.defaults.set(QStringLiteral("prReviews"), ReviewRecord::encodeStored({{done.key(), done}}));
    }

    AppAssembly& app() const { return *harness.app; }
    AgentsView* tab() const { return harness.shown<AgentsView>(); }
    bool listed() const
    {
        for (const auto& s : app().agents().sessions())
            if (s.id == kTabID)
                return true;
        return false;
    }
    // Whatever was queued by the change has run.
    static void settle()
    {
        TestSupport::drainEvents();
        TestSupport::drainEvents();
    }

    TestSupport::HostedAgent agent {QStringList {}};
};

} // namespace

TEST_F(AgentsTabRebuilds, OnceForAHookApprovalAndNeverForWhatTheTabDoesNotShow)
{
    ASSERT_GT(agent.pid, 0);
    answer(QStringLiteral("PENDING"));
    keepAReview();
    writeSession();
    harness.start();
    ASSERT_TRUE(githubSettled());
    ASSERT_TRUE(waitUntil([&] { return listed(); }));
    // The installed-tools check the start began has answered: the tab follows
    // it, and a slow one would land its rebuild in one of the counts below.
    ASSERT_TRUE(waitUntil([&] { return !app().tools().isChecking(); }));
    ASSERT_EQ(app().reviews().runs().size(), 1);

    // The notch open on the Agents tab, showing the session list.
    app().notch().toggleFromKeyboard();
    app().notch().setTab(NotchPanelController::Tab::agents);
    ASSERT_TRUE(waitUntil([&] { return tab() && tab()->shown() == AgentsView::Main::list; }));
    AgentsView* view = tab();
    settle();

    // Each change below did reach its model; the tab did not rebuild for any of them.
    const auto rebuildsFor = [&](auto&& change) {
        const int before = view->rebuildCount();
        change();
        settle();
        return view->rebuildCount() - before;
    };

    QSignalSpy music(&app().nowPlaying(), &NowPlaying::trackChanged);
    PlayerState song;
    song.state = PlayerState::Playback::playing;
    song.name = QStringLiteral("Song");
    song.artist = QStringLiteral("Band");
    song.duration = 200;
    EXPECT_EQ(rebuildsFor([&] { Q_EMIT harness.players.info(MediaPlayers::Player::spotify, song); }), 0);
    EXPECT_EQ(music.count(), 1);

    QSignalSpy pullRequests(&app().ci(), &GitHubActions::pullRequestsChanged);
    EXPECT_EQ(rebuildsFor([&] {
        answer(QStringLiteral("FAILURE"));
        harness.timers.advance(30);
        ASSERT_TRUE(waitUntil([&] { return pullRequests.count() > 0; }));
        ASSERT_TRUE(githubSettled());
    }),
        0);

    QSignalSpy screenshots(&app().screenshots(), &Screenshots::watchedFolderChanged);
    EXPECT_EQ(rebuildsFor([&] {
        const QString folder = dir.filePath(QStringLiteral("Shots"));
        QDir().mkpath(folder);
        app().screenshots().setFolder(QUrl::fromLocalFile(folder));
    }),
        0);
    EXPECT_GT(screenshots.count(), 0);
    EXPECT_EQ(view->shown(), AgentsView::Main::list);

    QSignalSpy reviews(&app().reviews(), &PRReviews::runsChanged);
    EXPECT_EQ(rebuildsFor([&] { app().reviews().dismiss(QStringLiteral("PR_A")); }), 0);
    EXPECT_EQ(reviews.count(), 1);
    EXPECT_EQ(tab(), view);

    // A permission request through the real hook server: the card, the session
    // waiting for the user, and one rebuild for all of it.
    QJsonObject body {{QStringLiteral("session_id"), kTabSessionID}, {QStringLiteral("cwd"), clone.folder},
        {QStringLiteral("tool_name"), QStringLiteral("Bash")},
        {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("command"), QStringLiteral("npm test")}}},
        {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")}};
    const int before = view->rebuildCount();
    HookTest::HookCall call(ClaudeHooks::command(QStringLiteral("/claude/permission"), 60, app().bridge().endpoint()),
        QJsonDocument(body).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(waitUntil([&] { return view->shown() == AgentsView::Main::approval; }));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& s : app().agents().sessions())
            if (s.id == kTabID)
                return s.status == AgentSession::Status::waiting;
        return false;
    }));
    settle();
    EXPECT_EQ(view->rebuildCount() - before, 1);
    EXPECT_EQ(tab(), view);

    // The answer takes the card away: one more.
    const int answered = view->rebuildCount();
    app().bridge().decide(app().bridge().approvals().first(), AgentBridge::Decision::allow, false);
    ASSERT_TRUE(call.waitFinished());
    settle();
    EXPECT_EQ(view->shown(), AgentsView::Main::list);
    EXPECT_EQ(view->rebuildCount() - answered, 1);
}
