#include "platform/linux/XdgLoginItem.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(LoginItem, ParsesWhetherAnEntryIsEnabled)
{
    const struct
    {
        const char* text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=quorbel\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"# comment\n\n[Desktop Entry]\nName=Quorbel\n", true},
        // Keys of another group do not count.
        {"[Desktop Entry]\nName=Q\n[Desktop Action x]\nHidden=true\n", true},
        {"[Other]\nExec=quorbel\n", false},
        {"", false},
        {"\x00\xff garbage", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgLoginItem::parseEnabled(QByteArray(c.text)), c.enabled) << c.text;
}

TEST(LoginItem, RegisterWritesAnEntryThatStartsTheExecutable)
{
    QTemporaryDir dir;
    const QString entry = dir.filePath(QStringLiteral("config/autostart/quorbel.desktop"));
    XdgLoginItem item(entry, QStringLiteral("/opt/Quorbel 1/bin/quorbel"));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
    const QByteArray text = TestSupport::readFile(entry);
    EXPECT_TRUE(text.contains("Exec=\"/opt/Quorbel 1/bin/quorbel\"\n")) << text.toStdString();

    // A switched-off entry is not enabled; registering again switches it on.
    TestSupport::writeFile(entry, "[Desktop Entry]\nExec=x\nHidden=true\n");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());

    EXPECT_FALSE(item.unregisterItem());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(item.isEnabled());
    // Unregistering what is not there is no error.
    EXPECT_FALSE(item.unregisterItem());
}

TEST(LoginItem, ExecLineQuotesSpecialCharacters)
{
    const struct
    {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/quorbel", "Exec=\"/usr/bin/quorbel\""},
        {"/tmp/a\"b", "Exec=\"/tmp/a\\\\\"b\""},
        {"/tmp/$HOME/`x`", "Exec=\"/tmp/\\\\$HOME/\\\\`x\\\\`\""},
        {"/tmp/back\\slash", "Exec=\"/tmp/back\\\\\\\\slash\""},
        {"/tmp/100%", "Exec=\"/tmp/100%%\""},
    };
    for (const auto& c : cases) {
        const auto text = XdgLoginItem::entryText(QString::fromUtf8(c.path));
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->contains(QByteArray(QByteArray(c.exec) + '\n'))) << c.path << "\n" << text->toStdString();
    }
    // A line break would end the Exec line and start another key.
    EXPECT_FALSE(XdgLoginItem::entryText(QStringLiteral("/tmp/x\nHidden=true")));
    EXPECT_FALSE(XdgLoginItem::entryText(QString()));
}

TEST(LoginItem, FailuresAreReportedAndChangeNothing)
{
    QTemporaryDir dir;
    // The autostart "folder" is a file: nothing can be written inside it.
    TestSupport::writeFile(dir.filePath(QStringLiteral("autostart")), "not a folder");
    XdgLoginItem blocked(dir.filePath(QStringLiteral("autostart/quorbel.desktop")), QStringLiteral("/usr/bin/quorbel"));
    const auto error = blocked.registerItem();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.isEmpty());
    EXPECT_FALSE(blocked.isEnabled());

    XdgLoginItem bad(dir.filePath(QStringLiteral("ok/quorbel.desktop")), QStringLiteral("/tmp/x\ny"));
    ASSERT_TRUE(bad.registerItem());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ok/quorbel.desktop"))));
}

TEST(LoginItem, StandardEntryLivesInTheConfigAutostartFolder)
{
    EXPECT_TRUE(XdgLoginItem::defaultEntryPath().endsWith(QStringLiteral("/autostart/quorbel.desktop")));
}

TEST(LoginItem, ARunFromTheBuildFolderStartsTheInstalledProgram)
{
    QTemporaryDir dir;
    const QString build = dir.filePath(QStringLiteral("checkout/build-release"));
    const QString running = build + QStringLiteral("/src/quorbel");
    // Installed under a prefix the build never heard of: found through its desktop entry.
    const QString installed = dir.filePath(QStringLiteral("some prefix/bin/quorbel"));
    const QStringList applications {dir.filePath(QStringLiteral("home/applications")),
        dir.filePath(QStringLiteral("some prefix/share/applications"))};
    const QString desktopEntry = applications.last() + QStringLiteral("/app.sarnwick.Quorbel.desktop");
    TestSupport::writeFile(running, "#!/bin/sh\n", true);
    // The build folder reached through a link counts as the build folder.
    const QString linked = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(build, linked));
    const QString entry = dir.filePath(QStringLiteral("autostart/quorbel.desktop"));

    // Not installed yet: nothing is written, and the user is told why.
    XdgLoginItem fromBuild(entry, linked + QStringLiteral("/src/quorbel"), applications, build);
    EXPECT_TRUE(fromBuild.runsFromBuildFolder());
    EXPECT_EQ(fromBuild.target(), std::nullopt);
    const auto refused = fromBuild.registerItem();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->message.contains(QStringLiteral("app.sarnwick.Quorbel.desktop")))
        << refused->message.toStdString();
    EXPECT_TRUE(refused->message.contains(applications.last())) << refused->message.toStdString();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(fromBuild.notice().contains(QStringLiteral("make install"))) << fromBuild.notice().toStdString();

    // Entries that start nothing usable are passed over: a program that is not
    // there, one in the build folder, a relative name, no Exec line at all.
    TestSupport::writeFile(applications.first() + QStringLiteral("/app.sarnwick.Quorbel.desktop"),
        "[Desktop Entry]\nExec=" + dir.filePath(QStringLiteral("gone/quorbel")).toUtf8() + "\n");
    for (const QByteArray& text :
        {QByteArray(QByteArray("[Desktop Entry]\nExec=") + linked.toUtf8() + "/src/quorbel\n"),
            QByteArray("[Desktop Entry]\nExec=quorbel\n"), QByteArray("[Desktop Entry]\nName=Quorbel\n")}) {
        TestSupport::writeFile(desktopEntry, text);
        EXPECT_EQ(fromBuild.target(), std::nullopt) << text.toStdString();
    }

    // Installed: the entry starts the installed program, which `make clean` leaves alone.
    TestSupport::writeFile(installed, "#!/bin/sh\n", true);
    TestSupport::writeFile(desktopEntry,
        "[Desktop Entry]\nType=Application\nExec=\"" + installed.toUtf8() + "\" %U\nIcon=app.sarnwick.Quorbel\n");
    EXPECT_EQ(fromBuild.target(), std::optional<QString>(installed));
    EXPECT_FALSE(fromBuild.registerItem());
    EXPECT_TRUE(XdgLoginItem::parseEnabled(TestSupport::readFile(entry)));
    EXPECT_EQ(XdgLoginItem::execProgram(TestSupport::readFile(entry)), std::optional<QString>(installed));
    EXPECT_EQ(fromBuild.notice(),
        QStringLiteral("This Quorbel runs from its build folder: at login the installed one starts (") + installed
            + QStringLiteral(")."));

    // The installed program itself, or a copy elsewhere, starts itself and says nothing.
    for (const QString& program : {installed, dir.filePath(QStringLiteral("opt/quorbel"))}) {
        XdgLoginItem item(entry, program, applications, build);
        EXPECT_FALSE(item.runsFromBuildFolder()) << program.toStdString();
        EXPECT_EQ(item.target(), std::optional<QString>(program));
        EXPECT_TRUE(item.notice().isEmpty());
    }
    // A build folder whose name only begins like this one's is another folder.
    XdgLoginItem beside(entry, build + QStringLiteral("-old/src/quorbel"), applications, build);
    EXPECT_FALSE(beside.runsFromBuildFolder());
}

TEST(LoginItem, ReadsTheProgramOfAnExecLine)
{
    const struct
    {
        const char* entry;
        std::optional<QString> program;
    } cases[] = {
        {"[Desktop Entry]\nExec=/usr/local/bin/quorbel\n", QStringLiteral("/usr/local/bin/quorbel")},
        {"[Desktop Entry]\nExec=/usr/bin/quorbel --flag %U\n", QStringLiteral("/usr/bin/quorbel")},
        {"[Desktop Entry]\nExec = /usr/bin/quorbel\n", QStringLiteral("/usr/bin/quorbel")},
        {"[Desktop Entry]\nExec=\"/opt/Quorbel 1/bin/quorbel\" %f\n", QStringLiteral("/opt/Quorbel 1/bin/quorbel")},
        {"[Desktop Entry]\nExec=/opt/Quorbel\\s1/quorbel\n", QStringLiteral("/opt/Quorbel")},
        {"[Desktop Entry]\nExec=\"/tmp/a\\\\\"b\"\n", QStringLiteral("/tmp/a\"b")},
        {"[Desktop Entry]\nExec=\"/tmp/back\\\\\\\\slash\"\n", QStringLiteral("/tmp/back\\slash")},
        {"[Desktop Entry]\nExec=\"/tmp/unterminated\n", QStringLiteral("/tmp/unterminated")},
        // Only the [Desktop Entry] group's own key, the first one.
        {"[Desktop Action new]\nExec=/other\n[Desktop Entry]\nExec=/first\nExec=/second\n", QStringLiteral("/first")},
        {"[Desktop Entry]\nTryExec=/usr/bin/quorbel\n", std::nullopt},
        {"[Desktop Entry]\nExec=\n", std::nullopt},
        {"[Desktop Entry]\nExec=\"\"\n", std::nullopt},
        {"Exec=/no/group\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgLoginItem::execProgram(QByteArray(c.entry)), c.program) << c.entry;
    // What the entry for a login writes, it reads back.
    for (const char* path :
        {"/usr/bin/quorbel", "/tmp/a\"b", "/tmp/$HOME/`x`", "/tmp/back\\slash", "/opt/Q 1/q", "/tmp/100%"}) {
        const auto text = XdgLoginItem::entryText(QString::fromUtf8(path));
        ASSERT_TRUE(text);
        EXPECT_EQ(XdgLoginItem::execProgram(*text), std::optional<QString>(QString::fromUtf8(path))) << path;
    }
}
