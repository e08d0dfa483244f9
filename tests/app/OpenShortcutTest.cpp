// The open shortcut: its stored combination, its registration with the hot-key
// service, the recorder button, and the X11 service on a real X server.
#include "app/OpenShortcut.h"

#include "app/ShortcutRecorder.h"
#include "platform/GlobalHotKey.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/linux/X11GlobalHotKey.h"
#include "settings/Settings.h"
#include "ui/Fonts.h"

#include "TestSupport.h"
#include "fakes/FakeGlobalHotKey.h"

#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using TestSupport::drainEvents;
using Keys = OpenShortcut::Keys;

namespace {

const Keys kCtrlShiftK {40, GlobalHotKey::kCommand | GlobalHotKey::kShift, QStringLiteral("K")};

class OpenShortcutTest : public ::testing::Test
{
protected:
    OpenShortcutTest()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
    {
        TestSupport::systemLines().clear();
        Log::setSystemSinkForTesting(&TestSupport::captureSystemLine);
    }
    ~OpenShortcutTest() override { Log::setSystemSinkForTesting(nullptr); }

    // A fresh shortcut on the same defaults: what the next start of the application reads.
    OpenShortcut& restart()
    {
        shortcut = std::make_unique<OpenShortcut>(settings, hotKeys);
        return *shortcut;
    }

    QTemporaryDir dir;
    UserDefaults defaults;
    Settings settings {defaults};
    FakeGlobalHotKey hotKeys;
    std::unique_ptr<OpenShortcut> shortcut;
};

} // namespace

TEST_F(OpenShortcutTest, NothingStoredMeansSuperAltNAndWritesNothing)
{
    OpenShortcut& s = restart();
    ASSERT_TRUE(s.keys().has_value());
    EXPECT_EQ(*s.keys(), (Keys {45, 0x1800, QStringLiteral("N")}));
    EXPECT_EQ(s.keys()->title(), QStringLiteral("Alt+Super+N"));
    EXPECT_FALSE(defaults.hasStoredValue(Settings::Keys::openShortcut.key()));
}

TEST_F(OpenShortcutTest, StoredCombinationSurvivesARestartAsJson)
{
    restart().set(kCtrlShiftK);
    const QJsonObject stored = QJsonDocument::fromJson(defaults.data(Settings::Keys::openShortcut.key())).object();
    EXPECT_EQ(stored,
        (QJsonObject {{QStringLiteral("keyCode"), 40}, {QStringLiteral("modifiers"), 0x300},
            {QStringLiteral("key"), QStringLiteral("K")}}));

    OpenShortcut& again = restart();
    ASSERT_TRUE(again.keys().has_value());
    EXPECT_EQ(*again.keys(), kCtrlShiftK);
    EXPECT_EQ(again.keys()->title(), QStringLiteral("Ctrl+Shift+K"));
}

TEST_F(OpenShortcutTest, TurnedOffStaysOffAfterARestart)
{
    restart().set(std::nullopt);
    EXPECT_EQ(defaults.data(Settings::Keys::openShortcut.key()), QByteArray("null"));
    OpenShortcut& again = restart();
    EXPECT_FALSE(again.keys().has_value());
    again.registerShortcut();
    EXPECT_TRUE(hotKeys.registrations.isEmpty());
    EXPECT_FALSE(again.isRegistered());
}

TEST_F(OpenShortcutTest, StoredDataThatDoesNotDecodeIsOff)
{
    const QByteArray cases[] = {
        "",
        "garbage",
        "[]",
        R"({"keyCode":40,"modifiers":768})",
        R"({"keyCode":-1,"modifiers":768,"key":"K"})",
        R"({"keyCode":4.5,"modifiers":768,"key":"K"})",
        R"({"keyCode":40,"modifiers":4294967296,"key":"K"})",
        R"({"keyCode":"40","modifiers":768,"key":"K"})",
        R"({"keyCode":40,"modifiers":768,"key":7})",
    };
    for (const QByteArray& data : cases) {
        defaults.set(Settings::Keys::openShortcut.key(), data);
        EXPECT_FALSE(restart().keys().has_value()) << data.constData();
    }
    defaults.set(Settings::Keys::openShortcut.key(), QByteArray(R"({"key":"K","modifiers":768,"keyCode":40,"x":1})"));
    EXPECT_EQ(restart().keys(), kCtrlShiftK);
}

TEST_F(OpenShortcutTest, RegistersAndReRegistersOnEveryChange)
{
    OpenShortcut& s = restart();
    QSignalSpy changes(&s, &OpenShortcut::changed);
    s.registerShortcut();
    ASSERT_TRUE(s.isRegistered());
    EXPECT_EQ(hotKeys.registrations, (QList<QPair<quint32, quint32>> {{45, 0x1800}}));
    EXPECT_EQ(hotKeys.live.size(), 1);

    s.set(kCtrlShiftK);
    EXPECT_EQ(hotKeys.registrations.last(), qMakePair(quint32(40), quint32(0x300)));
    EXPECT_EQ(hotKeys.unregistrations, (QList<GlobalHotKey::Id> {1}));
    EXPECT_EQ(hotKeys.live.size(), 1);

    // The same combination again is let go and grabbed anew.
    s.set(kCtrlShiftK);
    EXPECT_EQ(hotKeys.registrations.size(), 3);
    EXPECT_EQ(hotKeys.unregistrations, (QList<GlobalHotKey::Id> {1, 2}));
    EXPECT_EQ(hotKeys.live, QSet<GlobalHotKey::Id> {3});

    s.set(std::nullopt);
    EXPECT_TRUE(hotKeys.live.isEmpty());
    EXPECT_FALSE(s.isRegistered());
    EXPECT_EQ(hotKeys.registrations.size(), 3);
    EXPECT_EQ(hotKeys.handlerInstalls, 1);
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(OpenShortcutTest, APressRunsTheActionOnALaterTurn)
{
    OpenShortcut& s = restart();
    int runs = 0;
    s.action = [&] { ++runs; };
    s.registerShortcut();
    hotKeys.press();
    EXPECT_EQ(runs, 0);
    drainEvents();
    EXPECT_EQ(runs, 1);
}

TEST_F(OpenShortcutTest, RefusedRegistrationIsLoggedAndTheCombinationKept)
{
    defaults.set(Settings::Keys::openShortcut.key(), OpenShortcut::encode(kCtrlShiftK));
    hotKeys.refuse = 10;
    OpenShortcut& s = restart();
    int runs = 0;
    s.action = [&] { ++runs; };
    s.registerShortcut();
    EXPECT_FALSE(s.isRegistered());
    EXPECT_EQ(TestSupport::systemLines(),
        QStringList {
            QStringLiteral("Quorbel: couldn't register the shortcut Ctrl+Shift+K: another program already uses it")});
    EXPECT_EQ(s.keys(), kCtrlShiftK);
    EXPECT_EQ(ShortcutRecorder::titleFor(false, s), QStringLiteral("Ctrl+Shift+K"));
    hotKeys.press();
    drainEvents();
    EXPECT_EQ(runs, 0);

    // Once the combination is free a new choice registers.
    hotKeys.refuse = 0;
    s.set(Keys {45, GlobalHotKey::kCommand | GlobalHotKey::kOption, QStringLiteral("N")});
    EXPECT_TRUE(s.isRegistered());
    EXPECT_EQ(TestSupport::systemLines().size(), 1);
}

TEST(OpenShortcutKeys, CombinationFromAKeyPress)
{
    using M = Qt::KeyboardModifier;
    const struct
    {
        quint32 keyCode;
        Qt::KeyboardModifiers flags;
        std::optional<QString> characters;
        std::optional<Keys> expected;
        QString title;
    } cases[] = {
        {40, M::ControlModifier | M::ShiftModifier, QStringLiteral("k"), kCtrlShiftK, QStringLiteral("Ctrl+Shift+K")},
        {40, M::ShiftModifier, QStringLiteral("k"), std::nullopt, {}},
        {40, M::NoModifier, QStringLiteral("k"), std::nullopt, {}},
        {40, M::ShiftModifier | M::KeypadModifier, QStringLiteral("k"), std::nullopt, {}},
        {49, M::AltModifier, QStringLiteral(" "), Keys {49, 0x800, QStringLiteral("Space")},
            QStringLiteral("Alt+Space")},
        {36, M::AltModifier, QStringLiteral("\r"), Keys {36, 0x800, QStringLiteral("↩")}, QStringLiteral("Alt+↩")},
        {48, M::MetaModifier, std::nullopt, Keys {48, 0x1000, QStringLiteral("⇥")}, QStringLiteral("Super+⇥")},
        {45, M::MetaModifier | M::AltModifier | M::ShiftModifier | M::ControlModifier, QStringLiteral("n"),
            Keys {45, 0x1b00, QStringLiteral("N")}, QStringLiteral("Ctrl+Alt+Shift+Super+N")},
        {45, M::ControlModifier, std::nullopt, std::nullopt, {}},
        {45, M::ControlModifier, QString(), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto keys = OpenShortcut::keys(c.keyCode, c.flags, c.characters);
        EXPECT_EQ(keys, c.expected) << c.keyCode << " " << int(c.flags);
        if (keys) {
            EXPECT_EQ(keys->title(), c.title);
        }
    }
}

namespace {

// The recorder in a window with a text field that must never see a key while recording.
class ShortcutRecorderTest : public OpenShortcutTest
{
protected:
    ShortcutRecorderTest()
    {
        restart();
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        recorder = new ShortcutRecorder(*shortcut, &window);
        layout->addWidget(field);
        layout->addWidget(recorder);
        window.show();
        field->setFocus();
    }
    ~ShortcutRecorderTest() override
    {
        delete recorder;
        recorder = nullptr;
    }

    void click() { QTest::mouseClick(recorder, Qt::LeftButton); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(field, k, m); }

    QWidget window;
    QLineEdit* field = nullptr;
    ShortcutRecorder* recorder = nullptr;
};

} // namespace

TEST_F(ShortcutRecorderTest, ShowsTheCombinationAndRecordsANewOne)
{
    EXPECT_EQ(recorder->text(), QStringLiteral("Alt+Super+N"));
    EXPECT_EQ(
        recorder->toolTip(), QStringLiteral("Click, then press the keys. ⌫ turns the shortcut off, Esc cancels."));
    click();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->text(), QStringLiteral("Type a shortcut…"));
    // The button grows with its longer title instead of cutting it.
    drainEvents();
    EXPECT_GE(recorder->width(), QFontMetrics(Fonts::system(11)).horizontalAdvance(recorder->text()));

    // Without Ctrl, Alt or Super nothing is taken, and nothing reaches the field.
    key(Qt::Key_K);
    key(Qt::Key_K, Qt::ShiftModifier);
    key(Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(field->text().isEmpty());

    key(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(shortcut->keys(), kCtrlShiftK);
    EXPECT_EQ(OpenShortcut::decode(defaults.data(Settings::Keys::openShortcut.key())), kCtrlShiftK);
    EXPECT_EQ(hotKeys.registrations.last(), qMakePair(quint32(40), quint32(0x300)));
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Shift+K"));

    // Not recording: keys go to the window again.
    key(Qt::Key_A);
    EXPECT_EQ(field->text(), QStringLiteral("a"));
}

TEST_F(ShortcutRecorderTest, ShiftedSymbolsRecordTheirKey)
{
    click();
    key(Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shortcut->keys(), (Keys {18, 0x300, QStringLiteral("1")}));
    click();
    key(Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(shortcut->keys(), (Keys {49, 0x800, QStringLiteral("Space")}));
    EXPECT_EQ(recorder->text(), QStringLiteral("Alt+Space"));
}

TEST_F(ShortcutRecorderTest, DeleteTurnsOffAndEscapeCancels)
{
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool turnsOff;
    } cases[] = {
        {Qt::Key_Escape, Qt::ControlModifier, false},
        {Qt::Key_Escape, Qt::NoModifier, false},
        {Qt::Key_Backspace, Qt::ControlModifier, true},
        {Qt::Key_Delete, Qt::NoModifier, true},
    };
    for (const auto& c : cases) {
        shortcut->set(kCtrlShiftK);
        click();
        key(c.key, c.modifiers);
        EXPECT_FALSE(recorder->isRecording()) << c.key;
        EXPECT_EQ(shortcut->keys(), c.turnsOff ? std::nullopt : std::optional<Keys>(kCtrlShiftK)) << c.key;
        EXPECT_EQ(recorder->text(), c.turnsOff ? QStringLiteral("None") : QStringLiteral("Ctrl+Shift+K"));
    }
    EXPECT_EQ(defaults.data(Settings::Keys::openShortcut.key()), QByteArray("null"));
}

TEST_F(ShortcutRecorderTest, ClickingOrHidingWhileRecordingChangesNothing)
{
    click();
    click();
    EXPECT_FALSE(recorder->isRecording());
    key(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(shortcut->keys(), OpenShortcut::defaultKeys());

    click();
    window.hide();
    EXPECT_FALSE(recorder->isRecording());
    key(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(shortcut->keys(), OpenShortcut::defaultKeys());
    EXPECT_EQ(hotKeys.registrations.size(), 0);
}

namespace {

// A private X server for the X11 service.
class Xvfb
{
public:
    Xvfb()
    {
        if (const auto d = TestSupport::startXvfb(m_server))
            display = *d;
    }
    ~Xvfb()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    bool sendKeys(const QString& keys)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }

    QString display;

private:
    QProcess m_server;
};

} // namespace

TEST(GlobalHotKeyOnXvfb, GrabsFiresOnceAndRefusesATakenCombination)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
    Xvfb x;
    ASSERT_FALSE(x.display.isEmpty());

    auto hotKey = createX11GlobalHotKey(x.display);
    int presses = 0;
    hotKey->installHandler([&] { ++presses; });
    const quint32 ctrlAlt = GlobalHotKey::kCommand | GlobalHotKey::kOption;
    const auto r = hotKey->registerHotKey(45, ctrlAlt);
    ASSERT_EQ(r.status, 0);
    ASSERT_NE(r.id, 0u);

    ASSERT_TRUE(x.sendKeys(QStringLiteral("ctrl+alt+n")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presses == 1; }));
    // Other keys and the key without its modifiers are not ours.
    ASSERT_TRUE(x.sendKeys(QStringLiteral("ctrl+alt+m")));
    ASSERT_TRUE(x.sendKeys(QStringLiteral("n")));
    ASSERT_TRUE(x.sendKeys(QStringLiteral("ctrl+alt+n")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presses >= 2; }));
    drainEvents();
    EXPECT_EQ(presses, 2);

    // Another client holding the combination makes registering fail with BadAccess.
    auto other = createX11GlobalHotKey(x.display);
    EXPECT_EQ(other->registerHotKey(45, ctrlAlt).status, 10);
    hotKey->unregisterHotKey(r.id);
    EXPECT_EQ(other->registerHotKey(45, ctrlAlt).status, 0);
    ASSERT_TRUE(x.sendKeys(QStringLiteral("ctrl+alt+n")));
    drainEvents();
    EXPECT_EQ(presses, 2);

    // Super and Shift take part too.
    EXPECT_EQ(hotKey->registerHotKey(40, GlobalHotKey::kControl | GlobalHotKey::kShift).status, 0);
    ASSERT_TRUE(x.sendKeys(QStringLiteral("super+shift+k")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presses == 3; }));
}

TEST(GlobalHotKeyOnXvfb, WithoutAnXServerRegisteringFails)
{
    auto hotKey = createX11GlobalHotKey(QStringLiteral(":65000"));
    EXPECT_EQ(hotKey->registerHotKey(45, 0x1800).status, -1);
}
