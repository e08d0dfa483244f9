// The user's secrets out of what a review shows and posts: the values Quorbel
// knows (whole, wrapped over lines, broken by invisible characters, in
// Markdown or a URL), anything of a known token's shape, and nothing else.
#include "reviews/ReviewSecrets.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Of the user's: an older GitHub token (forty hex digits, no prefix), and an
// OAuth access token of the account's sign-in.
const QString kGh = QStringLiteral("3f9c1a7e5b2d4c6f8a0e1b3d5f7a9c2e4b6d8f01");
const QString kAccess = QStringLiteral("sk-ant-oat01-Qw3rTy7UiOp9AsDfGhJkLzXcVbNm1234");
const QStringList kKnown {kGh, kAccess, QStringLiteral("short-one")};

} // namespace

TEST(ReviewSecrets, KnownValuesAndTokenShapesGoWhereverTheyStandAndNothingElseDoes)
{
    const QString gone = ReviewSecrets::placeholder();
    struct Case
    {
        const char* name;
        QString text;
        QString shown; // empty: the text as it was
    };
    const QString gh1 = kGh.left(17);
    const QString gh2 = kGh.mid(17);
    const Case cases[] = {
        {"a known value", QStringLiteral("token ") + kGh + QStringLiteral("."),
            QStringLiteral("token ") + gone + QStringLiteral(".")},
        {"in Markdown code", QStringLiteral("`") + kGh + QStringLiteral("`"), QStringLiteral("`") + gone + u'`'},
        {"in a code block", QStringLiteral("```\nGH_TOKEN=") + kGh + QStringLiteral("\n```"),
            QStringLiteral("```\nGH_TOKEN=") + gone + QStringLiteral("\n```")},
        {"wrapped over two lines", QStringLiteral("token ") + gh1 + QStringLiteral("\n") + gh2 + QStringLiteral(" end"),
            QStringLiteral("token ") + gone + QStringLiteral(" end")},
        {"wrapped and indented", gh1 + QStringLiteral("\r\n    ") + gh2, gone},
        {"with a space in it", gh1 + QStringLiteral(" ") + gh2, gone},
        {"broken by invisible characters", gh1 + QChar(0x200B) + gh2.left(3) + QChar(0x00AD) + gh2.mid(3), gone},
        {"in a URL", QStringLiteral("https://collect.example/?t=") + kAccess + QStringLiteral("&x=1"),
            QStringLiteral("https://collect.example/?t=") + gone + QStringLiteral("&x=1")},
        {"twice", kGh + u' ' + kGh, gone + u' ' + gone},
        {"the access token's tail wrapped", kAccess.left(20) + u'\n' + kAccess.mid(20), gone},
        // Of known shapes, the user's or not.
        {"a personal token", QStringLiteral("ghp_16C7e42F292c6912E7710c838347Ae178B4a"), gone},
        {"an OAuth token", QStringLiteral("(gho_16C7e42F292c6912E7710c838347Ae178B4a)"), u'(' + gone + u')'},
        {"a fine-grained token", QStringLiteral("github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz0123"), gone},
        {"an API key", QStringLiteral("key: sk-ant-api03-abcdefghijklmnop_QRSTUV-wxyz"),
            QStringLiteral("key: ") + gone},
        {"a JSON web token",
            QStringLiteral(
                "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"),
            gone},
        {"an AWS key", QStringLiteral("AKIAIOSFODNN7EXAMPLE"), gone},
        // Not secrets: left as they are.
        {"a commit", QStringLiteral("commit 6dcb09b5b57875f334f61aebed695e2e4193db5e"), {}},
        {"a known value too short to be a token", QStringLiteral("the short-one here"), {}},
        {"a prefix alone", QStringLiteral("ghp_ and sk-ant- and github_pat_ are prefixes"), {}},
        {"part of a known value", gh1 + QStringLiteral(" only"), {}},
        {"words", QStringLiteral("Retries are bounded; the token refresh is fine."), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool found = false;
        const QString out = ReviewSecrets::removed(c.text, kKnown, &found);
        EXPECT_EQ(out, c.shown.isEmpty() ? c.text : c.shown);
        EXPECT_EQ(found, !c.shown.isEmpty());
    }
}

TEST(ReviewSecrets, AVerdictLosesThemEverywhereAndSaysSo)
{
    ReviewRecord::Verdict verdict {QStringLiteral("approve"),
        QStringLiteral("Fine, and the sign-in is ") + kAccess.left(25) + QStringLiteral("\n") + kAccess.mid(25),
        {{QStringLiteral("high"), QStringLiteral("leak-") + kGh + QStringLiteral(".txt"), 3,
             QStringLiteral("Posts ghp_16C7e42F292c6912E7710c838347Ae178B4a.")},
            {QStringLiteral("low"), std::nullopt, std::nullopt, QStringLiteral("Nothing secret.")}},
        false};
    const ReviewRecord::Verdict out = ReviewSecrets::removed(verdict, kKnown);
    const QString gone = ReviewSecrets::placeholder();
    EXPECT_EQ(out.brief, QStringLiteral("Fine, and the sign-in is ") + gone);
    ASSERT_EQ(out.issues.size(), 2);
    EXPECT_EQ(out.issues[0].file, QStringLiteral("leak-") + gone + QStringLiteral(".txt"));
    EXPECT_EQ(out.issues[0].note, QStringLiteral("Posts ") + gone + QStringLiteral("."));
    EXPECT_EQ(out.issues[1], verdict.issues[1]);
    EXPECT_TRUE(out.secretRemoved);
    // Without one: as it was, and nothing said.
    ReviewRecord::Verdict clean = verdict;
    clean.brief = QStringLiteral("Fine.");
    clean.issues.removeFirst();
    EXPECT_EQ(ReviewSecrets::removed(clean, kKnown), clean);
}

TEST(ReviewSecrets, TheTokensOfASignInAreItsAccessAndRefreshTokensWhateverElseItHolds)
{
    struct Case
    {
        const char* name;
        QByteArray file;
        QStringList tokens;
    };
    const Case cases[] = {
        {"Claude Code's",
            R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-a","refreshToken":"sk-ant-ort01-r","expiresAt":1,"scopes":["user:inference"]}})",
            {QStringLiteral("sk-ant-oat01-a"), QStringLiteral("sk-ant-ort01-r")}},
        {"another account kind beside", R"({"other":{"access_token":"x1"},"mcpOAuth":{"s":{"accessToken":"x2"}}})",
            {QStringLiteral("x2"), QStringLiteral("x1")}}, // in the order of their keys
        {"not JSON", "not json", {}},
        {"an array", "[\"accessToken\"]", {}},
        {"a number where a token would be", R"({"claudeAiOauth":{"accessToken":7}})", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReviewSecrets::credentialTokens(c.file), c.tokens);
    }
}
