#include "platform/Words.h"

#include "QtPrinters.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(Words, AlphanumericRunsOfAnyScript)
{
    const struct
    {
        const char* text;
        QStringList runs;
    } cases[] = {
        {"", {}},
        {" -- ", {}},
        {"fix the CI, then push!", {"fix", "the", "CI", "then", "push"}},
        {"v2.1_beta", {"v2", "1", "beta"}},
        {"naïve café", {"naïve", "café"}},
        {"e\u0301t\u00e9", {"e\u0301t\u00e9"}}, // a combining mark stays in its word
        {"日本語 テスト", {"日本語", "テスト"}},
        {"a\U0001F600b", {"a", "b"}}, // an emoji outside the BMP separates
        {"x\U0001D7D9y", {"x\U0001D7D9y"}}, // a digit outside the BMP belongs
    };
    for (const auto& c : cases)
        EXPECT_EQ(Words::alphanumericRuns(QString::fromUtf8(c.text)), c.runs) << c.text;
}

TEST(Words, TrimmingKeepsWhatIsNotAsked)
{
    EXPECT_EQ(Words::trimmedBlanks(QStringLiteral(" \t a b \t ")), QStringLiteral("a b"));
    EXPECT_EQ(Words::trimmedBlanks(QStringLiteral("\n a \n")), QStringLiteral("\n a \n"));
    EXPECT_EQ(Words::trimmedBlanks(QStringLiteral(" \t ")), QString());
    EXPECT_EQ(Words::trimmedOf(QStringLiteral("\"'quoted'\""), u"\"'"), QStringLiteral("quoted"));
    EXPECT_EQ(Words::trimmedOf(QStringLiteral("xx"), u"x"), QString());
    EXPECT_EQ(Words::trimmedOf(QStringLiteral("abc"), u""), QStringLiteral("abc"));
}

TEST(Words, HomeAbbreviatedOnlyAtAFolderBoundary)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(Words::homeAbbreviated(home), QStringLiteral("~"));
    EXPECT_EQ(Words::homeAbbreviated(home + QStringLiteral("/src/app")), QStringLiteral("~/src/app"));
    EXPECT_EQ(Words::homeAbbreviated(home + QStringLiteral("-other/x")), home + QStringLiteral("-other/x"));
    EXPECT_EQ(Words::homeAbbreviated(QStringLiteral("/etc")), QStringLiteral("/etc"));
}
