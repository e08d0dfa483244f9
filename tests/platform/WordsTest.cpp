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
        {"", {}}, {" -- ", {}},
        {"fix the CI, then push!",
            {QStringLiteral("fix"), QStringLiteral("the"), QStringLiteral("CI"), QStringLiteral("then"),
                QStringLiteral("push")}},
        {"v2.1_beta", {QStringLiteral("v2"), QStringLiteral("1"), QStringLiteral("beta")}},
        {"naïve café", {QStringLiteral("naïve"), QStringLiteral("café")}},
        {"e\u0301t\u00e9", {QStringLiteral("e\u0301t\u00e9")}}, // a combining mark stays in its word
        {"日本語 テスト", {QStringLiteral("日本語"), QStringLiteral("テスト")}},
        {"a\U0001F600b", {QStringLiteral("a"), QStringLiteral("b")}}, // an emoji outside the BMP separates
        {"x\U0001D7D9y", {QStringLiteral("x\U0001D7D9y")}}, // a digit outside the BMP belongs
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
