// The picker, the Music tab and the Shelf tab, built offscreen on their real
// models and clicked through.
#include "desk_views/NowPlayingView.h"

#include "desk/NowPlaying.h"
#include "desk/Screenshots.h"
#include "desk/Shelf.h"
#include "desk_views/ScreenshotPickerView.h"
#include "desk_views/ShelfView.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"
#include "ui/PlainButton.h"
#include "ui/RightClickMenu.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include "QtPrinters.h"
#include "ScreenshotServices.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeMediaPlayers.h"
#include "fakes/FakeWorkspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using TestSupport::visibleTexts;
using TestSupport::waitUntil;

namespace {

// Paints the widget on black, shows it at the given size, lets pending events run and saves its
// picture. Most tests call it before they read texts or click, because it is also what shows the
// widget; without that step visibleTexts would be asked about a widget that was never shown.
void deskSnapshot(QWidget* widget, const QString& name, QSize size)
{
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, Qt::black);
    widget->setPalette(p);
    widget->resize(size);
    widget->show();
    QCoreApplication::processEvents();
    TestSupport::saveSnapshot(widget, QStringLiteral("desk-") + name);
}

// Finds a descendant by type and object name. The result is null when nothing matches, so a caller
// that has not asserted it first relies on the widget being there.
template <typename T> T* named(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

// The id doubles as the name. A session without a brief can therefore be found among the visible
// texts by its id, as claude:3 is in the chooser test, while claude:1 shows its brief.
AgentSession deskSession(const QString& id, const QString& cwd, AgentSession::Tool tool = AgentSession::Tool::claude)
{
    AgentSession s;
    s.id = id;
    s.name = id;
    s.cwd = cwd;
    s.tool = tool;
    return s;
}

// A model with shots on offer, made from real files in a watched folder.
class PickerView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The model watches the still empty folder before the image is saved, so the shot reaches
        // it as a new file. The wait further down ends once that shot is on offer; tests may then
        // count on exactly one.
        model = std::make_unique<Screenshots>(
            settings, TestSupport::screenshotServices(clock, dir.filePath(QStringLiteral("own"))));
        const QString folder = dir.filePath(QStringLiteral("shots"));
        QDir().mkpath(folder);
        model->setFolder(QUrl::fromLocalFile(folder));
        model->start();
        QImage image(1600, 1000, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        ASSERT_TRUE(image.save(folder + QStringLiteral("/a.png")));
        ASSERT_TRUE(waitUntil([&] { return model->shots().size() == 1; }));
        // The .git folders make web and api project roots. Two sessions share web and one sits in
        // api, which gives the chooser one group of two and one of one.
        QDir().mkpath(dir.filePath(QStringLiteral("web/.git")));
        QDir().mkpath(dir.filePath(QStringLiteral("api/.git")));
        sessions = {deskSession(QStringLiteral("claude:1"), dir.filePath(QStringLiteral("web"))),
            deskSession(QStringLiteral("codex:2"), dir.filePath(QStringLiteral("api")), AgentSession::Tool::codex),
            deskSession(QStringLiteral("claude:3"), dir.filePath(QStringLiteral("web")))};
        sessions[0].brief = QStringLiteral("Fixing the login form");
        sessions[2].profile = QStringLiteral("work");
        // Apart from onEditing, the callbacks write into one list, so a test sees which action ran
        // and in what order. The send entry joins id and prompt unchanged, which would make
        // trimming visible.
        callbacks.send = [this](const AgentSession& s, const QString& prompt) { sent << s.id + u'|' + prompt; };
        callbacks.keep = [this] { sent << QStringLiteral("keep"); };
        callbacks.copy = [this] { sent << QStringLiteral("copy"); };
        callbacks.deleteFiles = [this] { sent << QStringLiteral("delete"); };
        callbacks.onEditing = [this](bool on) { editing << on; };
    }

    // The order of these members matters: the defaults file lies in dir, settings is built on
    // defaults, and the model on settings and clock. They are destroyed in reverse, so the model
    // goes first.
    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
    Settings settings {defaults};
    SystemClock clock;
    std::unique_ptr<Screenshots> model;
    QList<AgentSession> sessions;
    ScreenshotPicker::Callbacks callbacks;
    QStringList sent;
    QList<bool> editing;
};

} // namespace

TEST_F(PickerView, ChooserGroupsSessionsAndFolds)
{
    ScreenshotPicker picker(*model, sessions, callbacks, false);
    deskSnapshot(&picker, QStringLiteral("picker-chooser"), QSize(580, 240));
    const QStringList texts = visibleTexts(&picker);
    for (const char* text : {"Send to", "web", "api", "Fixing the login form", "claude:3", "work",
             "Screenshots show here while an agent runs."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << "\n" << texts.join(u'\n').toStdString();
    auto* thumbnail = picker.findChild<QWidget*>(QStringLiteral("thumbnail"));
    ASSERT_TRUE(thumbnail);
    // The image is 1600 by 1000. At the full width of 170 it is 170 * 1000 / 1600 = 106.25 tall,
    // below the limit of 140, so the width decides and the height comes to 106.
    EXPECT_EQ(thumbnail->height(), 106) << "one shot: up to 140 tall, at most 170 wide";

    auto* header = named<PlainButton>(&picker, QStringLiteral("group:web"));
    ASSERT_TRUE(header);
    header->click();
    // A fold is remembered by the project folder's full path, although the header is named after
    // the folder's last part alone.
    EXPECT_TRUE(picker.collapsed().contains(dir.filePath(QStringLiteral("web"))));
    EXPECT_FALSE(visibleTexts(&picker).contains(QStringLiteral("Fixing the login form")));
    EXPECT_TRUE(visibleTexts(&picker).contains(QStringLiteral("2"))) << "a folded header still counts its sessions";

    for (const char* button : {"Save", "Delete", "Copy, to paste anywhere"}) {
        auto* b = named<PlainButton>(&picker, QString::fromUtf8(button));
        ASSERT_TRUE(b) << button;
        b->click();
    }
    EXPECT_EQ(sent, (QStringList {QStringLiteral("keep"), QStringLiteral("delete"), QStringLiteral("copy")}));
}

// With no session to send to, the picker says what can still be done with the shot, and the hint
// about taking more screenshots stays away although one is on offer.
TEST_F(PickerView, NoSessionsSaysSo)
{
    ScreenshotPicker picker(*model, {}, callbacks, true);
    deskSnapshot(&picker, QStringLiteral("picker-empty"), QSize(580, 240));
    const QStringList texts = visibleTexts(&picker);
    EXPECT_TRUE(texts.contains(QStringLiteral("No agents running. Save, delete, or drag it where you need it.")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Take more screenshots to add them.")));
}

TEST_F(PickerView, ComposerSendsThePromptAsTyped)
{
    ScreenshotPicker picker(*model, sessions, callbacks, true);
    deskSnapshot(&picker, QStringLiteral("picker-single"), QSize(580, 240));
    auto* row = named<PlainButton>(&picker, QStringLiteral("target:codex:2"));
    ASSERT_TRUE(row);
    // One click on a row sets the model's target, opens the prompt field and reports editing.
    // Change undoes all three, so the editing list has to grow from {true} to {true, false}.
    row->click();
    EXPECT_EQ(model->targetID(), QStringLiteral("codex:2"));
    ASSERT_EQ(picker.composing(), QStringLiteral("codex:2"));
    EXPECT_EQ(editing, QList<bool> {true});
    ASSERT_TRUE(picker.promptField());
    EXPECT_TRUE(visibleTexts(&picker).contains(
        QStringLiteral("Return attaches the screenshots for you to finish in the terminal.")));
    // The spaces at both ends and the dash are there on purpose: the prompt has to reach the send
    // callback exactly as typed. The first letters also switch the hint, because Return with an
    // empty prompt attaches without sending.
    QTest::keyClicks(picker.promptField(), QStringLiteral(" -why? "));
    EXPECT_TRUE(visibleTexts(&picker).contains(
        QStringLiteral("Return sends. Lands in tmux, WezTerm, kitty and Orca; elsewhere it's copied for Ctrl+V.")));
    deskSnapshot(&picker, QStringLiteral("picker-compose"), QSize(580, 240));
    QTest::keyClick(picker.promptField(), Qt::Key_Return);
    EXPECT_EQ(sent, QStringList {QStringLiteral("codex:2| -why? ")});

    // Return calls the send callback and leaves the target set, which is why Change can still be
    // clicked here.
    named<PlainButton>(&picker, QStringLiteral("Change"))->click();
    EXPECT_EQ(model->targetID(), std::nullopt);
    EXPECT_EQ(picker.composing(), std::nullopt);
    EXPECT_EQ(editing, (QList<bool> {true, false}));
}

namespace {

class MusicView : public ::testing::Test
{
protected:
    MusicView()
    {
        NowPlaying::Services services;
        services.players = &players;
        services.clock = &clock;
        services.loadArtwork = [](const QUrl&, QObject*, std::function<void(const QImage&)>) {};
        model = std::make_unique<NowPlaying>(services);
    }
    // The model gets pointers to players and clock, so both are declared before it and outlive it.
    // The clock is a fake, so the position stays where a test puts it while the view is checked.
    TestSupport::FakeMediaPlayers players;
    FakeClock clock;
    std::unique_ptr<NowPlaying> model;
};

} // namespace

TEST(MusicFormat, TimesAndSubtitles)
{
    // Times round to the nearest second, so 9.5 reads 0:10 and 59.4 reads 0:59. Minutes are not
    // folded into hours, 4500 s being 75:00, and a negative time reads 0:00.
    const struct
    {
        double seconds;
        const char* text;
    } times[] = {{7, "0:07"}, {185, "3:05"}, {4500, "75:00"}, {9.5, "0:10"}, {-3, "0:00"}, {59.4, "0:59"}};
    for (const auto& t : times)
        EXPECT_EQ(NowPlayingView::format(t.seconds), QString::fromLatin1(t.text)) << t.seconds;
    EXPECT_EQ(NowPlayingView::subtitle(QStringLiteral("Band"), QString()), QStringLiteral("Band"));
    EXPECT_EQ(
        NowPlayingView::subtitle(QStringLiteral("Band"), QStringLiteral("Rec")), QStringLiteral("Band \u2014 Rec"));
    // The target is held between 0 and 200 here: 260 becomes 200 and -5 becomes 0. A zero as last
    // argument gives no target at all instead of a division.
    EXPECT_EQ(NowPlayingView::seekTarget(100, 200, 200), 100.0);
    EXPECT_EQ(NowPlayingView::seekTarget(260, 200, 200), 200.0);
    EXPECT_EQ(NowPlayingView::seekTarget(-5, 200, 200), 0.0);
    EXPECT_EQ(NowPlayingView::seekTarget(100, 200, 0), std::nullopt);
}

TEST_F(MusicView, ShowsTheTrackAndControlsIt)
{
    // No title is set, which brings up the placeholder. The time left is 215 - 10 = 205 s and
    // shows as -3:25.
    PlayerState untitled;
    untitled.state = PlayerState::Playback::playing;
    untitled.artist = QStringLiteral("Band");
    untitled.duration = 215;
    untitled.position = 10;
    model->handle(untitled, NowPlaying::Player::spotify);
    NowPlayingView view(*model);
    deskSnapshot(&view, QStringLiteral("music-track"), QSize(580, 150));
    const QStringList texts = visibleTexts(&view);
    for (const char* text : {"Unknown title", "Band", "0:10", "-3:25"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << "\n" << texts.join(u'\n').toStdString();

    auto* play = named<PlainButton>(&view, QStringLiteral("playPause"));
    ASSERT_TRUE(play);
    auto* symbol = play->findChild<SymbolView*>();
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->name(), QStringLiteral("pause.fill"));
    play->click();
    QCoreApplication::processEvents(); // the tab follows on the next turn
    EXPECT_EQ(symbol->name(), QStringLiteral("play.fill")) << "swaps before the player answers";

    auto* bar = view.findChild<QWidget*>(QStringLiteral("bar"));
    ASSERT_TRUE(bar);
    // The click goes to a whole pixel, and the expected value repeats the same integer division.
    // With a bar 401 wide, for example, pixel 200 stands for 215 * 200 / 401 = 107.23 s, not for
    // 107.5 s, and the tolerance of 0.01 would notice.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 2));
    EXPECT_NEAR(model->position(), 215.0 * (bar->width() / 2) / bar->width(), 0.01);
    named<PlainButton>(&view, QStringLiteral("next"))->click();
    named<PlainButton>(&view, QStringLiteral("previous"))->click();
    EXPECT_TRUE(players.calls.contains(QStringLiteral("send 1 1")));
    EXPECT_TRUE(players.calls.contains(QStringLiteral("send 1 2")));
}

TEST_F(MusicView, ProgressAdvancesWhilePlaying)
{
    // Time has to pass for real here, so the test builds its own model on the system clock and
    // borrows just the fake players. Nothing calls the model after the one state, so the row must
    // reach 0:01 by updating itself.
    SystemClock real;
    NowPlaying::Services services;
    services.players = &players;
    services.clock = &real;
    services.loadArtwork = [](const QUrl&, QObject*, std::function<void(const QImage&)>) {};
    NowPlaying live(services);
    PlayerState t;
    t.state = PlayerState::Playback::playing;
    t.name = QStringLiteral("T");
    t.position = 0;
    live.handle(t, NowPlaying::Player::music);
    NowPlayingView view(live);
    view.resize(580, 150);
    view.show();
    auto* row = view.findChild<ProgressRow*>();
    ASSERT_TRUE(row);
    EXPECT_EQ(TestSupport::visibleTexts(row).last(), QStringLiteral("--:--")) << "no duration";
    ASSERT_TRUE(waitUntil([&] { return row->elapsed()->text() == QStringLiteral("0:01"); }));
}

TEST_F(MusicView, NothingPlayingOffersTheInstalledPlayers)
{
    players.installed = {NowPlaying::Player::music};
    NowPlayingView view(*model);
    deskSnapshot(&view, QStringLiteral("music-empty"), QSize(580, 150));
    const QStringList texts = visibleTexts(&view);
    EXPECT_TRUE(texts.contains(QStringLiteral("Nothing playing")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Open Music")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Open Spotify")));
    named<PlainButton>(&view, QStringLiteral("Open Music"))->click();
    EXPECT_TRUE(players.calls.contains(QStringLiteral("open 0")));
}

TEST(ShelfTabView, EmptyTargetedAndFull)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    Shelf shelf(defaults);
    TestSupport::FakeWorkspace workspace;
    // One view goes through all its states, so the test also shows that it follows the shelf:
    // files are added and cleared on the model or by clicks, and the view is never rebuilt.
    ShelfView view(shelf, workspace, false);
    deskSnapshot(&view, QStringLiteral("shelf-empty"), QSize(580, 150));
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("Drag files onto the notch to park them")));
    EXPECT_EQ(ShelfView::frameOpacity(false, true), 0.25);
    view.setTargeted(true);
    deskSnapshot(&view, QStringLiteral("shelf-targeted"), QSize(580, 150));
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("Drop to keep it here")));
    view.setTargeted(false);

    QList<QUrl> files;
    for (const char* name : {"report.pdf", "a very long file name that needs two lines or more.txt", "photo.png"}) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        TestSupport::writeFile(path, "x");
        files << QUrl::fromLocalFile(path);
    }
    shelf.add(files);
    deskSnapshot(&view, QStringLiteral("shelf-items"), QSize(580, 150));
    EXPECT_EQ(ShelfView::frameOpacity(false, false), 0.0);
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("report.pdf")));
    const auto menu = view.menu(shelf.items().first());
    QStringList titles;
    for (const auto& item : menu)
        titles << item.title;
    // The entry with an empty title sits between the desktop actions and the removal and counts in
    // the list. Below, index 0 opens, index 1 shows the file's folder and the last entry removes.
    EXPECT_EQ(titles,
        (QStringList {QStringLiteral("Open"), QStringLiteral("Show in file manager"), QString(),
            QStringLiteral("Remove from Shelf")}));
    // Opening and showing go to the desktop; so does a double click on a file.
    const QString first = shelf.items().first().url.toLocalFile();
    // Which file comes first is left to the shelf, so its path was read from there; the double
    // click, by contrast, goes to report.pdf by name.
    menu[0].handler();
    menu[1].handler();
    QTest::mouseDClick(named<QWidget>(&view, QStringLiteral("item:report.pdf")), Qt::LeftButton);
    EXPECT_EQ(workspace.actions(),
        (QStringList {QStringLiteral("file ") + first, QStringLiteral("reveal ") + QFileInfo(first).absolutePath(),
            QStringLiteral("file ") + dir.filePath(QStringLiteral("report.pdf"))}));
    menu.last().handler();
    EXPECT_EQ(shelf.items().size(), 2);
    named<PlainButton>(&view, QStringLiteral("Clear shelf"))->click();
    EXPECT_TRUE(shelf.items().isEmpty());
    QCoreApplication::processEvents(); // the tab follows on the next turn
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("Drag files onto the notch to park them")));
}
