#include "agents/HookToken.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"

#include "QtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("hookToken");

struct Stores
{
    QTemporaryDir dir;
    SecureStore store {dir.filePath(QStringLiteral("secrets.json"))};
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST(HookToken, MadeOnceAndKeptAcrossRuns)
{
    Stores s;
    const QString token = HookToken::get(s.store, s.defaults);
    EXPECT_TRUE(HookToken::isWellFormed(token)) << token.toStdString();
    EXPECT_EQ(HookToken::get(s.store, s.defaults), token);
    SecureStore nextRun(s.store.filePath());
    EXPECT_EQ(HookToken::get(nextRun, s.defaults), token);
    EXPECT_NE(HookToken::make(), HookToken::make());
}

TEST(HookToken, WellFormedTokenInTheDefaultsIsTakenOver)
{
    Stores s;
    const QString old = QStringLiteral("00112233445566778899aabbccddeeff0011223344556677");
    s.defaults.set(kKey, old);
    EXPECT_EQ(HookToken::get(s.store, s.defaults), old);
    EXPECT_FALSE(s.defaults.hasStoredValue(kKey));
    EXPECT_EQ(s.store.value(kKey), old.toLatin1());
}

TEST(HookToken, AnyOtherValueInTheDefaultsIsDiscarded)
{
    const QVariant values[] = {
        QStringLiteral("00112233445566778899AABBCCDDEEFF0011223344556677"), // upper case
        QStringLiteral("00112233445566778899aabbccddeeff001122334455667"), // 47
        QStringLiteral("x' ; touch /tmp/owned ; echo '"),
        QStringLiteral("00112233445566778899aabbccddeeff00112233445566778"), // 49
        QVariant(42),
        QStringLiteral(""),
    };
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        Stores s;
        s.defaults.set(kKey, value);
        const QString token = HookToken::get(s.store, s.defaults);
        EXPECT_TRUE(HookToken::isWellFormed(token));
        EXPECT_NE(token, value.toString());
        EXPECT_FALSE(s.defaults.hasStoredValue(kKey));
    }
}

TEST(HookToken, MalformedStoredValueIsReplaced)
{
    Stores s;
    s.store.setValue(kKey, "not-a-token");
    const QString token = HookToken::get(s.store, s.defaults);
    EXPECT_TRUE(HookToken::isWellFormed(token));
    EXPECT_EQ(s.store.value(kKey), token.toLatin1());
}

TEST(HookToken, StoreThatRefusesStillGivesOneTokenForTheRun)
{
    QTemporaryDir dir;
    // A file where the store's folder should be: nothing can be written under it.
    ASSERT_TRUE(QFile(dir.filePath("blocker")).open(QIODevice::WriteOnly));
    SecureStore store(dir.filePath(QStringLiteral("blocker/secrets.json")));
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const QString old = QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddccbbaa9988");
    defaults.set(kKey, old);
    EXPECT_EQ(HookToken::get(store, defaults), old);
    EXPECT_EQ(HookToken::get(store, defaults), old);
    // Left where it was, so the next run finds the same token.
    EXPECT_EQ(defaults.string(kKey), old);
}
