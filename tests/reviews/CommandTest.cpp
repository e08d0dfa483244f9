// The claude command line of a review, and the verdict or failure text taken
// from what claude printed.
#include "reviews/PRReviews.h"
#include "reviews/ReviewCommand.h"

#include "QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Review = PRReviews::Review;

// Profile and model are left unset, so each test adds only what it needs to a copy. The quotes
// inside the title matter: the prompt test expects them unescaped, as ("Add "retries"").
Review sample()
{
    Review r;
    r.prID = QStringLiteral("PR_1");
    r.repo = QStringLiteral("acme/tools");
    r.number = 42;
    r.title = QStringLiteral("Add \"retries\"");
    r.sessionID = QStringLiteral("0b6d2f9e-31c4-4a57-8a5e-6f3d9c1e2b70");
    return r;
}

// A result line as Claude Code prints it in print mode with --output-format json.
QByteArray resultLine(const QByteArray& extra)
{
    // `extra` is spliced in after a comma, so it must be one or more complete JSON members with no
    // comma at either end. `is_error` is fixed to false here, which is why the error cases spell
    // out their whole line.
    return "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false," + extra + "}";
}

} // namespace

TEST(ReviewCommandTest, ThePromptWithAndWithoutAProfile)
{
    const Review r = sample();
    const QString base = QStringLiteral(
        "Review pull request #42 in acme/tools (\"Add \"retries\"\") for me. Its code isn't checked out here; read it"
        " through gh.\nRead it with `gh pr view 42 --repo acme/tools --comments` and `gh pr diff 42 --repo acme/tools`."
        "\nLook for what would block merging: bugs, security problems, breaking changes, missing tests for risky logic."
        " Skip style nits.\nYou can't change anything, and don't try to post on GitHub.");
    // Kept apart from `base` because the profile's section goes between the two; the answer format
    // stays last either way.
    const QString answer = QStringLiteral(
        "\nAnswer with a verdict (approve, request_changes or comment), a brief of one or two sentences, and the issues"
        " that matter, most important first, with file and line when you know them. No issues is a fine answer.");
    EXPECT_EQ(ReviewCommand::prompt(r, false), base + answer);
    EXPECT_TRUE(ReviewCommand::prompt(r, true).contains(QStringLiteral(
        "for me. Its code is checked out in the current folder at the PR's head, for context around the change.\n")));

    ReviewProfile p;
    // Names are trimmed and blank ones dropped, so these three entries give only `lint` and
    // `security`.
    p.skills = {QStringLiteral("  lint\t"), QStringLiteral(" "), QStringLiteral("security")};
    // The white space shows that trimming comes before the cut: cutting first would spend three of
    // the 4000 characters on "\n  " and leave 3997 x's.
    p.instructions = QStringLiteral("\n  ") + QString(5000, u'x') + QStringLiteral("  \n");
    Review withProfile = r;
    withProfile.profile = p;
    EXPECT_EQ(ReviewCommand::prompt(withProfile, false),
        base
            + QStringLiteral("\nBefore reviewing, load these skills with the Skill tool and review the way they say:"
                             " `lint`, `security`. Where a skill asks for something you can't do here (edit files,"
                             " run commands, post), skip that part.\nThe user's instructions for this review. Where"
                             " they differ from the focus above, follow them; staying read-only and the answer format"
                             " below still apply.\n<instructions>\n")
            + QString(4000, u'x') + QStringLiteral("\n</instructions>") + answer);

    // Cut by characters as the editor counts them: 4000 flags (each two code
    // points, four UTF-16 units) stay 4000 whole flags; an accent stays on its letter.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    // An e followed by a combining accent: two UTF-16 units, but one character to the limit.
    const QString accented = QStringLiteral("e\u0301");
    // Each row goes past the limit in a way that a cut by UTF-16 units would get wrong. For the
    // flags such a cut would keep 1000, as 4000 / 4 = 1000. In the family row the 3999 a's leave
    // room for one more character, so the whole joined emoji (eight units) stays and only the b
    // goes.
    const struct
    {
        const char* name;
        QString instructions;
        QString kept;
    } cuts[] = {
        {"flags", flag.repeated(4100), flag.repeated(4000)},
        {"accents", accented.repeated(4001), accented.repeated(4000)},
        {"a family emoji at the cut",
            QString(3999, u'a') + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467b"),
            QString(3999, u'a') + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")},
    };
    for (const auto& c : cuts) {
        ReviewProfile cut;
        cut.instructions = c.instructions;
        // The opening tag is part of the expected ending, so text kept in excess would fail as
        // surely as text lost.
        EXPECT_TRUE(ReviewCommand::profileSection(cut).endsWith(
            QStringLiteral("<instructions>\n") + c.kept + QStringLiteral("\n</instructions>")))
            << c.name;
    }

    // A profile with nothing but white space must add no section at all, just like having no
    // profile; otherwise the prompt would carry empty headings.
    ReviewProfile blank;
    blank.skills = {QStringLiteral("  ")};
    blank.instructions = QStringLiteral(" \n ");
    EXPECT_EQ(ReviewCommand::profileSection(blank), QString());
    EXPECT_EQ(ReviewCommand::profileSection(std::nullopt), QString());
}

TEST(ReviewCommandTest, TheSeventeenArguments)
{
    Review r = sample();
    r.model = PRReviews::Model::opus;
    const QStringList args = ReviewCommand::arguments(r, true);
    // Fatal on a mismatch, since the checks below index up to 16.
    ASSERT_EQ(args.size(), 17);
    EXPECT_EQ(args[0], QStringLiteral("-p"));
    EXPECT_EQ(args[1], ReviewCommand::prompt(r, true));
    EXPECT_EQ(args.mid(2, 7),
        (QStringList {QStringLiteral("--model"), QStringLiteral("opus"), QStringLiteral("--session-id"), r.sessionID,
            QStringLiteral("--settings"), QStringLiteral("{\"disableAllHooks\":true}"),
            QStringLiteral("--strict-mcp-config")}));
    // Index 7 is the settings JSON, counted without the backslashes of the C++ literal.
    EXPECT_EQ(args[7].size(), 24);
    EXPECT_EQ(args[9], QStringLiteral("--allowedTools"));
    // The GitHub CLI may read this pull request only.
    EXPECT_EQ(args[10],
        QStringLiteral("Read,Grep,Glob,Skill,Bash(gh pr view 42 --repo acme/tools:*),Bash(gh pr diff 42 --repo"
                       " acme/tools:*),Bash(gh pr checks 42 --repo acme/tools:*),Bash(git log:*),Bash(git diff:*),"
                       "Bash(git show:*),Bash(git blame:*)"));
    EXPECT_EQ(args.mid(11, 5),
        (QStringList {QStringLiteral("--disallowedTools"), QStringLiteral("Edit,Write,NotebookEdit,WebFetch,WebSearch"),
            QStringLiteral("--output-format"), QStringLiteral("json"), QStringLiteral("--json-schema")}));
    // The length notices any character added to or lost from the schema text, but not a
    // reordering; the parsed checks below cover the required fields by name and order.
    EXPECT_EQ(args[16].size(), 527);
    // Text that doesn't parse gives an empty object, so the list checks that follow would fail
    // rather than crash.
    const QJsonObject schema = QJsonDocument::fromJson(args[16].toUtf8()).object();
    EXPECT_EQ(schema.value(QLatin1String("required")).toVariant().toStringList(),
        (QStringList {QStringLiteral("verdict"), QStringLiteral("brief"), QStringLiteral("issues")}));
    // File and line are not required of an issue, which is why the verdict test below has one
    // without them.
    EXPECT_EQ(schema.value(QLatin1String("properties"))
                  .toObject()
                  .value(QLatin1String("issues"))
                  .toObject()
                  .value(QLatin1String("items"))
                  .toObject()
                  .value(QLatin1String("required"))
                  .toVariant()
                  .toStringList(),
        (QStringList {QStringLiteral("severity"), QStringLiteral("note")}));
}

TEST(ReviewCommandTest, VerdictsAndFailureTexts)
{
    // The second issue has an unknown severity and neither file nor line; the last check of this
    // test expects it to be kept.
    const QByteArray approve = resultLine(
        "\"result\":\"\",\"structured_output\":{\"verdict\":\"approve\",\"brief\":\"Fine.\",\"issues\":[{\"severity\":"
        "\"low\",\"file\":\"a.cpp\",\"line\":3,\"note\":\"Nit.\"},{\"severity\":\"weird\",\"note\":\"Odd.\"}]}");
    struct Case
    {
        const char* name;
        QByteArray output;
        std::optional<QString> verdict; // its word, when there is one
        QString error; // the failure text otherwise
    };
    // Several results in one output are settled from the end: an error line or a bare string as
    // the answer is passed over for an earlier verdict, but a later answer object without its
    // brief is not, and leaves no verdict. The failure text is the result's string, or the last
    // line that isn't blank when there is no result line, or else the fixed sentence. It is cut to
    // 200 characters, counted as in the instructions: 250 flags become 200 whole flags.
    const Case cases[] = {
        {"a verdict", "{\"type\":\"system\"}\n" + approve + "\n", QStringLiteral("approve"), {}},
        {"an error line after a verdict",
            approve
                + "\n{\"type\":\"result\",\"is_error\":true,\"result\":\"API Error: 529\",\"structured_output\":{}}",
            QStringLiteral("approve"), {}},
        {"a broken answer after a good one",
            approve + "\n"
                + resultLine("\"result\":\"done\",\"structured_output\":{\"verdict\":\"approve\",\"issues\":[]}"),
            std::nullopt, QStringLiteral("done")},
        {"a bare answer is skipped", approve + "\n" + resultLine("\"result\":\"x\",\"structured_output\":\"approve\""),
            QStringLiteral("approve"), {}},
        {"an error result",
            "{\"type\":\"result\",\"is_error\":true,\"result\":\"Invalid API key · Please run /login\"}", std::nullopt,
            QStringLiteral("Invalid API key · Please run /login")},
        {"a result that is no string", "garbage\n" + resultLine("\"result\":5"), std::nullopt,
            QStringLiteral("Claude didn't return a verdict")},
        {"text only", "Error: not logged in\nsecond line\n\n", std::nullopt, QStringLiteral("second line")},
        {"a long last line", QByteArray(300, 'x') + "\n", std::nullopt, QString(200, u'x')},
        {"nothing", "\n\n", std::nullopt, QStringLiteral("Claude didn't return a verdict")},
        {"a long error result", resultLine("\"result\":\"" + QByteArray(250, 'e') + "\""), std::nullopt,
            QString(200, u'e')},
        {"a long line of flags", QStringLiteral("\U0001F1EB\U0001F1F7").repeated(250).toUtf8(), std::nullopt,
            QStringLiteral("\U0001F1EB\U0001F1F7").repeated(200)},
        {"a long error result with accents",
            resultLine("\"result\":\"" + QStringLiteral("e\u0301").repeated(201).toUtf8() + "\""), std::nullopt,
            QStringLiteral("e\u0301").repeated(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = ReviewCommand::verdict(c.output);
        EXPECT_EQ(v.has_value(), c.verdict.has_value());
        // Both sides are tested so that neither empty optional is read; a mismatch has already
        // failed on the line above.
        if (v && c.verdict)
            EXPECT_EQ(v->verdict, *c.verdict);
        else
            EXPECT_EQ(ReviewCommand::errorMessage(c.output), c.error);
    }
    // Ill-formed UTF-8 reads as U+FFFD, in the answer and in the failure text alike.
    const auto odd = ReviewCommand::verdict(resultLine(
        "\"result\":\"\",\"structured_output\":{\"verdict\":\"comment\",\"brief\":\"caf\xff\",\"issues\":[]}"));
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->brief, QStringLiteral("caf\uFFFD"));
    // Plain output takes the last-line path, while the next check takes the JSON result path; both
    // must decode the stray byte alike.
    EXPECT_EQ(ReviewCommand::errorMessage("fatal: caf\xff\n"), QStringLiteral("fatal: caf\uFFFD"));
    EXPECT_EQ(ReviewCommand::errorMessage(resultLine("\"result\":\"caf\xff\"")), QStringLiteral("caf\uFFFD"));

    const auto v = ReviewCommand::verdict(approve);
    ASSERT_TRUE(v.has_value());
    // Compares whole issues in order: the unknown severity stays as written, and a missing file or
    // line is nullopt, not an empty string or 0.
    EXPECT_EQ(v->issues,
        (QList<PRReviews::Issue> {{QStringLiteral("low"), QStringLiteral("a.cpp"), 3, QStringLiteral("Nit.")},
            {QStringLiteral("weird"), std::nullopt, std::nullopt, QStringLiteral("Odd.")}}));
}
