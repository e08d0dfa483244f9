// Software updates against a feed served on loopback: the feed's reading,
// scheduled and user checks, and the capsule and settings button they drive.
#include "app/Updater.h"
#include "app/PopoverView.h"
#include "app/UpdateFeed.h"
#include "notch/UpdateButton.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Notifier.h"

#include "LoopbackHttpServer.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeNotifier.h"
#include "fakes/FakeWorkspace.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

using TestSupport::LoopbackHttpServer;
using TestSupport::waitUntil;
using Release = UpdateFeed::Release;

namespace {

const QString kUpdaterFeedPath = QStringLiteral("/appcast.xml");

// A feed in the common appcast form: one item per (version, page).
QByteArray appcastOf(const QList<std::pair<const char*, const char*>>& items)
{
    QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:a="http://example.com/xml-namespaces/appcast">
<channel><title>Quorbel</title><link>https://quorbel.example/</link>)";
    for (const auto& [version, page] : items) {
        xml += "<item><title>Quorbel ";
        xml += version;
        xml += "</title><link>";
        xml += page;
        xml += "</link><a:shortVersionString>";
        xml += version;
        xml += "</a:shortVersionString><enclosure url=\"https://quorbel.example/dl\" length=\"1\" "
               "type=\"application/octet-stream\"/></item>";
    }
    return xml + "</channel></rss>";
}

QStringList updaterWarnings;
void captureUpdaterWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        updaterWarnings << message;
}

class UpdaterTest : public ::testing::Test
{
protected:
    UpdaterTest()
    {
        updaterWarnings.clear();
        m_oldHandler = qInstallMessageHandler(&captureUpdaterWarning);
    }
    ~UpdaterTest() override
    {
        updater.reset();
        qInstallMessageHandler(m_oldHandler);
    }

    Updater::Config config(const QString& path = kUpdaterFeedPath)
    {
        Updater::Config c;
        c.feedAddress = server.url(path).toString();
        c.currentVersion = QStringLiteral("1.4.2");
        c.allowLoopbackHttp = true;
        return c;
    }
    Updater& make(Updater::Config c)
    {
        updater = std::make_unique<Updater>(c, notifier, workspace);
        return *updater;
    }
    // Waits for the check that construction scheduled to finish.
    Updater& started(Updater::Config c)
    {
        make(c);
        EXPECT_TRUE(waitUntil([&] { return server.requests(kUpdaterFeedPath) >= 1 && updater->canCheck(); }));
        return *updater;
    }

    LoopbackHttpServer server;
    FakeNotifier notifier;
    TestSupport::FakeWorkspace workspace;
    std::unique_ptr<Updater> updater;

private:
    QtMessageHandler m_oldHandler = nullptr;
};

} // namespace

TEST(UpdateFeed, VersionsCompareNumerically)
{
    const struct
    {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.10.0", "1.9.9", 1},
        {"1.2", "1.2.0", 0},
        {"v2.0", "2.0.0", 0},
        {"1.2.3", "1.2.4", -1},
        {"10", "9.99", 1},
        {"1.2.3-beta", "1.0", -1}, // does not parse: below every version
        {"", "0.0.1", -1},
        {"1..2", "1.2", -1},
        {"abc", "def", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateFeed::compare(QLatin1String(c.a), QLatin1String(c.b)), c.order) << c.a << " " << c.b;
}

TEST(UpdateFeed, ReadsReleasesFromTheAppcastForm)
{
    const QUrl page(QStringLiteral("https://quorbel.example/releases/1.5.0"));
    const auto releases = UpdateFeed::parse(appcastOf({{"1.3.0", "https://quorbel.example/releases/1.3.0"},
        {"1.5.0", "https://quorbel.example/releases/1.5.0"}, {"1.5.0-rc1", "https://quorbel.example/rc"}}));
    ASSERT_TRUE(releases);
    EXPECT_EQ(*releases,
        (QList<Release> {{QStringLiteral("1.3.0"), QUrl(QStringLiteral("https://quorbel.example/releases/1.3.0"))},
            {QStringLiteral("1.5.0"), page}}));
    EXPECT_EQ(UpdateFeed::newest(*releases, QStringLiteral("1.4.2")), (Release {QStringLiteral("1.5.0"), page}));
    EXPECT_EQ(UpdateFeed::newest(*releases, QStringLiteral("1.5.0")), std::nullopt);

    // The version on the enclosure, the release notes as the page, the channel's link last.
    const auto other = UpdateFeed::parse(R"(<rss><channel><link>https://quorbel.example/</link>
        <item><enclosure url="https://x/dl" a:version="2.0" xmlns:a="urn:x"/>
            <a:releaseNotesLink xmlns:a="urn:x">https://quorbel.example/notes/2.0</a:releaseNotesLink></item>
        <item><a:version xmlns:a="urn:x">2.1</a:version></item>
        <item><a:version xmlns:a="urn:x">2.2</a:version><link>javascript:alert(1)</link></item>
        <item><title>no version</title><link>https://quorbel.example/x</link></item>
    </channel></rss>)");
    ASSERT_TRUE(other);
    EXPECT_EQ(*other,
        (QList<Release> {{QStringLiteral("2.0"), QUrl(QStringLiteral("https://quorbel.example/notes/2.0"))},
            {QStringLiteral("2.1"), QUrl(QStringLiteral("https://quorbel.example/"))},
            {QStringLiteral("2.2"), QUrl(QStringLiteral("https://quorbel.example/"))}}));

    // No releases at all is a feed; anything that is no RSS channel is not.
    EXPECT_EQ(UpdateFeed::parse("<rss><channel></channel></rss>"), QList<Release> {});
    for (const QByteArray& bad : {QByteArray(), QByteArray("not xml"), QByteArray("<rss><channel><item>"),
             QByteArray("<html><body/></html>"), QByteArray("<rss version=\"2.0\"/>"), QByteArray("{\"version\": 2}")})
        EXPECT_FALSE(UpdateFeed::parse(bad).has_value()) << bad.constData();
}

TEST(UpdaterFeedAddress, HttpsOnlyWithALoopbackOverrideForTests)
{
    const struct
    {
        const char* url;
        bool allowLoopbackHttp;
        bool allowed;
    } cases[] = {
        {"https://quorbel.example/appcast.xml", false, true},
        {"http://quorbel.example/appcast.xml", false, false},
        {"http://quorbel.example/appcast.xml", true, false},
        {"http://127.0.0.1:8080/appcast.xml", false, false},
        {"http://127.0.0.1:8080/appcast.xml", true, true},
        {"http://[::1]:8080/appcast.xml", true, true},
        {"http://localhost:8080/appcast.xml", true, true},
        {"https://user:secret@quorbel.example/appcast.xml", false, false},
        {"ftp://quorbel.example/appcast.xml", true, false},
        {"file:///tmp/appcast.xml", true, false},
        {"appcast.xml", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Updater::isAllowedFeed(QUrl(QLatin1String(c.url)), c.allowLoopbackHttp), c.allowed) << c.url;
}

TEST_F(UpdaterTest, NoFeedMeansNoUpdates)
{
    Updater::Config c = config();
    c.feedAddress.clear();
    Updater& u = make(c);
    TestSupport::drainEvents();
    EXPECT_FALSE(u.isEnabled());
    EXPECT_FALSE(u.canCheck());
    u.checkNow();
    TestSupport::drainEvents();
    EXPECT_EQ(server.requests(kUpdaterFeedPath), 0);
    EXPECT_FALSE(u.available());
    EXPECT_TRUE(workspace.actions().isEmpty());
    EXPECT_TRUE(notifier.delivered.isEmpty());

    // A plain http feed elsewhere is no feed either.
    c.feedAddress = QStringLiteral("http://quorbel.example/appcast.xml");
    EXPECT_FALSE(make(c).isEnabled());
}

TEST_F(UpdaterTest, AnOlderOrEqualReleaseAnnouncesNothing)
{
    server.answer(kUpdaterFeedPath,
        appcastOf({{"1.3.0", "https://quorbel.example/1.3.0"}, {"1.4.2", "https://quorbel.example/1.4.2"}}));
    Updater& u = started(config());
    EXPECT_TRUE(u.isEnabled());
    EXPECT_FALSE(u.available());
    EXPECT_TRUE(notifier.delivered.isEmpty());
    EXPECT_TRUE(workspace.actions().isEmpty());
}

TEST_F(UpdaterTest, ANewerReleaseIsAnnouncedGently)
{
    server.answer(kUpdaterFeedPath,
        appcastOf({{"1.5.0", "https://quorbel.example/1.5.0"}, {"1.4.9", "https://quorbel.example/1.4.9"}}));
    Updater& u = make(config());
    QSignalSpy changes(&u, &Updater::availableChanged);
    EXPECT_FALSE(u.canCheck());
    ASSERT_TRUE(waitUntil([&] { return u.available().has_value(); }));
    EXPECT_EQ(*u.available(), QStringLiteral("1.5.0"));
    EXPECT_TRUE(u.canCheck());
    // Nothing opens on the application's own account.
    EXPECT_TRUE(workspace.actions().isEmpty());
    EXPECT_TRUE(notifier.delivered.isEmpty());
    EXPECT_GE(changes.count(), 1);
}

TEST_F(UpdaterTest, AMalformedFeedChangesNothingAndLogsOneLine)
{
    server.answer(kUpdaterFeedPath, appcastOf({{"1.5.0", "https://quorbel.example/1.5.0"}}));
    Updater::Config c = config();
    c.checkIntervalMs = 50;
    Updater& u = started(c);
    ASSERT_TRUE(waitUntil([&] { return u.available().has_value(); }));

    updaterWarnings.clear();
    server.answer(kUpdaterFeedPath, "<rss><channel><item>");
    const int before = server.requests(kUpdaterFeedPath);
    // The daily check comes round again (here every 50 ms).
    ASSERT_TRUE(waitUntil([&] { return server.requests(kUpdaterFeedPath) >= before + 1 && u.canCheck(); }));
    EXPECT_EQ(u.available(), QStringLiteral("1.5.0"));
    ASSERT_FALSE(updaterWarnings.isEmpty());
    EXPECT_TRUE(updaterWarnings.first().contains(QStringLiteral("update check failed")))
        << updaterWarnings.first().toStdString();
    EXPECT_EQ(updaterWarnings.first().count(QLatin1Char('\n')), 0);
    EXPECT_TRUE(notifier.delivered.isEmpty());
}

TEST_F(UpdaterTest, CheckNowOpensTheNewerReleasesPage)
{
    server.answer(kUpdaterFeedPath, appcastOf({{"1.5.0", "https://quorbel.example/releases/1.5.0"}}));
    Updater& u = started(config());
    ASSERT_EQ(u.available(), QStringLiteral("1.5.0"));

    u.checkNow();
    EXPECT_FALSE(u.canCheck()); // while it checks
    ASSERT_TRUE(waitUntil([&] { return !workspace.actions().isEmpty(); }));
    EXPECT_EQ(server.requests(kUpdaterFeedPath), 2);
    EXPECT_EQ(workspace.actions(), QStringList {QStringLiteral("url https://quorbel.example/releases/1.5.0")});
    // The user has seen it: the capsule and the button go.
    EXPECT_FALSE(u.available());
    EXPECT_TRUE(u.canCheck());
    EXPECT_TRUE(notifier.delivered.isEmpty());
}

TEST_F(UpdaterTest, CheckNowTellsTheUserWhenUpToDateOrWhenItFailed)
{
    server.answer(kUpdaterFeedPath, appcastOf({{"1.4.2", "https://quorbel.example/1.4.2"}}));
    Updater& u = started(config());
    u.checkNow();
    ASSERT_TRUE(waitUntil([&] { return notifier.delivered.size() == 1; }));
    EXPECT_EQ(notifier.delivered.at(0).title, QStringLiteral("Quorbel is up to date"));
    EXPECT_EQ(notifier.delivered.at(0).body, QStringLiteral("Version 1.4.2 is the newest."));

    const struct
    {
        const char* name;
        LoopbackHttpServer::Answer answer;
        const char* reason;
    } failures[] = {
        {"server error", {500, "oops"}, "status 500"},
        {"not a feed", {200, "<html/>"}, "not a release feed"},
        {"too large", {200, QByteArray(2 * 1024 * 1024, 'x')}, "larger than"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        notifier.delivered.clear();
        server.answer(kUpdaterFeedPath, f.answer);
        u.checkNow();
        ASSERT_TRUE(waitUntil([&] { return notifier.delivered.size() == 1; }));
        EXPECT_EQ(notifier.delivered.at(0).title, QStringLiteral("Couldn't check for updates"));
        EXPECT_TRUE(notifier.delivered.at(0).body.contains(QLatin1String(f.reason)))
            << notifier.delivered.at(0).body.toStdString();
        EXPECT_TRUE(workspace.actions().isEmpty());
    }
}

TEST_F(UpdaterTest, ACapsuleClickDuringAScheduledCheckWaitsForIt)
{
    server.answer(kUpdaterFeedPath, appcastOf({{"1.5.0", "https://quorbel.example/releases/1.5.0"}}));
    Updater& u = make(config());
    TestSupport::drainEvents(); // the scheduled check starts
    u.checkNow();
    ASSERT_TRUE(waitUntil([&] { return !workspace.actions().isEmpty(); }));
    EXPECT_EQ(server.requests(kUpdaterFeedPath), 1);
    EXPECT_FALSE(u.available());
}

TEST_F(UpdaterTest, CapsuleAndSettingsButtonAppearAndGo)
{
    server.answer(kUpdaterFeedPath, appcastOf({{"1.4.0", "https://quorbel.example/1.4.0"}}));
    Updater::Config c = config();
    c.checkIntervalMs = 300;
    Updater& u = started(c);

    QWidget row;
    auto* capsule = new UpdateButton(&u, &row);
    row.show();
    const auto footer = [&] { return PopoverView::updateButtonFor(u.available(), u.isEnabled(), u.canCheck()); };
    EXPECT_FALSE(capsule->isVisible());
    EXPECT_EQ(footer(), (PopoverView::UpdateButton {true, QStringLiteral("Check for Updates…"), true}));

    // A release appears in the feed; a scheduled check finds it.
    server.answer(kUpdaterFeedPath, appcastOf({{"1.5.0", "https://quorbel.example/releases/1.5.0"}}));
    ASSERT_TRUE(waitUntil([&] { return capsule->isVisible(); }));
    EXPECT_EQ(capsule->version(), QStringLiteral("1.5.0"));
    EXPECT_EQ(footer().title, QStringLiteral("Update to 1.5.0…"));
    TestSupport::saveSnapshot(&row, QStringLiteral("update-capsule"));

    // A click: the page opens and both go until the next scheduled check.
    capsule->click();
    ASSERT_TRUE(waitUntil([&] { return !workspace.actions().isEmpty(); }));
    EXPECT_FALSE(capsule->isVisible());
    EXPECT_EQ(footer().title, QStringLiteral("Check for Updates…"));
    EXPECT_EQ(workspace.actions(), QStringList {QStringLiteral("url https://quorbel.example/releases/1.5.0")});
}

TEST_F(UpdaterTest, AResultThatArrivesAfterTheUpdaterIsGoneIsDropped)
{
    server.answer(kUpdaterFeedPath, appcastOf({{"1.5.0", "https://quorbel.example/1.5.0"}}));
    make(config());
    TestSupport::drainEvents(); // the scheduled check is on its way
    updater.reset();
    ASSERT_TRUE(waitUntil([&] { return server.requests(kUpdaterFeedPath) == 1; }));
    // The worker's answer comes back to nobody.
    QThreadPool::globalInstance()->waitForDone(100);
    Dispatch::utility().waitForDone(10000);
    TestSupport::drainEvents();
    EXPECT_TRUE(workspace.actions().isEmpty());
    EXPECT_TRUE(notifier.delivered.isEmpty());
}
