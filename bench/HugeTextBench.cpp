// What outside text of any size and shape costs the main thread. Goal: no
// stall over 50 ms in a release build.
//
// QtLayout/<shape>: Qt's own cost of laying out a shape whole (QTextLayout
// wrapped at 400 px, and the line elided as a one-line label does): why the
// views lay out only a slice. The shapes are smaller than the worst ones, whose
// layout takes seconds.
// TextView/<shape>/<line limit>: the kit's text view given the whole worst
// shape: its size, its height for a width and a paint.
// HugeTextRoad: the application as the program assembles it (offscreen), with
// the sessions and pull requests of tests/support/HugeTextScene.h: a hook
// message of a megabyte, the Agents tab, a tooltip and the page of every
// session (its request expanded, then "Show more" under the request and the
// reply where they are long), the PRs tab, a tooltip and the detail of
// every pull request. The figure is the worst lateness a 5 ms timer on the main
// thread saw over the whole road (each repetition a fresh application);
// HugeTextRoad/0 is the same road with ordinary text.
#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents_tab/AgentRow.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/SessionDetailView.h"
#include "agents_tab/SessionPagePieces.h"
#include "app/AppAssembly.h"
#include "github/GitHubActions.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "pr_tabs/PullRequestRow.h"
#include "pr_tabs/PullRequestsView.h"
#include "review_views/PRDetailView.h"
#include "settings/Settings.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Text.h"

#include "AppHarness.h"
#include "HugeTextScene.h"
#include "HugeTexts.h"
#include "MainThreadProbe.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QToolTip>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

namespace {

// A home and runtime folder of the benchmark's own, set before anything reads them.
const bool freshHome = [] {
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quorbel-bench-XXXXXX"));
    TestSupport::useFolders(root.path());
    qunsetenv("CLAUDE_CONFIG_DIR");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
    QStandardPaths::setTestModeEnabled(true);
    return true;
}();

struct Shape
{
    const char* name;
    QString (*whole)(); // the worst shape, for the text view
    QString (*sample)(); // a smaller one Qt lays out whole
};

const Shape kShapes[] = {
    {"words", [] { return HugeTexts::words(1 << 20); }, [] { return HugeTexts::words(64 << 10); }},
    {"one_word", [] { return HugeTexts::oneWord(1 << 20); }, [] { return HugeTexts::oneWord(64 << 10); }},
    {"short_lines", [] { return HugeTexts::shortLines(100'000); }, [] { return HugeTexts::shortLines(10'000); }},
    {"marks_on_one_letter", [] { return HugeTexts::markedLetters(1, 5000); },
        [] { return HugeTexts::markedLetters(1, 5000); }},
    {"marks_on_many_letters", [] { return HugeTexts::markedLetters(20'000, 40); },
        [] { return HugeTexts::markedLetters(1000, 40); }},
    {"bidi", [] { return HugeTexts::bidiMix(1 << 20); }, [] { return HugeTexts::bidiMix(64 << 10); }},
    {"emoji_sequences", [] { return HugeTexts::emojiSequences(5000); }, [] { return HugeTexts::emojiSequences(1000); }},
};

void BM_QtLayout(benchmark::State& state)
{
    const Shape& shape = kShapes[state.range(0)];
    const QString text = shape.sample();
    const QFont font = Fonts::system(11);
    for (auto _ : state) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(400);
            ++lines;
        }
        layout.endLayout();
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(QFontMetricsF(font).elidedText(text, Qt::ElideRight, 400));
    }
    state.SetLabel(QStringLiteral("%1, %2 units").arg(QLatin1String(shape.name)).arg(text.size()).toStdString());
}
BENCHMARK(BM_QtLayout)
    ->DenseRange(0, std::size(kShapes) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

void BM_TextView(benchmark::State& state)
{
    const Shape& shape = kShapes[state.range(0)];
    const QString text = shape.whole();
    QImage canvas(400, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        Text view;
        view.setFont(Fonts::system(11));
        view.setLineLimit(int(state.range(1)));
        view.setText(text);
        benchmark::DoNotOptimize(view.sizeHint());
        view.resize(400, view.heightForWidth(400));
        QPainter painter(&canvas);
        view.render(&painter);
    }
    state.SetLabel(shape.name);
}
BENCHMARK(BM_TextView)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kShapes) - 1, 1), {1, 3, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// The road of the Xvfb test, offscreen and driven by events sent to the views.
class Road
{
public:
    explicit Road(bool huge)
        : scene(huge)
    {
    }

    // False when the application did not come up with the scene.
    bool start()
    {
        harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
        harness.defaults.set(QStringLiteral("ci.prOnlyMine"), false);
        road.useRecently(QDateTime::currentDateTimeUtc().addSecs(-3600));
        scene.listPullRequests(road);
        if (!scene.addSessions())
            return false;
        AppPlatform p = harness.platform();
        p.clock = &Clock::system();
        p.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
        harness.app = std::make_unique<AppAssembly>(p);
        TestSupport::drainEvents();
        if (!TestSupport::waitUntil([&] { return app().ci().isLoaded() && !app().ci().isRefreshing(); }, 30000)) {
            qWarning("huge_text_bench: GitHub's first poll did not come in");
            return false;
        }
        for (const auto& agent : scene.agents) {
            if (!GitHubRoad::Kit::scanFinds(app().agents(), agent->pid)) {
                qWarning("huge_text_bench: a session was not found");
                return false;
            }
        }
        return true;
    }

    // The worst lateness over the road in milliseconds; none when it did not get through.
    std::optional<qint64> run()
    {
        const auto fail = [](const char* what) -> std::optional<qint64> {
            qWarning("huge_text_bench: the road stopped: %s", what);
            return std::nullopt;
        };
        probe.start();
        probe.stage(QStringLiteral("the hook's message"));
        const auto notification = scene.needsYou(app().bridge().endpoint());
        if (!notification->waitFinished(30000))
            return fail("the hook call did not end");
        if (!TestSupport::waitUntil(
                [&] {
                    for (const AgentSession& s : app().agents().sessions())
                        if (s.id.endsWith(scene.ids.first()) && s.summary == scene.message())
                            return true;
                    return false;
                },
                30000))
            return fail("the hook's message did not reach the session");
        probe.stage(QStringLiteral("opening the Agents tab"));
        app().notch().toggleFromKeyboard();
        app().notch().setTab(NotchPanelController::Tab::agents);
        AgentsView* tab = nullptr;
        if (!TestSupport::waitUntil([&] { return (tab = harness.shown<AgentsView>()) != nullptr; }))
            return fail("no Agents tab");
        for (const QString& id : scene.ids) {
            if (!TestSupport::waitUntil([&] { return tab->shown() == AgentsView::Main::list; }))
                return fail("no session list");
            AgentRow* row = nullptr;
            for (AgentRow* r : tab->rows())
                if (r->session().id.endsWith(id))
                    row = r;
            if (!row)
                return fail("a session has no row");
            probe.stage(QStringLiteral("the tooltip of the row of ") + id);
            showToolTip(row);
            probe.stage(QStringLiteral("opening the page of ") + id);
            QTest::mouseClick(row, Qt::LeftButton);
            SessionDetailView* page = nullptr;
            if (!TestSupport::waitUntil(
                    [&] {
                        page = shownChild<SessionDetailView>(tab);
                        return page && !page->activity().isLoading() && page->activity().timeline();
                    },
                    30000))
                return fail("a session's page did not load");
            probe.stage(QStringLiteral("expanding the request of ") + id);
            auto* bubble = shownChild<RequestBubble>(page);
            if (bubble)
                bubble->toggle();
            TestSupport::drainEvents();
            probe.stage(QStringLiteral("showing more of the request of ") + id);
            if (bubble && bubble->showMore()->isVisible())
                QTest::mouseClick(bubble->showMore(), Qt::LeftButton);
            TestSupport::drainEvents();
            probe.stage(QStringLiteral("showing more of the reply of ") + id);
            if (auto* reply = shownChild<ReplyText>(page); reply && reply->showMore()->isVisible())
                QTest::mouseClick(reply->showMore(), Qt::LeftButton);
            TestSupport::drainEvents();
            probe.stage(QStringLiteral("back from the page of ") + id);
            QTest::mouseClick(page->findChild<PlainButton*>(QStringLiteral("back")), Qt::LeftButton);
        }
        probe.stage(QStringLiteral("opening the PRs tab"));
        app().notch().setTab(NotchPanelController::Tab::prs);
        PullRequestsView* prs = nullptr;
        if (!TestSupport::waitUntil([&] {
                return (prs = harness.shown<PullRequestsView>()) && prs->shown() == PullRequestsView::Content::list
                    && prs->rows().size() == HugeTexts::Scene::pullRequestCount;
            }))
            return fail("no list of pull requests");
        for (int i = 0; i < HugeTexts::Scene::pullRequestCount; ++i) {
            if (!TestSupport::waitUntil([&] { return prs->shown() == PullRequestsView::Content::list; }))
                return fail("the list of pull requests did not come back");
            PullRequestRow* row = prs->rows().at(i);
            probe.stage(QStringLiteral("the tooltip of pull request %1").arg(i));
            showToolTip(row);
            probe.stage(QStringLiteral("opening pull request %1").arg(i));
            QTest::mouseClick(row, Qt::LeftButton);
            PRDetailView* pane = nullptr;
            if (!TestSupport::waitUntil(
                    [&] { return (pane = shownChild<PRDetailView>(prs)) && !pane->isLoading(); }, 30000))
                return fail("a pull request's detail did not load");
            TestSupport::drainEvents();
            probe.stage(QStringLiteral("back from pull request %1").arg(i));
            QTest::mouseClick(pane->backButton(), Qt::LeftButton);
        }
        TestSupport::drainEvents();
        probe.hold();
        // Where it was: the figure alone does not say what to look at.
        // Beside it, the most the thread itself worked between two ticks, which
        // a busy machine does not stretch.
        qInfo("huge_text_bench: worst %lld ms while %s; most work %lld ms while %s", probe.worstMs(),
            qPrintable(probe.worstStage()), probe.worstWorkMs(), qPrintable(probe.worstWorkStage()));
        return probe.worstMs();
    }

private:
    AppAssembly& app() const { return *harness.app; }

    // The one T shown below `parent`: the one it replaced may wait hidden to be deleted.
    template <typename T> static T* shownChild(QWidget* parent)
    {
        for (T* child : parent->findChildren<T*>())
            if (child->isVisible())
                return child;
        return nullptr;
    }

    // What resting the pointer on a widget asks of it.
    static void showToolTip(QWidget* widget)
    {
        const QPoint at = widget->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
        TestSupport::drainEvents();
        QToolTip::hideText();
    }

    GitHubRoad::Kit road;
    TestSupport::AppHarness harness;
    HugeTexts::Scene scene;
    TestSupport::MainThreadProbe probe;
};

// Argument 1: the huge texts; 0: ordinary text on the same road, for comparison.
void BM_HugeTextRoad(benchmark::State& state)
{
    for (auto _ : state) {
        std::optional<qint64> worst;
        {
            Road road(state.range(0) == 1);
            if (road.start())
                worst = road.run();
        }
        if (!worst) {
            state.SkipWithError("the road did not get through");
            return;
        }
        state.SetIterationTime(double(*worst) / 1000);
    }
}
BENCHMARK(BM_HugeTextRoad)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
