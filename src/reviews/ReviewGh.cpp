/*
 * Prepares on disk what the review's gh will say: write() renders the pull request's material
 * through the GhText functions into one file per answer, then adds the script that picks among
 * them. Both sides share a contract of file names: a plain name for the output, ".err" for error
 * text, ".code" for an exit status, and a missing diff or patch file for a failure. Renaming or
 * dropping an answer therefore means changing the script text too. When the script runs it only
 * checks arguments, joins JSON fields and prints files.
 */
#include "reviews/ReviewGh.h"

#include "github/GhText.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace ReviewGh {
namespace {

// The script's own "d=" line spells this path out again, so the two have to change together.
const char* const kInsideFolder = "/run/quorbel-review/github";
const char* const kScript = "gh";

// Makes the text one shell word. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s', while $ and
// backquotes stay literal.
QByteArray quoted(const QString& text)
{
    QString out = text;
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return '\'' + out.toUtf8() + '\'';
}

// QSaveFile puts the file at its path only on commit(), so a failed or short write leaves no half
// answer there. Empty bytes succeed, 0 written of 0, and make an empty file, which the script can
// still print.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    // Owner only: 0600 for an answer, 0700 for the script.
    return QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
}

} // namespace

QString insideFolder()
{
    return QString::fromLatin1(kInsideFolder);
}

QString scriptName()
{
    return QString::fromLatin1(kScript);
}

using namespace GhText;

// The script reads all arguments before it answers: the number and the repository must each be
// given once, in any order, and the repository is compared without regard to case. "--json
// title,number,title" is split, sorted and made unique, giving "number" then "title" in one
// object. "set -f" keeps that unquoted list from being expanded as file patterns, and a field with
// anything but letters is never looked up as a file. For a diff, "--name-only" wins over "--patch"
// and the colour; only "always" picks a "-color" file, so "auto" prints plain text.
QByteArray script(const QString& repo, qint64 number)
{
    // gh's own words where it has them; the rest says what the review may ask.
    QByteArray text = R"sh(#!/bin/sh
# The review's GitHub CLI: it answers the review's own calls from what Quorbel
# read of GitHub before the review, and reaches nothing.
set -f
d=/run/quorbel-review/github
repo=@REPO@
number=@NUMBER@
refuse() {
  printf 'gh: %s\nIn this review, gh answers only "gh pr view|diff|checks %s --repo %s" (with --comments, --json, --patch, --name-only, --color, --required), from what was read of GitHub before the review.\n' "$1" "$number" "$repo" >&2
  exit 1
}
lower() { printf '%s' "$1" | tr 'A-Z' 'a-z'; }
[ "$1" = pr ] || refuse "\"gh $1\" is not available"
cmd=$2
case $cmd in view|diff|checks) ;; *) refuse "\"gh pr $2\" is not available" ;; esac
shift 2
given_repo= given_number= comments= json= json_given= color=auto patch= names= required= ended=
take_repo() {
  [ -z "$given_repo" ] || refuse "the repository is named twice"
  given_repo=1
  [ "$(lower "$1")" = "$(lower "$repo")" ] || refuse "only $repo can be read here, not \"$1\""
}
take_number() {
  [ -z "$given_number" ] || refuse "more than one pull request is named"
  given_number=1
  [ "$1" = "$number" ] || refuse "only pull request $number can be read here, not \"$1\""
}
only() { [ "$cmd" = "$1" ] || refuse "$2 is not a flag of \"gh pr $cmd\""; }
while [ $# -gt 0 ]; do
  a=$1
  shift
  if [ -n "$ended" ]; then take_number "$a"; continue; fi
  case $a in
    --) ended=1 ;;
    -R|--repo) [ $# -gt 0 ] || refuse "$a needs a repository"; take_repo "$1"; shift ;;
    --repo=*) take_repo "${a#--repo=}" ;;
    -R*) take_repo "${a#-R}" ;;
    -c|--comments) only view "$a"; comments=1 ;;
    --json) only view "$a"; [ $# -gt 0 ] || refuse "--json needs fields"; json=$1; json_given=1; shift ;;
    --json=*) only view --json; json=${a#--json=}; json_given=1 ;;
    --patch) only diff "$a"; patch=1 ;;
    --name-only) only diff "$a"; names=1 ;;
    --color) only diff "$a"; [ $# -gt 0 ] || refuse "--color needs always, never or auto"; color=$1; shift ;;
    --color=*) only diff --color; color=${a#--color=} ;;
    --required) only checks "$a"; required=1 ;;
    -w|--web) refuse "$a opens nothing here" ;;
    -q|--jq|--jq=*|-t|--template|--template=*) refuse "$a is not available here; read the JSON itself" ;;
    --watch|-i|--interval|--interval=*) refuse "$a is not available here: the checks are as they were when the review began" ;;
    -*) refuse "\"$a\" is not available" ;;
    *) take_number "$a" ;;
  esac
done
[ -n "$given_number" ] || refuse "name the pull request: $number"
[ -n "$given_repo" ] || refuse "name the repository: --repo $repo"
case $color in always|never|auto) ;; *) refuse "the color is always, never or auto, not \"$color\"" ;; esac
answer() { cat "$d/$1"; exit "$(cat "$d/$1.code" 2>/dev/null || echo 0)"; }
case $cmd in
view)
  if [ -n "$json_given" ]; then
    [ -n "$json" ] || { printf 'Specify one or more comma-separated fields for `--json`:\n' >&2; sed 's/^/  /' "$d/json-fields" >&2; exit 1; }
    fields=$(printf '%s\n' "$json" | tr ',' '\n' | sed '/^$/d' | LC_ALL=C sort -u)
    for f in $fields; do
      case $f in *[!A-Za-z]*) ;; *) [ -f "$d/json/$f" ] && continue ;; esac
      if grep -qx -- "$f" "$d/json-known"; then
        refuse "the JSON field \"$f\" is not available here"
      fi
      printf 'Unknown JSON field: "%s"\nAvailable fields:\n' "$f" >&2; sed 's/^/  /' "$d/json-known" >&2; exit 1
    done
    sep=
    printf '{'
    for f in $fields; do printf '%s"%s":' "$sep" "$f"; cat "$d/json/$f"; sep=,; done
    printf '}\n'
    exit 0
  fi
  [ -n "$comments" ] && answer comments
  answer view ;;
diff)
  if [ -n "$names" ]; then
    [ -f "$d/diff" ] || { cat "$d/diff-error" >&2; exit 1; }
    answer names
  fi
  kind=diff
  [ -n "$patch" ] && kind=patch
  [ -f "$d/$kind" ] || { cat "$d/diff-error" >&2; exit 1; }
  [ "$color" = always ] && answer "$kind-color"
  answer "$kind" ;;
checks)
  if [ -n "$required" ]; then cat "$d/required.err" >&2; answer required; fi
  cat "$d/checks.err" >&2
  answer checks ;;
esac
)sh";
    // The marks stand bare in the script because quoted() brings the quotes: for request 12 the
    // line becomes number='12'.
    text.replace("@REPO@", quoted(repo));
    text.replace("@NUMBER@", quoted(QString::number(number)));
    return text;
}

std::optional<QString> write(const QString& folder, const QString& repo, qint64 number, const PRMaterial& m)
{
    const auto failed = [&] { return QStringLiteral("Couldn't write what the review reads of GitHub into ") + folder; };
    // Without this, an answer from an earlier call could linger: the script takes the mere
    // presence of "diff" or "patch" as success, so an old one would be served when this material
    // has none.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder + QStringLiteral("/json")))
        return failed();
    const QJsonObject& pr = m.pullRequest;
    QList<std::pair<QString, QByteArray>> files {
        {QStringLiteral("view"), view(pr)},
        {QStringLiteral("comments"), comments(pr)},
        {QStringLiteral("json-fields"), jsonFields().join(u'\n').toUtf8() + '\n'},
    };
    // Every field name the script recognises, answered or not. One listed here but without a file
    // under "json/" is refused as not available; one missing here is reported as unknown, followed
    // by this list in this order.
    static const QStringList known {QStringLiteral("additions"), QStringLiteral("assignees"), QStringLiteral("author"),
        QStringLiteral("baseRefName"), QStringLiteral("body"), QStringLiteral("changedFiles"), QStringLiteral("closed"),
        QStringLiteral("closedAt"), QStringLiteral("comments"), QStringLiteral("commits"), QStringLiteral("createdAt"),
        QStringLiteral("deletions"), QStringLiteral("files"), QStringLiteral("headRefName"),
        QStringLiteral("headRefOid"), QStringLiteral("headRepository"), QStringLiteral("headRepositoryOwner"),
        QStringLiteral("id"), QStringLiteral("isCrossRepository"), QStringLiteral("isDraft"), QStringLiteral("labels"),
        QStringLiteral("latestReviews"), QStringLiteral("maintainerCanModify"), QStringLiteral("mergeCommit"),
        QStringLiteral("mergeStateStatus"), QStringLiteral("mergeable"), QStringLiteral("mergedAt"),
        QStringLiteral("mergedBy"), QStringLiteral("milestone"), QStringLiteral("number"),
        QStringLiteral("potentialMergeCommit"), QStringLiteral("projectCards"), QStringLiteral("reactionGroups"),
        QStringLiteral("reviewDecision"), QStringLiteral("reviewRequests"), QStringLiteral("reviews"),
        QStringLiteral("state"), QStringLiteral("statusCheckRollup"), QStringLiteral("title"),
        QStringLiteral("updatedAt"), QStringLiteral("url")};
    files.append({QStringLiteral("json-known"), known.join(u'\n').toUtf8() + '\n'});
    // The dereference relies on jsonField() giving a value for each name jsonFields() lists; a
    // name added there needs its value too.
    for (const QString& field : jsonFields())
        files.append({QStringLiteral("json/") + field, *jsonField(pr, field)});
    // Each pass writes three files, such as "checks", "checks.err" and "checks.code". The script
    // sends the second to standard error, prints the first and exits with the number in the third;
    // answers without a ".code" file exit with 0.
    for (const bool required : {false, true}) {
        const Checks c = checks(pr, required);
        const QString name = required ? QStringLiteral("required") : QStringLiteral("checks");
        files.append({name, c.out});
        files.append({name + QStringLiteral(".err"), c.err});
        files.append({name + QStringLiteral(".code"), QByteArray::number(c.code)});
    }
    // The diff and the patch are independent: with only one of them, the script answers that one
    // and fails for the other. The list of names comes from the diff, so it is written and missing
    // together with it.
    if (m.diff) {
        files.append({QStringLiteral("diff"), *m.diff});
        files.append({QStringLiteral("diff-color"), coloured(*m.diff)});
        files.append({QStringLiteral("names"), changedFileNames(*m.diff)});
    }
    if (m.patch) {
        files.append({QStringLiteral("patch"), *m.patch});
        files.append({QStringLiteral("patch-color"), coloured(*m.patch)});
    }
    // Written even when both texts are there, since the script reads it only after finding "diff"
    // or "patch" missing. With no error recorded it ends in "GitHub gave none".
    files.append({QStringLiteral("diff-error"),
        (QStringLiteral("could not find pull request diff: ")
            + (m.diffError.isEmpty() ? QStringLiteral("GitHub gave none") : m.diffError) + QLatin1Char('\n'))
            .toUtf8()});
    for (const auto& [name, bytes] : std::as_const(files))
        if (!writeFile(folder + QLatin1Char('/') + name, bytes))
            return failed();
    // Comes after every answer, so the script is put in place only once all it reads has been
    // written.
    if (!writeFile(folder + QLatin1Char('/') + scriptName(), script(repo, number), true))
        return failed();
    return std::nullopt;
}

} // namespace ReviewGh
