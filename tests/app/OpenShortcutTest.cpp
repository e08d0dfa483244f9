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
using Keys = QKeyCombination;

namespace {

// This differs from the default Super+Alt+N, so a test that ends up with it can't have fallen back
// to the default by accident.
const Keys kCtrlShiftK = Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_K;

// Each test gets its own defaults file and hot-key fake, and no shortcut at all until it calls
// restart(). That lets a test put something into the defaults first and then see what a start
// makes of it.
class OpenShortcutTest : public ::testing::Test
{
protected:
    // The captured log lines are shared by the whole process, so they are emptied here; otherwise
    // a test that compares them would see lines from the tests before it.
    OpenShortcutTest()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
    {
        TestSupport::systemLines().clear();
        Log::setSystemSinkForTesting(&TestSupport::captureSystemLine);
    }
    // The body runs before the members are destroyed, so whatever the shortcut logs while it goes
    // away no longer lands in the captured lines.
    ~OpenShortcutTest() override { Log::setSystemSinkForTesting(nullptr); }

    // A fresh shortcut on the same defaults: what the next start of the application reads.
    OpenShortcut& restart()
    {
        // The new object is complete before the assignment destroys the old one, so both exist for
        // a moment. References returned by earlier calls dangle after this line; tests that
        // restart twice must use the newest one.
        shortcut = std::make_unique<OpenShortcut>(settings, hotKeys, [this] { ++runs; });
        return *shortcut;
    }

    // Declared before defaults because members are initialised in declaration order and the path
    // of defaults is taken from it. Destruction runs the other way, so the directory is removed
    // last.
    QTemporaryDir dir;
    UserDefaults defaults;
    Settings settings {defaults};
    FakeGlobalHotKey hotKeys;
    // Presses that reached the action.
    int runs = 0;
    // Declared last so that it is destroyed first, while the settings, the hot-key fake and the
    // counter its action increments still exist.
    std::unique_ptr<OpenShortcut> shortcut;
};

} // namespace

TEST_F(OpenShortcutTest, NothingStoredMeansSuperAltNAndWritesNothing)
{
    OpenShortcut& s = restart();
    // ASSERT rather than EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(s.keys().has_value());
    EXPECT_EQ(*s.keys(), Qt::MetaModifier | Qt::AltModifier | Qt::Key_N);
    // Titles have their own order and wording: Alt comes before Super here, while the stored text
    // for the same keys is Meta+Alt+N. The two strings can't stand in for each other.
    EXPECT_EQ(OpenShortcut::title(*s.keys()), QStringLiteral("Alt+Super+N"));
    // The default is never persisted by reading it. A missing entry means the default, which is a
    // different state from a stored empty string, which means off.
    EXPECT_FALSE(defaults.hasStoredValue(Settings::Keys::openShortcut.key()));
}

TEST_F(OpenShortcutTest, StoredCombinationSurvivesARestartAsKeySequenceText)
{
    restart().set(kCtrlShiftK);
    EXPECT_EQ(defaults.string(Settings::Keys::openShortcut.key()), QStringLiteral("Ctrl+Shift+K"));

    OpenShortcut& again = restart();
    ASSERT_TRUE(again.keys().has_value());
    EXPECT_EQ(*again.keys(), kCtrlShiftK);
    EXPECT_EQ(OpenShortcut::title(*again.keys()), QStringLiteral("Ctrl+Shift+K"));
}

// What earlier versions stored keeps working: read once, then stored as text.
TEST_F(OpenShortcutTest, TheOlderStoredFormIsReadOnceAndStoredAnew)
{
    // The rows show that modifiers is a sum of flags: 256 alone gives Ctrl, 2048 Alt and 4096
    // Super, so 6144 = 4096 + 2048 is Super+Alt, and 768 is 256 plus another 512 for Shift. A
    // known keyCode isn't enough: with 40 but no key, or a key name nobody knows, the result is
    // off.
    const struct
    {
        QByteArray old;
        std::optional<Keys> keys;
        QString title;
        // What the defaults hold after the first read. Off is written as an empty string instead
        // of removing the entry, since a missing entry would bring the default back.
        QString storedAnew;
    } cases[] = {
        {R"({"keyCode":40,"modifiers":768,"key":"K"})", kCtrlShiftK, QStringLiteral("Ctrl+Shift+K"),
            QStringLiteral("Ctrl+Shift+K")},
        {R"({"keyCode":45,"modifiers":6144,"key":"N"})", Qt::MetaModifier | Qt::AltModifier | Qt::Key_N,
            QStringLiteral("Alt+Super+N"), QStringLiteral("Meta+Alt+N")},
        {R"({"keyCode":49,"modifiers":2048,"key":"Space"})", Qt::AltModifier | Qt::Key_Space,
            QStringLiteral("Alt+Space"), QStringLiteral("Alt+Space")},
        {R"({"keyCode":36,"modifiers":2048,"key":"↩"})", Qt::AltModifier | Qt::Key_Return, QStringLiteral("Alt+↩"),
            QStringLiteral("Alt+Return")},
        {R"({"keyCode":48,"modifiers":4096,"key":"⇥"})", Qt::MetaModifier | Qt::Key_Tab, QStringLiteral("Super+⇥"),
            QStringLiteral("Meta+Tab")},
        {R"({"keyCode":18,"modifiers":768,"key":"1"})", Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_1,
            QStringLiteral("Ctrl+Shift+1"), QStringLiteral("Ctrl+Shift+1")},
        {R"({"keyCode":96,"modifiers":256,"key":"F5"})", Qt::ControlModifier | Qt::Key_F5, QStringLiteral("Ctrl+F5"),
            QStringLiteral("Ctrl+F5")},
        {R"({"keyCode":115,"modifiers":256,"key":"HOME"})", Qt::ControlModifier | Qt::Key_Home,
            QStringLiteral("Ctrl+HOME"), QStringLiteral("Ctrl+Home")},
        // Turned off, and forms that never decoded, stay off.
        {"null", std::nullopt, {}, QString()},
        {R"({"keyCode":40,"modifiers":768})", std::nullopt, {}, QString()},
        {R"({"keyCode":40,"modifiers":768,"key":"no such key"})", std::nullopt, {}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old.toStdString());
        defaults.set(Settings::Keys::openShortcut.key(), c.old);
        OpenShortcut& s = restart();
        EXPECT_EQ(s.keys(), c.keys);
        if (s.keys()) {
            // Rows that are off have no combination to make a title from.
            EXPECT_EQ(OpenShortcut::title(*s.keys()), c.title);
        }
        // Nothing has called set() since the old form was put in, so the new text can only come
        // from the start that read it.
        EXPECT_EQ(defaults.object(Settings::Keys::openShortcut.key()), QVariant(c.storedAnew));
        // The next start reads the new form to the same combination.
        EXPECT_EQ(restart().keys(), c.keys);
    }
}

TEST_F(OpenShortcutTest, TurnedOffStaysOffAfterARestart)
{
    restart().set(std::nullopt);
    EXPECT_EQ(defaults.object(Settings::Keys::openShortcut.key()), QVariant(QString()));
    OpenShortcut& again = restart();
    EXPECT_FALSE(again.keys().has_value());
    // With no combination there is nothing to ask for, so the service must not be called at all.
    again.registerShortcut();
    EXPECT_TRUE(hotKeys.registrations.isEmpty());
    EXPECT_FALSE(again.isRegistered());
}

TEST_F(OpenShortcutTest, StoredDataThatDoesNotDecodeIsOff)
{
    // Each entry breaks one thing: no data, no JSON, an array instead of an object, a missing key,
    // a negative or fractional keyCode, modifiers of 2^32, which is one more than 32 bits can
    // hold, a number given as text, and text given as a number.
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
    // The counterpart to the refusals above: the same values in another order and with an unknown
    // extra member still decode, so only the needed members and their types matter.
    defaults.set(Settings::Keys::openShortcut.key(), QByteArray(R"({"key":"K","modifiers":768,"keyCode":40,"x":1})"));
    EXPECT_EQ(restart().keys(), kCtrlShiftK);

    // Stored text: only one combination the recorder could have made.
    const char* texts[] = {"", "garbage", "K", "Shift+K", "Ctrl+K, Ctrl+L", "Ctrl+", "Ctrl+Esc", "Ctrl+Backspace"};
    // K and Shift+K lack Ctrl, Alt and Super, and "Ctrl+K, Ctrl+L" is a sequence of two
    // combinations. Ctrl+Esc and Ctrl+Backspace are well formed, but in the recorder those keys
    // cancel and turn off, so they can't have been recorded.
    for (const char* text : texts) {
        defaults.set(Settings::Keys::openShortcut.key(), QString::fromUtf8(text));
        EXPECT_FALSE(restart().keys().has_value()) << text;
    }
    // The order of the modifiers in the text doesn't matter when it is read; Ctrl+Shift+K is
    // merely the order in which it is written.
    defaults.set(Settings::Keys::openShortcut.key(), QStringLiteral("Shift+Ctrl+K"));
    EXPECT_EQ(restart().keys(), kCtrlShiftK);
}

TEST_F(OpenShortcutTest, RegistersAndReRegistersOnEveryChange)
{
    OpenShortcut& s = restart();
    QSignalSpy changes(&s, &OpenShortcut::keysChanged);
    s.registerShortcut();
    ASSERT_TRUE(s.isRegistered());
    EXPECT_EQ(hotKeys.registrations, QList<Keys> {Qt::MetaModifier | Qt::AltModifier | Qt::Key_N});
    EXPECT_EQ(hotKeys.live.size(), 1);

    s.set(kCtrlShiftK);
    EXPECT_EQ(hotKeys.registrations.last(), kCtrlShiftK);
    // The fake numbers its grabs from 1, so this says that the first grab, the default
    // combination, was the one let go.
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
    // The handler belongs to the service and not to a single grab: it is installed once and serves
    // all three registrations.
    EXPECT_EQ(hotKeys.handlerInstalls, 1);
    // One signal for each set(), including the one that repeated the combination;
    // registerShortcut() sends none.
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(OpenShortcutTest, APressRunsTheActionOnALaterTurn)
{
    OpenShortcut& s = restart();
    s.registerShortcut();
    hotKeys.press();
    // The action must not run inside the service's callback. The press only queues it, and
    // drainEvents() then lets the event loop deliver it.
    EXPECT_EQ(runs, 0);
    drainEvents();
    EXPECT_EQ(runs, 1);
}

TEST_F(OpenShortcutTest, APressQueuedWhenTheShortcutGoesReachesNothing)
{
    OpenShortcut& s = restart();
    s.registerShortcut();
    hotKeys.press();
    // The queued call has to die with the shortcut, or it would run on a destroyed object. The
    // handler must be taken out of the service for the same reason, which the last check covers.
    shortcut.reset();
    drainEvents();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(hotKeys.handler);
}

TEST_F(OpenShortcutTest, RefusedRegistrationIsLoggedAndTheCombinationKept)
{
    defaults.set(Settings::Keys::openShortcut.key(), OpenShortcut::encode(kCtrlShiftK));
    // The fake now answers every registration with this status. It is the one the X11 service
    // gives further down when another client holds the combination, and it selects the wording of
    // the logged reason.
    hotKeys.refuse = 10;
    OpenShortcut& s = restart();
    s.registerShortcut();
    EXPECT_FALSE(s.isRegistered());
    EXPECT_EQ(TestSupport::systemLines(),
        QStringList {
            QStringLiteral("Quorbel: couldn't register the shortcut Ctrl+Shift+K: another program already uses it")});
    // A refusal changes neither the choice nor the button's title, so the user still sees what was
    // chosen and a later start can try again.
    EXPECT_EQ(s.keys(), kCtrlShiftK);
    EXPECT_EQ(ShortcutRecorder::titleFor(false, s), QStringLiteral("Ctrl+Shift+K"));
    hotKeys.press();
    drainEvents();
    EXPECT_EQ(runs, 0);

    // Once the combination is free a new choice registers.
    hotKeys.refuse = 0;
    s.set(Qt::ControlModifier | Qt::AltModifier | Qt::Key_N);
    EXPECT_TRUE(s.isRegistered());
    // Still only the line from the refusal: a registration that succeeds logs nothing.
    EXPECT_EQ(TestSupport::systemLines().size(), 1);
}

TEST(OpenShortcutKeys, CombinationFromAKeyPress)
{
    using M = Qt::KeyboardModifier;
    // The rows show how a key press is normalised. The keypad flag is dropped and doesn't count as
    // a modifier, Enter becomes Return, and Backtab becomes Tab with Shift kept. A shifted symbol
    // becomes the key it sits on: Ctrl+Shift+! gives Ctrl+Shift+1. Modifiers are taken as
    // reported, so ? with only Alt gives Alt+/ and no Shift is added.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers flags;
        std::optional<Keys> expected;
        QString title;
    } cases[] = {
        {Qt::Key_K, M::ControlModifier | M::ShiftModifier, kCtrlShiftK, QStringLiteral("Ctrl+Shift+K")},
        {Qt::Key_K, M::ShiftModifier, std::nullopt, {}},
        {Qt::Key_K, M::NoModifier, std::nullopt, {}},
        {Qt::Key_K, M::ShiftModifier | M::KeypadModifier, std::nullopt, {}},
        {Qt::Key_K, M::ControlModifier | M::KeypadModifier, Qt::ControlModifier | Qt::Key_K, QStringLiteral("Ctrl+K")},
        {Qt::Key_Space, M::AltModifier, Qt::AltModifier | Qt::Key_Space, QStringLiteral("Alt+Space")},
        {Qt::Key_Return, M::AltModifier, Qt::AltModifier | Qt::Key_Return, QStringLiteral("Alt+↩")},
        {Qt::Key_Enter, M::AltModifier, Qt::AltModifier | Qt::Key_Return, QStringLiteral("Alt+↩")},
        {Qt::Key_Tab, M::MetaModifier, Qt::MetaModifier | Qt::Key_Tab, QStringLiteral("Super+⇥")},
        {Qt::Key_Backtab, M::MetaModifier | M::ShiftModifier, Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_Tab,
            QStringLiteral("Shift+Super+⇥")},
        {Qt::Key_N, M::MetaModifier | M::AltModifier | M::ShiftModifier | M::ControlModifier,
            Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier | Qt::Key_N,
            QStringLiteral("Ctrl+Alt+Shift+Super+N")},
        {Qt::Key_Exclam, M::ControlModifier | M::ShiftModifier, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_1,
            QStringLiteral("Ctrl+Shift+1")},
        {Qt::Key_Question, M::AltModifier, Qt::AltModifier | Qt::Key_Slash, QStringLiteral("Alt+/")},
        {Qt::Key_F5, M::ControlModifier, Qt::ControlModifier | Qt::Key_F5, QStringLiteral("Ctrl+F5")},
        {Qt::Key_Left, M::ControlModifier, Qt::ControlModifier | Qt::Key_Left, QStringLiteral("Ctrl+LEFT")},
        // A modifier alone, an unknown key, and the keys that drive the recorder.
        {Qt::Key_Control, M::ControlModifier, std::nullopt, {}},
        {Qt::Key_Meta, M::MetaModifier | M::AltModifier, std::nullopt, {}},
        {Qt::Key_unknown, M::ControlModifier, std::nullopt, {}},
        {Qt::Key_VolumeUp, M::ControlModifier, std::nullopt, {}},
        {Qt::Key_Escape, M::ControlModifier, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto keys = OpenShortcut::keys(c.key, c.flags);
        EXPECT_EQ(keys, c.expected) << c.key << " " << int(c.flags);
        if (keys) {
            EXPECT_EQ(OpenShortcut::title(*keys), c.title);
            // Whatever can be recorded must survive storing. If keys() accepted something that
            // decode() refuses, the shortcut would be off after the next start.
            EXPECT_EQ(OpenShortcut::decode(OpenShortcut::encode(keys)), keys) << "stored and read back";
        }
    }
}

namespace {

// The recorder in a window with a text field that must never see a key while recording.
class ShortcutRecorderTest : public OpenShortcutTest
{
protected:
    // The shortcut is built but never registered here, so any registration a test sees comes from
    // recording or from set(). The field gets the focus because it stands for the rest of the
    // window that would normally receive the keys.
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
    // The recorder holds a reference to the shortcut, which lives in the base class and is still
    // there at this point. Deleting a child widget also takes it off its parent's list, so the
    // window won't delete it again.
    ~ShortcutRecorderTest() override
    {
        delete recorder;
        recorder = nullptr;
    }

    void click() { QTest::mouseClick(recorder, Qt::LeftButton); }
    // Keys are sent to the field and not to the recorder. A recording therefore only works if the
    // recorder catches keys meant for other widgets in the window.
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
    // The layout applies the new size hint on a later event, so the width is only meaningful after
    // the events were drained.
    EXPECT_GE(recorder->width(), QFontMetrics(Fonts::system(11)).horizontalAdvance(recorder->text()));

    // Without Ctrl, Alt or Super nothing is taken, and nothing reaches the field.
    key(Qt::Key_K);
    key(Qt::Key_K, Qt::ShiftModifier);
    // Pressing Ctrl is the first step of typing Ctrl+something, so a modifier on its own must
    // leave the recording open.
    key(Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(field->text().isEmpty());

    key(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(shortcut->keys(), kCtrlShiftK);
    EXPECT_EQ(OpenShortcut::decode(defaults.string(Settings::Keys::openShortcut.key())), kCtrlShiftK);
    // registerShortcut() was never called, so taking the new combination is enough to grab it.
    EXPECT_EQ(hotKeys.registrations.last(), kCtrlShiftK);
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Shift+K"));

    // Not recording: keys go to the window again.
    key(Qt::Key_A);
    EXPECT_EQ(field->text(), QStringLiteral("a"));
}

TEST_F(ShortcutRecorderTest, ShiftedSymbolsRecordTheirKey)
{
    click();
    // On a layout where Shift+1 types an exclamation mark, the key event carries the symbol and
    // not the digit.
    key(Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shortcut->keys(), Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_1);
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Shift+1"));
    click();
    key(Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(shortcut->keys(), Qt::AltModifier | Qt::Key_Space);
    EXPECT_EQ(recorder->text(), QStringLiteral("Alt+Space"));
}

TEST_F(ShortcutRecorderTest, DeleteTurnsOffAndEscapeCancels)
{
    // Modifiers make no difference to these keys: Ctrl+Esc still cancels and Ctrl+Backspace still
    // turns the shortcut off, and neither is recorded as a combination.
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
        // Set again for each row, since the row before may have turned the shortcut off.
        shortcut->set(kCtrlShiftK);
        click();
        key(c.key, c.modifiers);
        EXPECT_FALSE(recorder->isRecording()) << c.key;
        EXPECT_EQ(shortcut->keys(), c.turnsOff ? std::nullopt : std::optional<Keys>(kCtrlShiftK)) << c.key;
        EXPECT_EQ(recorder->text(), c.turnsOff ? QStringLiteral("None") : QStringLiteral("Ctrl+Shift+K"));
    }
    // The last row turns the shortcut off, so the stored value is the empty string and not a
    // missing entry.
    EXPECT_EQ(defaults.object(Settings::Keys::openShortcut.key()), QVariant(QString()));
}

TEST_F(ShortcutRecorderTest, ClickingOrHidingWhileRecordingChangesNothing)
{
    click();
    // A second click ends the recording. The Ctrl+J that follows would be a valid combination, so
    // the unchanged default shows that the recorder has stopped listening.
    click();
    EXPECT_FALSE(recorder->isRecording());
    key(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(shortcut->keys(), OpenShortcut::defaultKeys());

    click();
    window.hide();
    EXPECT_FALSE(recorder->isRecording());
    key(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(shortcut->keys(), OpenShortcut::defaultKeys());
    // Setting even the same combination would have registered it, so an empty list proves that
    // cancelling never sets anything.
    EXPECT_EQ(hotKeys.registrations.size(), 0);
}

namespace {

// A private X server for the X11 service.
class Xvfb
{
public:
    Xvfb()
    {
        // If the server doesn't start, display stays empty; the test checks that before it uses
        // the object.
        if (const auto d = TestSupport::startXvfb(m_server))
            display = *d;
    }
    ~Xvfb()
    {
        m_server.terminate();
        // Gives the server up to 5 seconds to end, so that QProcess isn't destroyed while its
        // process is still running.
        m_server.waitForFinished(5000);
    }

    // DISPLAY is set for the xdotool process alone, so the display the tests themselves run on is
    // untouched. True means only that xdotool ended within 10 seconds with exit code 0; the press
    // may reach the service later, which is why callers wait for the count.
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
    // Missing tools fail the test instead of skipping it, so the X11 service can't go untested
    // unnoticed.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "Xvfb and xdotool are needed (scripts/install-deps installs them)";
    Xvfb x;
    ASSERT_FALSE(x.display.isEmpty());

    auto hotKey = createX11GlobalHotKey(x.display);
    int presses = 0;
    hotKey->installHandler([&] { ++presses; });
    const Keys ctrlAltN = Qt::ControlModifier | Qt::AltModifier | Qt::Key_N;
    const auto r = hotKey->registerHotKey(ctrlAltN);
    ASSERT_EQ(r.status, 0);
    ASSERT_NE(r.id, 0u);

    ASSERT_TRUE(x.sendKeys(QStringLiteral("ctrl+alt+n")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presses == 1; }));
    // Other keys and the key without its modifiers are not ours.
    ASSERT_TRUE(x.sendKeys(QStringLiteral("ctrl+alt+m")));
    ASSERT_TRUE(x.sendKeys(QStringLiteral("n")));
    // Sent last as a marker. Once this press has been counted, the two before it would have been
    // counted too, so a total of exactly 2 shows that they were ignored without waiting a fixed
    // time.
    ASSERT_TRUE(x.sendKeys(QStringLiteral("ctrl+alt+n")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presses >= 2; }));
    drainEvents();
    EXPECT_EQ(presses, 2);

    // Another client holding the combination makes registering fail with BadAccess.
    auto other = createX11GlobalHotKey(x.display);
    EXPECT_EQ(other->registerHotKey(ctrlAltN).status, 10);
    hotKey->unregisterHotKey(r.id);
    // The same request that just failed now succeeds, so unregistering really gave the combination
    // back to the server.
    EXPECT_EQ(other->registerHotKey(ctrlAltN).status, 0);
    ASSERT_TRUE(x.sendKeys(QStringLiteral("ctrl+alt+n")));
    drainEvents();
    // The other client holds the grab now, and its presses must not reach the first one's handler.
    EXPECT_EQ(presses, 2);

    // Super and Shift take part too.
    EXPECT_EQ(hotKey->registerHotKey(Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_K).status, 0);
    ASSERT_TRUE(x.sendKeys(QStringLiteral("super+shift+k")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presses == 3; }));

    // Qt keys reach their X keys: function, moving and punctuation keys, Return.
    const struct
    {
        Keys keys;
        const char* typed;
    } named[] = {
        // Not Ctrl+Alt: the server keeps Ctrl+Alt+F5 for switching terminals.
        {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_F5, "ctrl+shift+F5"},
        {Qt::ControlModifier | Qt::AltModifier | Qt::Key_Left, "ctrl+alt+Left"},
        {Qt::ControlModifier | Qt::AltModifier | Qt::Key_Minus, "ctrl+alt+minus"},
        {Qt::ControlModifier | Qt::AltModifier | Qt::Key_Return, "ctrl+alt+Return"},
        {Qt::AltModifier | Qt::Key_Space, "alt+space"},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.typed);
        const auto grab = hotKey->registerHotKey(n.keys);
        ASSERT_EQ(grab.status, 0);
        // The count carries on from the earlier steps, so each case is measured against its own
        // starting point.
        const int before = presses;
        ASSERT_TRUE(x.sendKeys(QString::fromLatin1(n.typed)));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return presses == before + 1; }));
        // Let go before the next case, so that only the combination under test is added to what is
        // already held.
        hotKey->unregisterHotKey(grab.id);
    }
    // A key with no X key behind it is refused as such.
    EXPECT_EQ(hotKey->registerHotKey(Qt::ControlModifier | Qt::Key_unknown).status, -2);
    EXPECT_EQ(hotKey->registerHotKey(Qt::ControlModifier | Qt::Key_VolumeUp).status, -2);
}

TEST(GlobalHotKeyOnXvfb, WithoutAnXServerRegisteringFails)
{
    // Creating the service for a display that can't be reached still returns an object; the
    // failure shows only as the status of each registration, so callers need no null check for
    // this case.
    auto hotKey = createX11GlobalHotKey(QStringLiteral(":65000"));
    EXPECT_EQ(hotKey->registerHotKey(Qt::MetaModifier | Qt::AltModifier | Qt::Key_N).status, -1);
}
