/*
 * Runs tables of text through the Words functions and compares the results with the expected text.
 * Two measures of length matter: characters, where a letter with its marks, a flag or a joined
 * family counts as one, and the UTF-16 units a QString stores. Many rows put a limit in the middle
 * of a character, because a cut there would break it. Where one character is itself too long for
 * layout, Words::maxMarks and Words::maxClusterUnits bound what is kept.
 */
#include "platform/Words.h"

#include "QtPrinters.h"

#include <QDir>

#include <gtest/gtest.h>

// Digits count with letters while a full stop and an underscore separate, so "v2.1_beta" gives v2,
// 1 and beta. Text of separators alone gives no runs, not one empty run.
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
    // A line feed isn't a blank here and stops the trimming, so even the spaces next to it stay.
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
    // A bare prefix test would turn this sibling folder into "~-other/x".
    EXPECT_EQ(Words::homeAbbreviated(home + QStringLiteral("-other/x")), home + QStringLiteral("-other/x"));
    EXPECT_EQ(Words::homeAbbreviated(QStringLiteral("/etc")), QStringLiteral("/etc"));
}

TEST(Words, LayoutSliceKeepsWholeCharactersAndCutsEveryShape)
{
    const QString pile = QStringLiteral("a") + QString(5000, QChar(0x0301));
    // Four people of two units each and three joiners: 11 units that count as one character.
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QString chain;
    for (int i = 0; i < 2000; ++i)
        chain += QStringLiteral("\U0001F469\u200D");
    const struct
    {
        const char* name;
        QString text;
        // Of the two limits, the first one reached ends the slice: "one\ntwo\nthree" with 40
        // characters and 2 lines stops at the second line feed, which is left out. In
        // "a\r\nb\r\nc" the return before that line feed stays.
        qsizetype characters;
        qsizetype lines;
        QString shown;
        // True whenever something was left out, not only at the end: "a", 2000 marks and "b" come
        // back with both letters and still count as cut, because marks were dropped. Asking for 0
        // characters of "abc" gives an empty text that is cut.
        bool cut;
    } cases[] = {
        {"empty", QString(), 10, 10, QString(), false},
        {"short", QStringLiteral("fix the build"), 40, 1, QStringLiteral("fix the build"), false},
        {"exactly the limit", QStringLiteral("abcde"), 5, 1, QStringLiteral("abcde"), false},
        {"one past the limit", QStringLiteral("abcdef"), 5, 1, QStringLiteral("abcde"), true},
        {"nothing asked", QStringLiteral("abc"), 0, 1, QString(), true},
        {"lines past the limit", QStringLiteral("one\ntwo\nthree"), 40, 2, QStringLiteral("one\ntwo"), true},
        {"a letter and its accent stay together", QStringLiteral("e\u0301e\u0301e\u0301"), 2, 1,
            QStringLiteral("e\u0301e\u0301"), true},
        {"flags stay whole", QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EE\U0001F1F9"), 2, 1,
            QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"), true},
        {"a family joined by joiners stays whole", family + family + family, 2, 1, family + family, true},
        {"a character outside the plane is never split", QStringLiteral("\U0001F600\U0001F600\U0001F600"), 2, 1,
            QStringLiteral("\U0001F600\U0001F600"), true},
        {"a skin tone stays on its hand", QStringLiteral("\U0001F44B\U0001F3FD\U0001F44B\U0001F3FD"), 1, 1,
            QStringLiteral("\U0001F44B\U0001F3FD"), true},
        {"a pile of marks keeps its first few", pile.left(2001) + QStringLiteral("b"), 10, 1,
            QStringLiteral("a") + QString(Words::maxMarks, QChar(0x0301)) + QStringLiteral("b"), true},
        {"a pile longer than the walk reads keeps its letter", pile + QStringLiteral("b"), 10, 1,
            QStringLiteral("a") + QString(Words::maxMarks, QChar(0x0301)), true},
        {"right-to-left text and its controls are characters", QStringLiteral("\u202Bשלום\u202C ok"), 3, 1,
            QStringLiteral("\u202Bשל"), true},
        {"a line feed after a return", QStringLiteral("a\r\nb\r\nc"), 40, 2, QStringLiteral("a\r\nb\r"), true},
    };
    for (const auto& c : cases) {
        const Words::Slice slice = Words::layoutSlice(c.text, c.characters, c.lines);
        EXPECT_EQ(slice.text, c.shown) << c.name;
        EXPECT_EQ(slice.cut, c.cut) << c.name;
    }
    // An endless joined sequence is one character: cut to its first units.
    const Words::Slice joined = Words::layoutSlice(chain + QStringLiteral(" and more"), 100, 1);
    EXPECT_TRUE(joined.cut);
    // An empty result would also meet the size limit below, so it is ruled out: a character too
    // long to keep whole is still shown in part.
    EXPECT_FALSE(joined.text.isEmpty());
    EXPECT_TRUE(chain.startsWith(joined.text));
    EXPECT_LE(joined.text.size(), Words::maxClusterUnits);
    // The ellipsis comes on top of the limit, so a limit of 3 gives 4 characters here, and it is
    // added only when something was cut.
    EXPECT_EQ(Words::shortened(QStringLiteral("abcdef"), 3, 1), QStringLiteral("abc\u2026"));
    EXPECT_EQ(Words::shortened(QStringLiteral("abc"), 3, 1), QStringLiteral("abc"));
}

TEST(Words, LayoutSliceOfHugeTextsIsSmall)
{
    QString words;
    while (words.size() < (1 << 20))
        words += QStringLiteral("the cache was cold ");
    QString lines;
    for (int i = 0; i < 100'000; ++i)
        lines += QStringLiteral("ok\n");
    QString marked;
    // 20,000 letters with 60 marks each make 1,220,000 units. With a limit on characters alone,
    // 4000 × 61 = 244,000 units would get through.
    for (int i = 0; i < 20'000; ++i)
        marked += QStringLiteral("a") + QString(60, QChar(0x0316));
    const struct
    {
        const char* name;
        QString text;
    } cases[] = {
        {"a megabyte of words", words},
        {"a megabyte in one word", QString(1 << 20, QLatin1Char('x'))},
        {"100,000 short lines", lines},
        {"many letters under many marks", marked},
        {"a megabyte of marks alone", QString(1 << 20, QChar(0x0301))},
    };
    for (const auto& c : cases) {
        const Words::Slice slice = Words::layoutSlice(c.text, 4000, 80);
        EXPECT_TRUE(slice.cut) << c.name;
        // A kept character is at most one letter and maxMarks marks. The sum holds because the
        // samples use only letters of one unit.
        EXPECT_LE(slice.text.size(), 4000 * (1 + Words::maxMarks)) << c.name;
        // 80 lines have at most 79 line feeds between them, as the one that ends the last line is
        // left out.
        EXPECT_LE(slice.text.count(QLatin1Char('\n')), 79) << c.name;
        EXPECT_LE(Words::characterCount(slice.text), 4000) << c.name;
    }
}

TEST(Words, LeftCharactersCountsCharactersLongerThanItFirstReads)
{
    const QString marks = QString(300, QChar(0x0301));
    // In the last row the letter and 18 marks fill 19 units, so the pair of the next mark takes
    // the 20th and 21st. The 18 is tied to how much leftCharacters reads first: if that changes,
    // the row may still pass but no longer tests the split.
    const struct
    {
        const char* name;
        QString text;
        qsizetype count;
        QString left;
    } cases[] = {
        {"plain", QStringLiteral("abcdef"), 3, QStringLiteral("abc")},
        {"fewer than asked", QStringLiteral("ab"), 3, QStringLiteral("ab")},
        {"a long character first", QStringLiteral("a") + marks + QStringLiteral("bc"), 1, QStringLiteral("a") + marks},
        {"a long character at the end", QStringLiteral("ab") + marks, 2, QStringLiteral("ab") + marks},
        {"long characters all along", QString(QStringLiteral("a") + marks).repeated(3), 2,
            QString(QStringLiteral("a") + marks).repeated(2)},
        // The first reading ends inside the pair of units of a mark that belongs to the character.
        {"a mark outside the plane across the first reading",
            QStringLiteral("a") + QString(18, QChar(0x0301)) + QStringLiteral("\U0001D167b"), 1,
            QStringLiteral("a") + QString(18, QChar(0x0301)) + QStringLiteral("\U0001D167")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Words::leftCharacters(c.text, c.count), c.left) << c.name;
}

TEST(Words, LeftWithinKeepsWholeCharactersInItsUnits)
{
    // Each half takes two units. With "a" in front, a limit of 3 ends between the halves, where no
    // pair of units is split but the flag would be.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    // 3 × 2 + 2 = 8 units, so with the "a" before it the family needs 9: a limit of 7 falls inside
    // it and 9 just fits.
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    const struct
    {
        const char* name;
        QString text;
        qsizetype units;
        QString left;
    } cases[] = {
        {"fits", QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {"plain", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {"nothing asked", QStringLiteral("abc"), 0, QString()},
        {"less than nothing", QStringLiteral("abc"), -5, QString()},
        {"a mark past the limit takes its letter", QStringLiteral("abe\u0301f"), 3, QStringLiteral("ab")},
        {"a mark at the limit stays", QStringLiteral("abe\u0301f"), 4, QStringLiteral("abe\u0301")},
        {"a flag across the limit", QStringLiteral("a") + flag + QStringLiteral("b"), 3, QStringLiteral("a")},
        {"a pair of units across the limit", QStringLiteral("a\U0001F600b"), 2, QStringLiteral("a")},
        {"a joined family across the limit", QStringLiteral("a") + family + QStringLiteral("b"), 7,
            QStringLiteral("a")},
        {"a joined family within", QStringLiteral("a") + family + QStringLiteral("b"), 9, QStringLiteral("a") + family},
        {"one letter under 5,000 marks", QStringLiteral("a") + QString(5000, QChar(0x0301)), 100, QString()},
        {"a lone low surrogate is a character", QString(3, QChar(0xDC00)), 2, QString(2, QChar(0xDC00))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Words::leftWithin(c.text, c.units), c.left) << c.name;
}
