// The shell's user-visible roads through the application's real object graph:
// software updates from a feed on loopback (the tab-bar capsule and the
// settings button), the wallpaper restore at start-up and on a screen change,
// the global shortcut, and the alert glow under the desktop's reduce-motion setting.
#include "app/AppModel.h"
#include "app/OpenShortcut.h"
#include "app/PopoverView.h"
#include "app/SettingsRows.h"
#include "app/ShortcutRecorder.h"
#include "app/Updater.h"
#include "app/WallpaperRestore.h"
#include "desk/Screenshots.h"
#include "github/GitHubActions.h"
#include "notch/AlertGlow.h"
#include "notch/ExpandedContent.h"
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "notch/NotchView.h"
#include "notch/UpdateButton.h"
#include "platform/UserDefaults.h"
#include "platform/linux/GSettings.h"
#include "settings/Settings.h"

#include "AppHarness.h"
#include "LoopbackHttpServer.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeGlobalHotKey.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

const QString kRoadBackgroundSchema = QStringLiteral("org.gnome.desktop.background");

class ShellRoads : public ::testing::Test
{
protected:
    void SetUp() override { harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2); }
    void TearDown() override
    {
        harness.app.reset();
        QDir(WallpaperRestore::defaultDirectory()).removeRecursively();
    }

    AppAssembly& app() const { return *harness.app; }
    NotchView* notchView() const
    {
        NotchPanel* panel = app().notch().panel();
        return panel ? qobject_cast<NotchView*>(panel->content()) : nullptr;
    }
    UpdateButton* capsule() const
    {
        NotchView* v = notchView();
        return v && v->expandedContent() ? v->expandedContent()->updateButton() : nullptr;
    }

    TestSupport::AppHarness harness;
    FakeGlobalHotKey* hotKeys = &harness.hotKeys;
};

} // namespace

TEST_F(ShellRoads, TheUpdateCapsuleAndTheSettingsButtonAppearAndGo)
{
    TestSupport::LoopbackHttpServer feed;
    ASSERT_TRUE(feed.isListening());
    feed.answer(QStringLiteral("/appcast.xml"),
        R"(<rss version="2.0"><channel><item><title>Quorbel 1.5.0</title>
           <link>https://quorbel.example/releases/1.5.0</link>
           <a:shortVersionString xmlns:a="urn:appcast">1.5.0</a:shortVersionString></item></channel></rss>)");
    harness.updates.feedAddress = feed.url(QStringLiteral("/appcast.xml")).toString();
    harness.updates.currentVersion = QStringLiteral("1.4.2");
    harness.updates.allowLoopbackHttp = true;
    harness.start();

    // The check at start finds the newer release.
    ASSERT_TRUE(waitUntil([&] { return app().updater().available().has_value(); }));
    PopoverView settings(app().settingsParts());
    EXPECT_TRUE(settings.updateButton()->isVisibleTo(&settings));
    EXPECT_EQ(settings.updateButton()->text(), QStringLiteral("Update to 1.5.0…"));

    // Opened by the shortcut, the notch's tab bar carries the capsule.
    hotKeys->press();
    ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded() && capsule() && capsule()->isVisible(); }));
    EXPECT_EQ(capsule()->version(), QStringLiteral("1.5.0"));
    EXPECT_EQ(capsule()->toolTip(), QStringLiteral("Quorbel 1.5.0 is available. Click to see what's new and get it."));
    TestSupport::saveSnapshot(notchView(), QStringLiteral("road-update-capsule"));

    // A click opens the release's page; the capsule and the button go.
    capsule()->click();
    ASSERT_TRUE(waitUntil([&] { return !harness.workspace.actions().isEmpty(); }));
    EXPECT_EQ(harness.workspace.actions(), QStringList {QStringLiteral("url https://quorbel.example/releases/1.5.0")});
    EXPECT_FALSE(capsule()->isVisible());
    EXPECT_EQ(settings.updateButton()->text(), QStringLiteral("Check for Updates…"));
    EXPECT_TRUE(settings.updateButton()->isEnabled());
}

TEST_F(ShellRoads, WithoutAFeedThereIsNoUpdateAnywhere)
{
    harness.start();
    EXPECT_FALSE(app().updater().isEnabled());
    PopoverView settings(app().settingsParts());
    EXPECT_FALSE(settings.updateButton()->isVisibleTo(&settings));
    hotKeys->press();
    ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded() && capsule(); }));
    EXPECT_FALSE(capsule()->isVisible());
}

TEST_F(ShellRoads, TheDesktopPictureIsSetBackAtStartUpAndOnAScreenChange)
{
    const QString folder = WallpaperRestore::defaultDirectory();
    const QString render = folder + QStringLiteral("/r1.heic");
    const QString own = TestSupport::homeDir() + QStringLiteral("/Pictures/beach.jpg");
    ASSERT_TRUE(TestSupport::writeFile(render, "render"));
    ASSERT_TRUE(TestSupport::writeFile(own, "picture"));
    ASSERT_TRUE(TestSupport::writeFile(folder + QStringLiteral("/index.json"),
        QStringLiteral(R"({"r1.heic": {"path": "%1", "placement": {"mode": "fill", "fillRGBA": [0, 0, 0, 1]}}})")
            .arg(own)
            .toUtf8()));
    const QString renderUri = GSettings::quoted(QString::fromUtf8(QUrl::fromLocalFile(render).toEncoded()));
    const QString ownUri = GSettings::quoted(QString::fromUtf8(QUrl::fromLocalFile(own).toEncoded()));
    harness.gsettings.seed(kRoadBackgroundSchema, QStringLiteral("picture-uri"), renderUri);
    harness.gsettings.seed(kRoadBackgroundSchema, QStringLiteral("picture-uri-dark"), renderUri);
    harness.gsettings.seed(kRoadBackgroundSchema, QStringLiteral("picture-options"), QStringLiteral("'scaled'"));

    harness.start();
    app().wallpaper().waitForIdle();
    EXPECT_EQ(harness.gsettings.value(kRoadBackgroundSchema, QStringLiteral("picture-uri")), ownUri);
    EXPECT_EQ(harness.gsettings.value(kRoadBackgroundSchema, QStringLiteral("picture-uri-dark")), ownUri);
    EXPECT_EQ(
        harness.gsettings.value(kRoadBackgroundSchema, QStringLiteral("picture-options")), QStringLiteral("'zoom'"));
    EXPECT_TRUE(harness.defaults.date(WallpaperRestore::storedSince.key()).has_value());

    // The render comes back (another program set it); a display is plugged in.
    harness.gsettings.seed(kRoadBackgroundSchema, QStringLiteral("picture-uri"), renderUri);
    harness.screens.setScreens(
        {FakeScreens::display(1, 0, 0, 1920, 1080), FakeScreens::display(2, 1920, 0, 1280, 1024)});
    app().wallpaper().waitForIdle();
    EXPECT_EQ(harness.gsettings.value(kRoadBackgroundSchema, QStringLiteral("picture-uri")), ownUri);
}

TEST_F(ShellRoads, TheGlowStaysStillWhileTheDesktopAsksForLessMotion)
{
    GitHubEvent failed;
    failed.kind = GitHubEvent::Kind::checksFailed;
    failed.repo = QStringLiteral("octo/widgets");
    harness.reduceMotion.set(true);
    harness.start();
    app().ci().setUnseenForTesting({failed});
    ASSERT_TRUE(waitUntil([&] { return notchView() && notchView()->alertGlow(); }));
    AlertGlow* glow = notchView()->alertGlow();
    EXPECT_TRUE(glow->isVisible());
    EXPECT_TRUE(glow->reduceMotion());
    EXPECT_FALSE(glow->isPulsing());

    // Motion allowed again: the next alert pulses; asked again mid-pulse, it stops dim.
    harness.reduceMotion.set(false);
    GitHubEvent pushFailed;
    pushFailed.kind = GitHubEvent::Kind::pushFailed;
    app().ci().setUnseenForTesting({pushFailed, failed});
    ASSERT_EQ(glow->alert().id, pushFailed.id);
    EXPECT_TRUE(glow->isPulsing());
    harness.reduceMotion.set(true);
    EXPECT_FALSE(glow->isPulsing());
    EXPECT_FALSE(glow->isBright());
}

// The glow's setting reaches the drawn notch both ways.
TEST_F(ShellRoads, SwitchingTheGlowOffTakesTheShownGlowAwayAndOnBringsItBack)
{
    GitHubEvent failed;
    failed.kind = GitHubEvent::Kind::checksFailed;
    failed.repo = QStringLiteral("octo/widgets");
    harness.start();
    app().ci().setUnseenForTesting({failed});
    ASSERT_TRUE(waitUntil([&] { return notchView() && notchView()->alertGlow(); }));
    AlertGlow* glow = notchView()->alertGlow();
    ASSERT_TRUE(glow->isVisible());

    app().settings().setAlertGlow(false);
    EXPECT_TRUE(waitUntil([&] { return glow->isHidden(); }));
    app().settings().setAlertGlow(true);
    EXPECT_TRUE(waitUntil([&] { return glow->isVisible(); }));
    EXPECT_EQ(notchView()->alertGlow(), glow);
}

TEST_F(ShellRoads, TheChosenScreenshotFolderSurvivesARestart)
{
    const QString shots = TestSupport::homeDir() + QStringLiteral("/Pictures/Shots");
    ASSERT_TRUE(QDir().mkpath(shots));
    harness.start();
    PopoverView::Services services;
    services.chooseFolder = [&](const std::optional<QUrl>&) { return std::optional<QUrl>(QUrl::fromLocalFile(shots)); };
    services.quit = [] {};
    {
        PopoverView settings(app().settingsParts(), services, PopoverView::Build::standard());
        settings.screenshotFolderRow()->menuItems().at(0)->trigger(); // "Choose…"
        EXPECT_EQ(settings.screenshotFolderRow()->menuTitle(), QStringLiteral("Shots"));
    }

    // Quit and start again on the same settings.
    harness.app.reset();
    harness.start();
    {
        PopoverView settings(app().settingsParts(), services, PopoverView::Build::standard());
        ASSERT_TRUE(waitUntil([&] { return settings.screenshotFolderRow()->menuTitle() == QStringLiteral("Shots"); }));
        EXPECT_EQ(app().screenshots().watchedFolder(), QUrl::fromLocalFile(shots));
        // Back to the default, and that lasts too.
        settings.screenshotFolderRow()->menuItems().at(1)->trigger(); // "Default folder"
    }
    harness.app.reset();
    harness.start();
    ASSERT_TRUE(app().screenshots().watchedFolder().has_value());
    EXPECT_NE(app().screenshots().watchedFolder(), QUrl::fromLocalFile(shots));
}

TEST_F(ShellRoads, AShortcutRecordedInTheSettingsIsGrabbedAndOpensTheNotch)
{
    const QKeyCombination ctrlShiftK = Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_K;
    harness.start();
    // At start-up the stored combination, none yet so Super+Alt+N, is grabbed.
    ASSERT_EQ(hotKeys->live.size(), 1);
    EXPECT_EQ(hotKeys->registrations.last(), Qt::MetaModifier | Qt::AltModifier | Qt::Key_N);

    {
        PopoverView settings(app().settingsParts());
        settings.show();
        auto* recorder = settings.shortcutRecorderSlot()->findChild<ShortcutRecorder*>();
        ASSERT_TRUE(recorder);
        QTest::mouseClick(recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording());
        QTest::keyClick(&settings, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Shift+K"));
    }
    // The new combination takes the old one's place with the platform's hot
    // keys and is kept in the application's settings.
    EXPECT_EQ(hotKeys->registrations.last(), ctrlShiftK);
    EXPECT_EQ(hotKeys->live.size(), 1);
    EXPECT_EQ(OpenShortcut::decode(harness.defaults.string(Settings::Keys::openShortcut.key())), ctrlShiftK);

    // Pressing it opens the notch and closes it again.
    EXPECT_FALSE(app().notch().isExpanded());
    hotKeys->press();
    ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded(); }));
    hotKeys->press();
    ASSERT_TRUE(waitUntil([&] { return !app().notch().isExpanded(); }));

    // The grab goes with the application, and the next start grabs the recorded combination.
    harness.app.reset();
    EXPECT_TRUE(hotKeys->live.isEmpty());
    harness.start();
    EXPECT_EQ(hotKeys->registrations.last(), ctrlShiftK);
    EXPECT_EQ(hotKeys->live.size(), 1);
}

// Settings and secrets files it cannot read (damaged, or stored by a version
// that wrote more than is read) are kept aside as they were, the user is told
// once where, and the application starts with its defaults.
TEST(StoredFileRoads, UnreadableStoredFilesAreKeptAsideAndTheUserIsToldWhere)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("defaults.json"));
    const QByteArray damaged = "{\"onboarding.finishedVersion\": {\"$int\": \"2\"}, \"prReviews\": {\"$data\": \"eyJQ";
    ASSERT_TRUE(TestSupport::writeFile(settings, damaged));
    TestSupport::AppHarness harness(settings);
    const QByteArray secrets("\x00\x01 not json", 12);
    ASSERT_TRUE(TestSupport::writeFile(harness.store.filePath(), secrets));
    harness.start();

    QMap<QString, QString> told;
    for (const auto& n : harness.notifier.delivered)
        if (n.identifier.startsWith(QLatin1String("unreadable-")))
            told.insert(n.title, n.body);
    ASSERT_EQ(told.keys(),
        (QStringList {QStringLiteral("Quorbel couldn't read its secrets"),
            QStringLiteral("Quorbel couldn't read its settings")}));
    const auto keptAt = [](const QString& body) {
        const qsizetype from = body.indexOf(QLatin1String(" as ")) + 4;
        return body.mid(from, body.indexOf(QLatin1String(". "), from) - from);
    };
    const QString keptSettings = keptAt(told.value(QStringLiteral("Quorbel couldn't read its settings")));
    const QString keptSecrets = keptAt(told.value(QStringLiteral("Quorbel couldn't read its secrets")));
    EXPECT_TRUE(keptSettings.startsWith(settings + QStringLiteral(".unreadable-"))) << keptSettings.toStdString();
    EXPECT_EQ(TestSupport::readFile(keptSettings), damaged);
    EXPECT_EQ(TestSupport::readFile(keptSecrets), secrets);
    // The first-run window is due again; what the application stores now goes into a new file.
    EXPECT_TRUE(harness.app->onboarding().view());
    harness.defaults.set(QStringLiteral("quorbel.test"), true);
    EXPECT_EQ(TestSupport::readFile(keptSettings), damaged);
    EXPECT_TRUE(UserDefaults(settings).boolean(QStringLiteral("quorbel.test")));
    // Told once: the next run reads the new file and has nothing to tell.
    harness.app.reset();
    TestSupport::AppHarness next(settings);
    next.start();
    EXPECT_TRUE(next.defaults.boolean(QStringLiteral("quorbel.test")));
    for (const auto& n : next.notifier.delivered)
        EXPECT_FALSE(n.identifier.startsWith(QLatin1String("unreadable-"))) << n.title.toStdString();
}
