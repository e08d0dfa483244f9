/*
 * Checks how settings are read from a JSON defaults file, written back to it and announced by
 * signals. The tests work at three levels: the Settings object with its getters, setters and
 * signals, the typed entries in Keys that read and write one key, and the UserDefaults store
 * beneath both. Values are often put straight into the store, to give a getter something its own
 * setter would not write. Where it matters that a value reached the disk, a second UserDefaults is
 * opened on the same path and read instead of the first.
 */
#include "settings/Settings.h"

#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "SettingsSwitches.h"
#include "TestSupport.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using Keys = Settings::Keys;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder and no
// test sees another's settings.
class SettingsTest : public ::testing::Test
{
protected:
    // Only names the file; nothing is there until a test or a store writes it, which the first-run
    // test relies on.
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }
    // The file as this version writes it: "$int", "$data" and "$date" wrap the
    // types JSON would lose.
    void writeFile(const QByteArray& json) { ASSERT_TRUE(TestSupport::writeFile(path(), json)); }

    // Deletes the folder when the fixture goes. The stores are locals of the test bodies, so they
    // are gone before it.
    QTemporaryDir dir;
};

} // namespace

// A file written before the declarations existed reads the same through them:
// every key keeps its name, its type and its reading.
TEST_F(SettingsTest, ASettingsFileOfTodaysFormatReadsTheSame)
{
    // The file has to be in place before the store is built on it, so that the settings are read
    // from a file that was already there.
    writeFile(R"({
    "notchPanel": false,
    "githubActions": false,
    "agentNotifications": false,
    "alertGlow": false,
    "screenshotsToAgents": false,
    "notchScreenshotPreview": true,
    "notchNames": false,
    "notchOnEveryDisplay": false,
    "aiBriefs": false,
    "aiBriefsChosen": true,
    "launcher.agent": "claude:/home/u/.claude",
    "launcher.project": "/home/u/src/app",
    "launcher.terminal": "com.mitchellh.ghostty",
    "screenshots.folder": "/home/u/Pictures/Shots",
    "openShortcut": {"$data": "eyJrZXlDb2RlIjo0OSwibW9kaWZpZXJzIjoyNTZ9"},
    "onboarding.finishedVersion": {"$int": "2"},
    "onboarding.closedEarly.2": {"$int": "1"},
    "feedback.email": "me@example.org",
    "reviews.dataNoticeSeen": true
})");
    UserDefaults defaults(path());
    const Settings s(defaults);
    SettingsSwitches::expectAll(s, true);
    EXPECT_TRUE(s.aiBriefsChosen());
    // A JSON false is a real Boolean, so the strict reading used by the InEffect getters is off
    // here too, not just the plain one.
    EXPECT_FALSE(s.notchOnEveryDisplayInEffect());
    EXPECT_FALSE(s.notchNamesInEffect());
    EXPECT_FALSE(s.screenshotsToAgentsInEffect());
    EXPECT_FALSE(s.agentNotificationsInEffect());
    EXPECT_EQ(s.launcherAgent(), QStringLiteral("claude:/home/u/.claude"));
    EXPECT_EQ(s.launcherProject(), QStringLiteral("/home/u/src/app"));
    EXPECT_EQ(s.launcherTerminal(), QStringLiteral("com.mitchellh.ghostty"));
    EXPECT_EQ(s.screenshotsFolder(), QStringLiteral("/home/u/Pictures/Shots"));
    EXPECT_TRUE(s.hasOpenShortcut());
    // One key is read three ways: something is stored, its bytes come back as they were wrapped,
    // and the text reading finds no text in them.
    EXPECT_EQ(s.openShortcutOldForm(), QByteArray(R"({"keyCode":49,"modifiers":256})"));
    EXPECT_EQ(s.openShortcut(), QString()) << "the older form is no text";
    EXPECT_EQ(s.onboardingFinishedVersion(), 2);
    // The version is part of the key: the file has an entry ending in 2 with the value 1, and none
    // ending in 1, so asking for version 1 gives 0.
    EXPECT_EQ(s.onboardingClosedEarly(2), 1);
    EXPECT_EQ(s.onboardingClosedEarly(1), 0);
    EXPECT_EQ(s.feedbackEmail(), QStringLiteral("me@example.org"));
    EXPECT_TRUE(s.reviewsDataNoticeSeen());
}

TEST_F(SettingsTest, AFirstRunReadsTheDefaultsAndStoresNothing)
{
    UserDefaults defaults(path());
    const Settings s(defaults);
    SettingsSwitches::expectAll(s);
    EXPECT_FALSE(s.aiBriefsChosen());
    EXPECT_FALSE(s.hasOpenShortcut());
    EXPECT_EQ(s.onboardingFinishedVersion(), 0);
    EXPECT_EQ(s.launcherTerminal(), QString());
    EXPECT_FALSE(s.reviewsDataNoticeSeen());
    // Registered defaults are not counted as stored keys, and neither building Settings nor
    // reading through it creates the file.
    EXPECT_EQ(defaults.storedKeys(), QStringList());
    EXPECT_FALSE(QFile::exists(path()));
    // The registered values are the registration domain's: other readers see them too.
    EXPECT_EQ(defaults.object(Keys::notchPanel.key()), QVariant(true));
    // This key has no registered value, so the false read above comes from the typed reading and
    // not from the store.
    EXPECT_FALSE(defaults.object(Keys::aiBriefsChosen.key()).isValid());
}

// The switches show the platform's Boolean reading; the features stay on
// unless a real Boolean false is stored.
TEST_F(SettingsTest, OddStoredValuesOfTheSwitches)
{
    // One store serves all rows, and Settings is not rebuilt between them: a getter has to see
    // what the store holds at the time of the call.
    UserDefaults defaults(path());
    const Settings s(defaults);
    const struct
    {
        const char* name;
        QVariant stored; // invalid: removed
        // What the plain getter gives. Text is judged by its content ("no" is off), a number by
        // being other than zero (0.5 is on), and a list or data is off.
        bool shown;
        // What the InEffect getter gives: off in one row alone, the stored Boolean false. A stored
        // 0 therefore shows as off while the feature stays on.
        bool inEffect;
    } cases[] = {
        {"true", true, true, true},
        {"false", false, false, false},
        {"absent", QVariant(), true, true},
        {"text YES", QStringLiteral("YES"), true, true},
        {"text no", QStringLiteral("no"), false, true},
        {"text 1", QStringLiteral("1"), true, true},
        {"zero", 0, false, true},
        {"a fraction", 0.5, true, true},
        {"a list", QStringList {QStringLiteral("true")}, false, true},
        {"data", QByteArray("true"), false, true},
    };
    // Pairs each key with its two getters as member pointers, so that one loop can put every
    // switch through every case.
    const struct
    {
        const Setting<bool>& key;
        bool (Settings::*shown)() const;
        bool (Settings::*inEffect)() const;
    } switches[] = {
        {Keys::notchOnEveryDisplay, &Settings::notchOnEveryDisplay, &Settings::notchOnEveryDisplayInEffect},
        {Keys::notchNames, &Settings::notchNames, &Settings::notchNamesInEffect},
        {Keys::screenshotsToAgents, &Settings::screenshotsToAgents, &Settings::screenshotsToAgentsInEffect},
        {Keys::agentNotifications, &Settings::agentNotifications, &Settings::agentNotificationsInEffect},
    };
    for (const auto& sw : switches) {
        for (const auto& c : cases) {
            SCOPED_TRACE(sw.key.key().toStdString() + ": " + c.name);
            // Written past Settings, since its setters could not store text, lists or data under a
            // switch.
            defaults.set(sw.key.key(), c.stored);
            EXPECT_EQ((s.*sw.shown)(), c.shown);
            EXPECT_EQ((s.*sw.inEffect)(), c.inEffect);
        }
    }
}

// Each type's reading of what may be stored under its key, and what a write
// leaves in the file.
TEST_F(SettingsTest, EachTypeReadsOnlyItsOwnShape)
{
    UserDefaults defaults(path());
    const QString key = QStringLiteral("k");
    // Stores a value and hands back a new store opened on the same file, so each reading below is
    // of what survived the trip through JSON. The returned store is a temporary that lives until
    // the end of the statement, long enough for the read.
    const auto stored = [&](const QVariant& v) {
        defaults.set(key, v);
        return UserDefaults(path());
    };
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());

    const Setting<QString> text(key, QStringLiteral("fallback"));
    EXPECT_EQ(text.read(stored(QStringLiteral("a"))), QStringLiteral("a"));
    EXPECT_EQ(text.read(stored(12)), QStringLiteral("12"));
    // A stored value of the wrong type reads as empty text, not as the fallback; the fallback is
    // for a missing key, as the read after the removal shows.
    EXPECT_EQ(text.read(stored(true)), QString());
    EXPECT_EQ(text.read(stored(QByteArray("a"))), QString());
    defaults.remove(key);
    EXPECT_EQ(text.read(defaults), QStringLiteral("fallback"));

    const Setting<std::optional<QString>> onlyText(key);
    // An empty text is still a text: the optional holds a value here, where a number gives
    // nullopt.
    EXPECT_EQ(onlyText.read(stored(QStringLiteral(""))), QString());
    EXPECT_EQ(onlyText.read(stored(12)), std::nullopt);
    onlyText.write(defaults, QStringLiteral("repo"));
    EXPECT_EQ(onlyText.read(UserDefaults(path())), QStringLiteral("repo"));
    onlyText.write(defaults, std::nullopt);
    EXPECT_FALSE(UserDefaults(path()).hasStoredValue(key));

    const Setting<qint64> number(key, 7);
    // The nullopt written just above removed the key, so this reads the fallback 7. A step added
    // between them that stores something would break it.
    EXPECT_EQ(number.read(defaults), 7);
    EXPECT_EQ(number.read(stored(QStringLiteral("3"))), 3);
    // A fraction loses its part after the point, so 2.9 gives 2. Text that is no number gives 0
    // and not the fallback 7.
    EXPECT_EQ(number.read(stored(2.9)), 2);
    EXPECT_EQ(number.read(stored(true)), 1);
    EXPECT_EQ(number.read(stored(QStringLiteral("many"))), 0);
    // 1099511627776 does not fit in 32 bits, so a narrowing anywhere between the write and the
    // read would show.
    number.write(defaults, qint64(1) << 40);
    EXPECT_EQ(number.read(UserDefaults(path())), qint64(1) << 40);

    const Setting<QStringList> list(key);
    EXPECT_EQ(list.read(stored(QStringList {QStringLiteral("a"), QStringLiteral("b")})),
        (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    // One element that is not text turns down the whole list; the good elements are not kept.
    EXPECT_EQ(list.read(stored(QVariantList {QStringLiteral("a"), 1})), QStringList());
    EXPECT_EQ(list.read(stored(QStringLiteral("a"))), QStringList());

    const Setting<QVariantMap> map(key);
    EXPECT_EQ(map.read(stored(QVariantMap {{QStringLiteral("x"), 1.0}})), (QVariantMap {{QStringLiteral("x"), 1.0}}));
    EXPECT_EQ(map.read(stored(QStringList {QStringLiteral("x")})), QVariantMap());

    const Setting<QByteArray> data(key);
    // The length is passed because the first byte is zero: without it the array would end there
    // and be empty.
    EXPECT_EQ(data.read(stored(QByteArray("\0\1", 2))), QByteArray("\0\1", 2));
    EXPECT_EQ(data.read(stored(QStringLiteral("text"))), QByteArray());

    const Setting<std::optional<QDateTime>> date(key);
    EXPECT_EQ(date.read(stored(when)), when);
    // The same moment as ISO text is not taken for a date; only a value stored as a date is.
    EXPECT_EQ(date.read(stored(when.toString(Qt::ISODate))), std::nullopt);
    date.write(defaults, std::nullopt);
    EXPECT_FALSE(defaults.hasStoredValue(key));

    const Setting<QVariant> raw(key);
    EXPECT_EQ(raw.read(stored(QVariantList {1.0, QStringLiteral("a")})), (QVariantList {1.0, QStringLiteral("a")}));
    raw.write(defaults, QVariant());
    EXPECT_FALSE(defaults.hasStoredValue(key));
}

// Every preference is a property whose write stores its own key and sends its
// own signal once, also when the value stays; the two that switch another
// setting say so as well.
TEST_F(SettingsTest, EachPropertyHasItsKeyAndItsOwnSignal)
{
    const QMetaObject& meta = Settings::staticMetaObject;
    // Each property is written from its default to the other value, twice: the
    // second write changes nothing and says nothing. (Screenshots switched off
    // switch the preview off, which is off already.)
    const QHash<QString, QStringList> alsoSent {
        {QStringLiteral("aiBriefs"), {QStringLiteral("aiBriefsChosenChanged")}},
    };
    const QHash<QString, QString> alsoStored {{QStringLiteral("aiBriefs"), Keys::aiBriefsChosen.key()}};

    // Keeps the loop below from passing because it had few or no properties to visit.
    ASSERT_GE(meta.propertyCount() - meta.propertyOffset(), 18);
    // Starting at the offset leaves out the properties inherited from QObject, which have no key.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        const QString name = QString::fromLatin1(p.name());
        SCOPED_TRACE(name.toStdString());
        // A file for each property, so that the stored keys checked at the end come from this
        // property's writes alone.
        const QString file = dir.filePath(name + QStringLiteral(".json"));
        UserDefaults defaults(file);
        Settings s(defaults);
        // Held by pointer because a QSignalSpy cannot be copied, which a QList asks of its
        // elements.
        QList<std::shared_ptr<QSignalSpy>> spies;
        QStringList signalNames;
        // Every signal Settings declares is watched, not just the expected one, so a signal sent
        // by mistake is caught as well.
        for (int m = meta.methodOffset(); m < meta.methodCount(); ++m) {
            if (meta.method(m).methodType() != QMetaMethod::Signal)
                continue;
            spies << std::make_shared<QSignalSpy>(&s, meta.method(m));
            signalNames << QString::fromLatin1(meta.method(m).name());
        }
        // Lists a signal's name once for each time it was sent, then clears the spies, so that a
        // round sees only its own signals.
        const auto sent = [&] {
            QStringList out;
            for (qsizetype n = 0; n < spies.size(); ++n) {
                for (int k = 0; k < spies[n]->count(); ++k)
                    out << signalNames[n];
                spies[n]->clear();
            }
            return out;
        };

        ASSERT_TRUE(p.hasNotifySignal());
        EXPECT_EQ(QString::fromLatin1(p.notifySignal().name()), name + QStringLiteral("Changed"));
        ASSERT_TRUE(p.isWritable());
        QVariant value;
        // The value must differ from the default, or the first round would not be a change to a
        // new value. A Boolean is flipped; the other types get a fixed value. A property of a new
        // type ends the whole test until it has a case here.
        switch (p.typeId()) {
        case QMetaType::Bool:
            value = !p.read(&s).toBool();
            break;
        case QMetaType::QString:
            value = QStringLiteral("/some/value");
            break;
        case QMetaType::LongLong:
            value = qint64(3);
            break;
        case QMetaType::QByteArray:
            value = QByteArray("null");
            break;
        default:
            FAIL() << "a property of an undeclared type";
        }
        // For aiBriefs the first round expects aiBriefsChanged and aiBriefsChosenChanged, and the
        // second expects an empty list.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(p.write(&s, value));
            EXPECT_EQ(p.read(&s), value);
            QStringList expected;
            if (round == 0)
                expected = QStringList {name + QStringLiteral("Changed")} + alsoSent.value(name);
            QStringList got = sent();
            // The names come in the order the signals are declared, not sent, so both lists are
            // sorted before they are compared.
            got.sort();
            expected.sort();
            EXPECT_EQ(got, expected);
        }
        // It stored exactly its own key, and the file holds the value.
        QStringList stored = defaults.storedKeys();
        // aiBriefs stores a second key as well; taking it out lets the rule of one key hold for
        // every property.
        stored.removeAll(alsoStored.value(name));
        ASSERT_EQ(stored.size(), 1) << stored.join(u' ').toStdString();
        EXPECT_EQ(UserDefaults(file).object(stored.first()), value);
    }
}

TEST_F(SettingsTest, SwitchesThatMoveOtherSettings)
{
    UserDefaults defaults(path());
    Settings s(defaults);
    QSignalSpy preview(&s, &Settings::notchScreenshotPreviewChanged);

    // The preview is stored, and said, only when the choice changes.
    s.setNotchScreenshotPreview(false);
    // The preview is off by default, so switching it off changes nothing and leaves no stored key.
    EXPECT_FALSE(Keys::notchScreenshotPreview.isStored(defaults));
    EXPECT_EQ(preview.count(), 0);
    s.setNotchScreenshotPreview(true);
    EXPECT_TRUE(Keys::notchScreenshotPreview.read(defaults));
    EXPECT_EQ(preview.count(), 1);

    // Screenshots to agents off switches the preview off; on leaves it off.
    preview.clear();
    s.setScreenshotsToAgents(true);
    EXPECT_TRUE(s.notchScreenshotPreview());
    EXPECT_EQ(preview.count(), 0);
    s.setScreenshotsToAgents(false);
    EXPECT_FALSE(s.notchScreenshotPreview());
    // Read from a second store, to show that the preview's change reached the file along with the
    // switch that caused it.
    EXPECT_FALSE(Keys::notchScreenshotPreview.read(UserDefaults(path())));
    EXPECT_EQ(preview.count(), 1);
    s.setScreenshotsToAgents(true);
    EXPECT_FALSE(s.notchScreenshotPreview());

    // Any answer about briefs, also the same one again, records that the user chose.
    s.setAiBriefs(s.aiBriefs());
    EXPECT_TRUE(s.aiBriefsChosen());
    // Takes the mark back behind the setter, so that the next answer has to set it again by
    // itself.
    Keys::aiBriefsChosen.write(defaults, false);
    s.setAiBriefs(false);
    EXPECT_TRUE(s.aiBriefsChosen());
    EXPECT_FALSE(s.aiBriefs());

    // An empty screenshot folder forgets the choice, once.
    QSignalSpy folder(&s, &Settings::screenshotsFolderChanged);
    s.setScreenshotsFolder(QStringLiteral("/home/u/Shots"));
    EXPECT_TRUE(Keys::screenshotsFolder.isStored(defaults));
    s.setScreenshotsFolder(QString());
    EXPECT_FALSE(Keys::screenshotsFolder.isStored(defaults));
    s.setScreenshotsFolder(QString());
    // Setting the folder counts once and forgetting it once; forgetting it again finds nothing
    // stored and sends nothing.
    EXPECT_EQ(folder.count(), 2);
}

// A value stored for the first time is a change even when it reads as the
// fallback did (a strict reading tells them apart); the same value again is not.
TEST_F(SettingsTest, AChangeIsSaidOnlyWhenTheStoredValueChanges)
{
    UserDefaults defaults(path());
    Settings s(defaults);
    QSignalSpy every(&s, &Settings::notchOnEveryDisplayChanged);
    const bool fallback = s.notchOnEveryDisplay();
    // The getter gives the same before and after, yet the key goes from absent to stored, which
    // counts as a change. The preview's setter differs: it leaves an unchanged choice unstored.
    s.setNotchOnEveryDisplay(fallback);
    EXPECT_EQ(every.count(), 1);
    EXPECT_TRUE(Keys::notchOnEveryDisplay.isStored(defaults));
    s.setNotchOnEveryDisplay(fallback);
    EXPECT_EQ(every.count(), 1);
    s.setNotchOnEveryDisplay(!fallback);
    EXPECT_EQ(every.count(), 2);
}
