/*
 * Turns a review record into the argument list of a claude run and reads the answer back from what
 * the run printed. arguments() puts the prompt, the tool lists and the JSON schema together; the
 * schema describes the object that verdict() later takes from the result line's structured_output.
 * errorMessage() goes over the same output for a text to show when there is no verdict. Both read
 * from the last line up through the same helpers, and nothing is kept between calls.
 */
#include "reviews/ReviewCommand.h"

#include "platform/Words.h"
#include "reviews/ReviewSkills.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Limits the profile's instructions, which travel with the whole prompt in a single command-line
// argument.
constexpr qsizetype kMaxInstructions = 4000;
constexpr qsizetype kMaxErrorText = 200;

// Calls `visit` with each non-empty line of the output, the last first, until
// it returns true. The lines are views into the output: nothing is copied.
template <typename Visit> void fromLastLine(QByteArrayView output, Visit visit)
{
    // `end` is one past the line being looked at. For "a\nb\n" it goes 4, 3, 1, -1: an empty line
    // is skipped, then "b" and "a" are visited.
    qsizetype end = output.size();
    while (end > 0) {
        const qsizetype start = output.first(end).lastIndexOf('\n') + 1;
        const QByteArrayView line = output.sliced(start, end - start);
        // Steps over the line break. On the first line no break is found, so start is 0 and end
        // becomes -1, which ends the loop.
        end = start - 1;
        if (!line.isEmpty() && visit(line))
            return;
    }
}

// The line as a JSON object, if it is one; ill-formed UTF-8 reads as U+FFFD,
// as the text of the output does.
std::optional<QJsonObject> objectOf(QByteArrayView line)
{
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    // The second parse is paid for only when the bytes are not valid UTF-8: decoding and encoding
    // them again puts replacement characters where the bad bytes were, so one broken character
    // does not lose the whole line.
    if (error.error == QJsonParseError::IllegalUTF8String)
        doc = QJsonDocument::fromJson(QString::fromUtf8(line).toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// A missing "type" yields an undefined value, which equals no string, so such objects are simply
// not result lines.
bool isResultLine(const QJsonObject& o)
{
    return o.value(QLatin1String("type")) == QJsonValue(QStringLiteral("result"));
}

} // namespace

namespace ReviewCommand {

// Rules by command prefix: for number 12 in o/r the first gh rule is `Bash(gh pr view 12 --repo
// o/r:*)`, which leaves room for `--comments` after it. prompt() spells its commands with the
// number before `--repo` too; a change of order in one place must be made in the other, or the
// command no longer matches.
QStringList allowedTools(qint64 number, const QString& repo)
{
    // The GitHub CLI reads this pull request only: the token in the child's
    // environment reaches no other repository's pull requests through it.
    const QString pr = QString::number(number) + QStringLiteral(" --repo ") + repo;
    return {
        QStringLiteral("Read"),
        QStringLiteral("Grep"),
        QStringLiteral("Glob"),
        QStringLiteral("Skill"),
        QStringLiteral("Bash(gh pr view ") + pr + QStringLiteral(":*)"),
        QStringLiteral("Bash(gh pr diff ") + pr + QStringLiteral(":*)"),
        QStringLiteral("Bash(gh pr checks ") + pr + QStringLiteral(":*)"),
        QStringLiteral("Bash(git log:*)"),
        QStringLiteral("Bash(git diff:*)"),
        QStringLiteral("Bash(git show:*)"),
        QStringLiteral("Bash(git blame:*)"),
    };
}

// Refused by name as well as being absent from allowedTools(): the tools that edit files or fetch
// from the web.
QString disallowedTools()
{
    return QStringLiteral("Edit,Write,NotebookEdit,WebFetch,WebSearch");
}

// The verdict words come from ReviewVerdict::looks(), so the schema follows that table. They are
// put between quotes without escaping and must hold no quote or backslash. An issue may leave out
// file and line, but not severity and note.
QByteArray schema()
{
    QByteArrayList words;
    for (const ReviewVerdict::Look& look : ReviewVerdict::looks())
        words.append('"' + look.word.toUtf8() + '"');
    return R"({"type":"object","properties":{"verdict":{"type":"string","enum":[)" + words.join(',')
        + "]},"
          R"("brief":{"type":"string","description":"One or two sentences for the reviewer: what the PR does and the decision."},)"
          R"("issues":{"type":"array","items":{"type":"object","properties":{"severity":{"type":"string","enum":["high","medium","low"]},)"
          R"("file":{"type":"string"},"line":{"type":"integer"},"note":{"type":"string","description":"One sentence."}},)"
          R"("required":["severity","note"]}}},"required":["verdict","brief","issues"]})";
}

// `checkedOut` changes only the sentence that says where the code is; the gh commands are named
// either way.
QString prompt(const ReviewRecord& review, bool checkedOut)
{
    const QString number = QString::number(review.number);
    QString text = QStringLiteral("Review pull request #") + number + QStringLiteral(" in ") + review.repo
        + QStringLiteral(" (\"") + review.title + QStringLiteral("\") for me. ");
    text += checkedOut ? QStringLiteral(
                "Its code is checked out in the current folder at the PR's head, for context around the change.")
                       : QStringLiteral("Its code isn't checked out here; read it through gh.");
    text += QStringLiteral("\nRead it with `gh pr view ") + number + QStringLiteral(" --repo ") + review.repo
        + QStringLiteral(" --comments` and `gh pr diff ") + number + QStringLiteral(" --repo ") + review.repo
        + QStringLiteral("`.\nLook for what would block merging: bugs, security problems, breaking changes, missing"
                         " tests for risky logic. Skip style nits.\nYou can't change anything, and don't try to post"
                         " on GitHub.");
    // Has to stand between the focus and the answer format, because its text speaks of "the focus
    // above" and "the answer format below".
    text += profileSection(review.profile);
    text += QStringLiteral("\nAnswer with a verdict (approve, request_changes or comment), a brief of one or two"
                           " sentences, and the issues that matter, most important first, with file and line when"
                           " you know them. No issues is a fine answer.");
    return text;
}

// Adds nothing to the prompt without a profile, or when both its skills and its instructions are
// blank.
QString profileSection(const std::optional<ReviewProfile>& profile)
{
    if (!profile)
        return QString();
    QStringList skills;
    for (const QString& s : profile->skills) {
        const QString name = ReviewSkills::trimBlanks(s); // line breaks stay
        if (!name.isEmpty())
            skills.append(QLatin1Char('`') + name + QLatin1Char('`'));
    }
    // Trimmed before it is cut, so blanks at the start do not use up the limit.
    const QString instructions = Words::leftCharacters(profile->instructions.trimmed(), kMaxInstructions);
    QString out;
    if (!skills.isEmpty())
        out += QStringLiteral("\nBefore reviewing, load these skills with the Skill tool and review the way they say: ")
            + skills.join(QStringLiteral(", "))
            + QStringLiteral(". Where a skill asks for something you can't do here (edit files, run commands, post),"
                             " skip that part.");
    if (!instructions.isEmpty())
        out += QStringLiteral("\nThe user's instructions for this review. Where they differ from the focus above,"
                              " follow them; staying read-only and the answer format below still apply.\n"
                              "<instructions>\n")
            + instructions + QStringLiteral("\n</instructions>");
    return out;
}

// Each option is followed directly by its value, except `--strict-mcp-config`, which takes none;
// as no `--mcp-config` is given, no MCP servers are loaded. The tools are joined with commas into
// one argument. Passing the session id in makes the transcript's file name known before the run
// starts.
QStringList arguments(const ReviewRecord& review, bool checkedOut)
{
    return {
        QStringLiteral("-p"),
        prompt(review, checkedOut),
        QStringLiteral("--model"),
        rawValue(review.model),
        QStringLiteral("--session-id"),
        review.sessionID,
        QStringLiteral("--settings"),
        QStringLiteral(R"({"disableAllHooks":true})"),
        QStringLiteral("--strict-mcp-config"),
        QStringLiteral("--allowedTools"),
        allowedTools(review.number, review.repo).join(u','),
        QStringLiteral("--disallowedTools"),
        disallowedTools(),
        QStringLiteral("--output-format"),
        QStringLiteral("json"),
        QStringLiteral("--json-schema"),
        QString::fromUtf8(schema()),
    };
}

// Result lines that report an error or carry no structured answer are passed over, and the search
// goes on upwards. The first object or array found ends it even if decodeVerdict() rejects it, so
// an older answer never stands in for the latest one.
std::optional<ReviewRecord::Verdict> verdict(QByteArrayView output)
{
    std::optional<ReviewRecord::Verdict> found;
    fromLastLine(output, [&found](QByteArrayView text) {
        const auto line = objectOf(text);
        if (!line || !isResultLine(*line) || line->value(QLatin1String("is_error")) == QJsonValue(true)
            || !line->contains(QLatin1String("structured_output")))
            return false;
        const QJsonValue answer = line->value(QLatin1String("structured_output"));
        if (!answer.isObject() && !answer.isArray())
            return false; // a bare value does not serialise as a document
        found = ReviewRecord::decodeVerdict(answer);
        // Only Quorbel says that it removed a secret.
        if (found)
            found->secretRemoved = false;
        return true;
    });
    return found;
}

// Unlike verdict(), this stops at the last result line whatever it holds, error or not, and takes
// its "result" text, or the fallback when that is not a string.
QString errorMessage(QByteArrayView output)
{
    const QString fallback = QStringLiteral("Claude didn't return a verdict");
    std::optional<QString> message;
    std::optional<QByteArrayView> last;
    fromLastLine(output, [&](QByteArrayView text) {
        // The first line visited is the last non-empty one of the output. It is used only when no
        // result line turns up, as when a program stops with a plain message.
        if (!last)
            last = text;
        const auto line = objectOf(text);
        if (!line || !isResultLine(*line))
            return false;
        const QJsonValue result = line->value(QLatin1String("result"));
        message = result.isString() ? Words::leftCharacters(result.toString(), kMaxErrorText) : fallback;
        return true;
    });
    if (message)
        return *message;
    // `last` stays unset only when the output has no non-empty line; then the fallback is all
    // there is to show.
    return last ? Words::leftCharacters(QString::fromUtf8(*last), kMaxErrorText) : fallback;
}

} // namespace ReviewCommand
