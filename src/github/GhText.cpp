/*
 * Renders a pull request, held as a JSON object, into the text and JSON that gh prints, and
 * reworks raw diffs into file names or coloured lines. view(), comments() and checks() produce
 * tab-separated text, while jsonField() writes one named field as JSON by hand so that keys keep a
 * fixed order. All of them read through the small lookup helpers, which turn missing or wrongly
 * typed values into empty ones, so incomplete data gives blanks rather than errors. Nothing is
 * kept between calls apart from constant lists, so the functions can be called in any order.
 */
#include "github/GhText.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

namespace GhText {
namespace {

// A missing key or a value that is not an object gives an empty object, so lookups can be nested
// without checking each level.
QJsonObject objectAt(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toObject();
}
// Missing, null and non-string values all give an empty string; use the raw value where these must
// be told apart.
QString textAt(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}
// Lists arrive wrapped in an object, with their elements under "nodes"; a missing wrapper gives an
// empty array.
QJsonArray nodesAt(const QJsonObject& o, const char* key)
{
    return objectAt(o, key).value(QLatin1String("nodes")).toArray();
}
// Goes through double, so whole numbers are exact up to 2^53. Anything that is not a number gives
// 0.
qint64 numberAt(const QJsonObject& o, const char* key)
{
    return qint64(o.value(QLatin1String(key)).toDouble());
}

// A string as gh's JSON output writes it: quotes, backslashes, line breaks,
// tabs and the two Unicode line separators escaped, everything else as it is.
QByteArray jsonString(const QString& text)
{
    QByteArray out = "\"";
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case 0x2028:
            out += "\\u2028";
            break;
        case 0x2029:
            out += "\\u2029";
            break;
        default:
            out += QString(c).toUtf8();
        }
    }
    return out + '"';
}

// Numbers are cut to whole ones: 3.7 would be written as 3. A missing value, an array or an object
// falls to the default and is written as null, so structured fields need their own writer.
QByteArray jsonScalar(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return jsonString(v.toString());
    case QJsonValue::Bool:
        return v.toBool() ? "true" : "false";
    case QJsonValue::Double:
        return QByteArray::number(qint64(v.toDouble()));
    default:
        return "null";
    }
}

// An object with its keys in the order given (gh's records keep their fields' order).
QByteArray jsonObject(const QList<std::pair<const char*, QByteArray>>& fields)
{
    // The values must already be encoded JSON, for they are inserted as they are. Keys are not
    // escaped either, so they have to be plain literals.
    QByteArrayList parts;
    for (const auto& [key, value] : fields)
        parts.append('"' + QByteArray(key) + "\":" + value);
    return '{' + parts.join(',') + '}';
}

// The callback receives an object and returns its encoded JSON. An element that is not an object
// reaches it as an empty one, and an empty array gives [].
template <typename Each> QByteArray jsonArray(const QJsonArray& items, Each each)
{
    QByteArrayList parts;
    for (const QJsonValue& item : items)
        parts.append(each(item.toObject()));
    return '[' + parts.join(',') + ']';
}

// Takes the object that holds the groups. Of each group's users only the total is kept, and a
// missing list is written as [].
QByteArray reactionGroups(const QJsonObject& o)
{
    return jsonArray(o.value(QLatin1String("reactionGroups")).toArray(), [](const QJsonObject& g) {
        return jsonObject({{"content", jsonScalar(g.value(QLatin1String("content")))},
            {"users",
                jsonObject({{"totalCount", jsonScalar(objectAt(g, "users").value(QLatin1String("totalCount")))}})}});
    });
}

// Takes the comment or review, not its author. If the author is null, the login is written as an
// empty string.
QByteArray loginOnly(const QJsonObject& o)
{
    return jsonObject({{"login", jsonString(textAt(objectAt(o, "author"), "login"))}});
}

// A time as Go writes one that GitHub left out.
QString timeOrZero(const QJsonValue& v)
{
    // Used where an absent time must still be a string; jsonScalar() would write null instead.
    return v.isString() && !v.toString().isEmpty() ? v.toString() : QStringLiteral("0001-01-01T00:00:00Z");
}

// The result is invalid for a missing or unreadable time, so callers must test isValid() before
// calculating with it.
QDateTime parseTime(const QJsonValue& v)
{
    return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODateWithMs) : QDateTime();
}

// The checks of the head commit, as gh reads them.
struct Check
{
    QJsonObject node;
    // True for a CheckRun; otherwise the node is handled as a commit status, which has its name
    // under "context".
    bool isRun = false;
    QString name;
    QString state;
    // One of pass, skipping, fail or pending; checks() sorts, prints and sets its exit code by
    // this.
    QString bucket;
    QString link;
    // Both times are filled in for runs only and stay invalid for commit statuses.
    QDateTime started;
    QDateTime completed;
    bool required = false;
};

QList<Check> checkList(const QJsonObject& pr)
{
    QList<Check> out;
    const QJsonArray commits = nodesAt(pr, "statusCheckRollup");
    if (commits.isEmpty())
        return out;
    // The same key occurs at two levels: the outer one lists commits, the inner one is the rollup
    // of the first commit.
    const QJsonObject rollup = objectAt(objectAt(commits.first().toObject(), "commit"), "statusCheckRollup");
    for (const QJsonValue& v : objectAt(rollup, "contexts").value(QLatin1String("nodes")).toArray()) {
        const QJsonObject n = v.toObject();
        Check c;
        c.node = n;
        c.isRun = textAt(n, "__typename") == QLatin1String("CheckRun");
        c.name = c.isRun ? textAt(n, "name") : textAt(n, "context");
        c.state = textAt(n, "state");
        // A node without a state of its own is judged by its conclusion once completed, by its
        // status before that. COMPLETED with FAILURE becomes FAILURE and lands in fail;
        // IN_PROGRESS stays as it is and lands in pending.
        if (c.state.isEmpty())
            c.state = textAt(n, "status") == QLatin1String("COMPLETED") ? textAt(n, "conclusion") : textAt(n, "status");
        c.link = textAt(n, "detailsUrl");
        if (c.link.isEmpty())
            c.link = textAt(n, "targetUrl");
        if (c.isRun) {
            c.started = parseTime(n.value(QLatin1String("startedAt")));
            c.completed = parseTime(n.value(QLatin1String("completedAt")));
        }
        c.required = n.value(QLatin1String("isRequired")).toBool();
        // States named neither here nor in the tests below count as pending, so an unfamiliar one
        // makes checks() report 1 rather than success.
        static const QStringList failing {QStringLiteral("ERROR"), QStringLiteral("FAILURE"),
            QStringLiteral("CANCELLED"), QStringLiteral("TIMED_OUT"), QStringLiteral("ACTION_REQUIRED")};
        if (c.state == QLatin1String("SUCCESS"))
            c.bucket = QStringLiteral("pass");
        else if (c.state == QLatin1String("SKIPPED") || c.state == QLatin1String("NEUTRAL"))
            c.bucket = QStringLiteral("skipping");
        else if (failing.contains(c.state))
            c.bucket = QStringLiteral("fail");
        else
            c.bucket = QStringLiteral("pending");
        out.append(c);
    }
    // The latest run of each name.
    std::stable_sort(out.begin(), out.end(), [](const Check& a, const Check& b) {
        // Newest first, with entries lacking a start time pushed behind all dated ones by the
        // smallest value. The sort is stable, so equal times keep the order they arrived in.
        const qint64 x = a.started.isValid() ? a.started.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        const qint64 y = b.started.isValid() ? b.started.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        return x > y;
    });
    // Because of the sort, the first entry met for a name is its latest. If "build" started at
    // 10:00 and again at 11:00, the 11:00 run is kept. The name alone is the key, and the result
    // stays newest first.
    QList<Check> unique;
    QSet<QString> seen;
    for (const Check& c : std::as_const(out))
        if (!seen.contains(c.name)) {
            seen.insert(c.name);
            unique.append(c);
        }
    return unique;
}

// CHANGES_REQUESTED becomes "Changes requested": only the first letter is raised. The check for
// empty protects the access to lower[0].
QString titleWords(const QString& state)
{
    QString lower = state.toLower();
    if (!lower.isEmpty())
        lower[0] = lower[0].toUpper();
    return lower.replace(u'_', u' ');
}

QString reviewerList(const QJsonObject& pr)
{
    const QString author = textAt(objectAt(pr, "author"), "login");
    // One state per reviewer. Inserting replaces the earlier value, so the last review in the list
    // counts for each login.
    QMap<QString, QString> states;
    for (const QJsonValue& v : nodesAt(pr, "reviews")) {
        const QString login = textAt(objectAt(v.toObject(), "author"), "login");
        if (login == author)
            continue;
        // A review whose author is gone has no login and is listed as "ghost".
        states.insert(login.isEmpty() ? QStringLiteral("ghost") : login, textAt(v.toObject(), "state"));
    }
    // Has to run after the reviews: a reviewer who is asked again then shows as Requested instead
    // of with the older verdict.
    for (const QJsonValue& v : nodesAt(pr, "reviewRequests")) {
        const QJsonObject r = objectAt(v.toObject(), "requestedReviewer");
        // A team has no login and is named by organization and slug, as in org/slug.
        const QString name = textAt(r, "__typename") == QLatin1String("Team")
            ? textAt(objectAt(r, "organization"), "login") + QLatin1Char('/') + textAt(r, "slug")
            : textAt(r, "login");
        states.insert(name, QStringLiteral("REQUESTED"));
    }
    QList<std::pair<QString, QString>> list;
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        if (it.value() != QLatin1String("PENDING"))
            list.append({it.key(), it.value()});
    // Open requests go last, and names are in order within each group. When exactly one side is a
    // request, a comes first if b is that request, hence returning rb. An approval by b and a
    // request to a give "b (Approved), a (Requested)".
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        const bool ra = a.second == QLatin1String("REQUESTED");
        const bool rb = b.second == QLatin1String("REQUESTED");
        if (ra != rb)
            return rb;
        return a.first < b.first;
    });
    QStringList out;
    // A dismissed review is shown as Commented.
    for (const auto& [name, state] : list)
        out.append(name + QStringLiteral(" (")
            + titleWords(state == QLatin1String("DISMISSED") ? QStringLiteral("COMMENTED") : state) + QLatin1Char(')'));
    return out.join(QStringLiteral(", "));
}

// No nodes give an empty string, so the header line in view() is still printed, with nothing after
// its tab.
QString joined(const QJsonArray& nodes, const std::function<QString(const QJsonObject&)>& each)
{
    QStringList out;
    for (const QJsonValue& v : nodes)
        out.append(each(v.toObject()));
    return out.join(QStringLiteral(", "));
}

// Go's \s.
bool isBlank(char c)
{
    // Vertical tab is not included, unlike in C's isspace().
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

} // namespace

QByteArray view(const QJsonObject& pr)
{
    // DRAFT replaces only OPEN; a draft that was closed or merged shows that state.
    const QString state = pr.value(QLatin1String("isDraft")).toBool() && textAt(pr, "state") == QLatin1String("OPEN")
        ? QStringLiteral("DRAFT")
        : textAt(pr, "state");
    QString out;
    // Header lines have the form name, colon, tab, value. They are printed even when the value is
    // empty, so the set and order of lines do not vary.
    const auto line = [&](const char* name, const QString& value) {
        out += QLatin1String(name) + QLatin1String(":\t") + value + QLatin1Char('\n');
    };
    line("title", textAt(pr, "title"));
    line("state", state);
    line("author", textAt(objectAt(pr, "author"), "login"));
    line("labels", joined(nodesAt(pr, "labels"), [](const QJsonObject& l) { return textAt(l, "name"); }));
    line("assignees", joined(nodesAt(pr, "assignees"), [](const QJsonObject& a) { return textAt(a, "login"); }));
    line("reviewers", reviewerList(pr));
    line("projects", joined(nodesAt(pr, "projectCards"), [](const QJsonObject& c) {
        // A card that is not in a column yet has no column name.
        const QString column = textAt(objectAt(c, "column"), "name");
        return textAt(objectAt(c, "project"), "name") + QStringLiteral(" (")
            + (column.isEmpty() ? QStringLiteral("Awaiting triage") : column) + QLatin1Char(')');
    }));
    line("milestone", textAt(objectAt(pr, "milestone"), "title"));
    line("number", QString::number(numberAt(pr, "number")));
    line("url", textAt(pr, "url"));
    line("additions", QString::number(numberAt(pr, "additions")));
    line("deletions", QString::number(numberAt(pr, "deletions")));
    // The "--" line ends the header; the body follows unchanged, with one line break added.
    out += QStringLiteral("--\n") + textAt(pr, "body") + QLatin1Char('\n');
    return out.toUtf8();
}

QByteArray comments(const QJsonObject& pr)
{
    // Filled by position in the two append calls below, so the order of the fields must match
    // them.
    struct Entry
    {
        QDateTime at;
        QString author;
        QString association;
        bool edited = false;
        QString status;
        QString body;
    };
    QList<Entry> entries;
    for (const QJsonValue& v : nodesAt(pr, "comments")) {
        const QJsonObject c = v.toObject();
        // Comments hidden on GitHub are left out here, though jsonField() still writes them.
        if (c.value(QLatin1String("isMinimized")).toBool())
            continue;
        entries.append({parseTime(c.value(QLatin1String("createdAt"))), textAt(objectAt(c, "author"), "login"),
            textAt(c, "authorAssociation"), c.value(QLatin1String("includesCreatedEdit")).toBool(),
            QStringLiteral("none"), textAt(c, "body")});
    }
    for (const QJsonValue& v : nodesAt(pr, "reviews")) {
        const QJsonObject r = v.toObject();
        const QString state = textAt(r, "state");
        // Pending reviews, and comments left only on lines, have no text of their own.
        if (state == QLatin1String("PENDING") || (state == QLatin1String("COMMENTED") && textAt(r, "body").isEmpty()))
            continue;
        // A listed state is printed in lower case with spaces, so CHANGES_REQUESTED becomes
        // "changes requested"; any other state prints as none.
        static const QStringList shown {QStringLiteral("APPROVED"), QStringLiteral("CHANGES_REQUESTED"),
            QStringLiteral("COMMENTED"), QStringLiteral("DISMISSED")};
        entries.append({parseTime(r.value(QLatin1String("submittedAt"))), textAt(objectAt(r, "author"), "login"),
            textAt(r, "authorAssociation"), false,
            shown.contains(state) ? state.toLower().replace(u'_', u' ') : QStringLiteral("none"), textAt(r, "body")});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Oldest first, the reverse of checkList(). Entries without a time come at the very start,
        // and at equal times comments precede reviews because they were appended first.
        const qint64 x = a.at.isValid() ? a.at.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        const qint64 y = b.at.isValid() ? b.at.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        return x < y;
    });
    QString out;
    for (const Entry& e : std::as_const(entries))
        out += QStringLiteral("author:\t") + e.author + QStringLiteral("\nassociation:\t") + e.association.toLower()
            + QStringLiteral("\nedited:\t") + (e.edited ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral("\nstatus:\t") + e.status + QStringLiteral("\n--\n") + e.body + QStringLiteral("\n--\n");
    return out.toUtf8();
}

// Writes a duration as Go does. 3,723,450 ms splits into 1 hour, 2 minutes and 3,450 ms, giving
// "1h2m3.45s". Zero and negative values give "0s".
QString goDuration(qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("0s");
    if (ms < 1000)
        return QString::number(ms) + QStringLiteral("ms");
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = ms / 60'000 % 60;
    const qint64 millis = ms % 60'000;
    QString seconds = QString::number(millis / 1000);
    if (millis % 1000 != 0) {
        // Padding to three digits keeps the place value: 3,050 ms leaves 50, which becomes "050",
        // then "05", giving 3.05 and not 3.5. The trimming loop ends because the remainder is not
        // zero.
        QString fraction = QString::number(millis % 1000).rightJustified(3, u'0');
        while (fraction.endsWith(u'0'))
            fraction.chop(1);
        seconds += QLatin1Char('.') + fraction;
    }
    QString out;
    if (hours > 0)
        out += QString::number(hours) + QLatin1Char('h');
    // Minutes are written after hours even when zero, so exactly one hour is "1h0m0s".
    if (hours > 0 || minutes > 0)
        out += QString::number(minutes) + QLatin1Char('m');
    return out + seconds + QLatin1Char('s');
}

Checks checks(const QJsonObject& pr, bool requiredOnly)
{
    QList<Check> list = checkList(pr);
    // Taken before filtering, so the message can tell a branch with no checks at all from one
    // whose checks are merely not required.
    const bool none = list.isEmpty();
    if (requiredOnly)
        list.removeIf([](const Check& c) { return !c.required; });
    const QString branch = textAt(pr, "headRefName");
    // Nothing to list counts as failure: the output is empty, the message goes in the second
    // member and the code is 1.
    if (list.isEmpty())
        return {QByteArray(),
            (!none ? QStringLiteral("no required checks reported on the '")
                   : QStringLiteral("no checks reported on the '"))
                    .toUtf8()
                + branch.toUtf8() + "' branch\n",
            1};
    // Failed first; the rest as they came (the same insertion order gh's sort gives).
    for (qsizetype i = 1; i < list.size(); ++i)
        for (qsizetype j = i; j > 0 && list[j].bucket == QLatin1String("fail"); --j)
            list.swapItemsAt(j, j - 1);
    Checks out;
    bool failing = false;
    bool pending = false;
    for (const Check& c : std::as_const(list)) {
        failing = failing || c.bucket == QLatin1String("fail");
        pending = pending || c.bucket == QLatin1String("pending");
        // A plain "0" without a unit stands for an unknown duration, which covers commit statuses
        // and runs that have not completed.
        QString elapsed = QStringLiteral("0");
        if (c.started.isValid() && c.completed.isValid() && c.completed > c.started)
            elapsed = goDuration(c.started.msecsTo(c.completed));
        out.out += (c.name + QLatin1Char('\t') + c.bucket + QLatin1Char('\t') + elapsed + QLatin1Char('\t') + c.link
            + QLatin1Char('\n'))
                       .toUtf8();
    }
    // Pending checks give 1 as well; 0 requires that all listed checks passed or were skipped.
    out.code = failing || pending ? 1 : 0;
    return out;
}

QByteArray changedFileNames(const QByteArray& diff)
{
    QByteArray out;
    for (const QByteArray& line : diff.split('\n')) {
        // Accepts only "diff", one blank, then "--git". The size test comes before line[4] so that
        // short lines are not read past their end.
        if (!line.startsWith("diff") || line.size() < 5 || !isBlank(line[4]) || !line.mid(5).startsWith("--git"))
            continue;
        // The last " b/" of the header: the new name.
        qsizetype at = -1;
        // Searches from the right, starting where at least one character still follows "b/" and
        // stopping before the "diff --git" prefix. In "diff --git a/x.c b/x.c" the b is found at
        // index 17, so the name starts at 19 and is "x.c". A header without such a part adds
        // nothing.
        for (qsizetype i = line.size() - 3; i > 9; --i)
            if (isBlank(line[i - 1]) && line[i] == 'b' && line[i + 1] == '/') {
                at = i + 2;
                break;
            }
        if (at >= 0)
            out += line.mid(at).trimmed() + '\n';
    }
    return out;
}

QByteArray coloured(const QByteArray& diff)
{
    QByteArray out;
    QList<QByteArray> lines = diff.split('\n');
    // A diff ending in a line break splits into a last empty piece; keeping it would print an
    // extra blank line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray line : std::as_const(lines)) {
        if (line.endsWith('\r'))
            line.chop(1);
        const char* colour = nullptr;
        // Headers are tested before the single signs, otherwise "+++ b/x" would be coloured as an
        // added line and "--- a/x" as a removed one.
        for (const char* header : {"+++", "---", "diff", "index"})
            if (line.startsWith(header))
                colour = "\x1b[1;38m";
        if (!colour && line.startsWith('+'))
            colour = "\x1b[32m";
        else if (!colour && line.startsWith('-'))
            colour = "\x1b[31m";
        // The colour is reset before the line break, so it does not run into the next line. Lines
        // matching no prefix, such as context, are copied uncoloured.
        if (colour)
            out += QByteArray(colour) + line + "\x1b[m\n";
        else
            out += line + '\n';
    }
    return out;
}

// The names jsonField() accepts. A new name whose value is an object or array also needs a branch
// there, or it is written as null.
const QStringList& jsonFields()
{
    static const QStringList fields {QStringLiteral("additions"), QStringLiteral("assignees"), QStringLiteral("author"),
        QStringLiteral("baseRefName"), QStringLiteral("body"), QStringLiteral("changedFiles"), QStringLiteral("closed"),
        QStringLiteral("comments"), QStringLiteral("createdAt"), QStringLiteral("deletions"), QStringLiteral("files"),
        QStringLiteral("headRefName"), QStringLiteral("headRefOid"), QStringLiteral("id"),
        QStringLiteral("isCrossRepository"), QStringLiteral("isDraft"), QStringLiteral("labels"),
        QStringLiteral("maintainerCanModify"), QStringLiteral("mergeable"), QStringLiteral("milestone"),
        QStringLiteral("number"), QStringLiteral("reviewDecision"), QStringLiteral("reviewRequests"),
        QStringLiteral("reviews"), QStringLiteral("state"), QStringLiteral("statusCheckRollup"),
        QStringLiteral("title"), QStringLiteral("updatedAt"), QStringLiteral("url")};
    return fields;
}

// No value means the field name is unknown; a known field that the data lacks still yields JSON,
// such as null or an empty list.
std::optional<QByteArray> jsonField(const QJsonObject& pr, const QString& field)
{
    if (!jsonFields().contains(field))
        return std::nullopt;
    if (field == QLatin1String("author")) {
        const QJsonObject a = objectAt(pr, "author");
        // An author without an id is written as a bot, with "app/" before the login. The data must
        // therefore include the id for people to be written as such.
        if (!a.contains(QLatin1String("id")))
            return jsonObject({{"is_bot", "true"}, {"login", jsonString(QStringLiteral("app/") + textAt(a, "login"))}});
        return jsonObject({{"id", jsonString(textAt(a, "id"))}, {"is_bot", "false"},
            {"login", jsonString(textAt(a, "login"))}, {"name", jsonString(textAt(a, "name"))}});
    }
    if (field == QLatin1String("assignees"))
        return jsonArray(nodesAt(pr, "assignees"), [](const QJsonObject& o) {
            return jsonObject({{"id", jsonString(textAt(o, "id"))}, {"login", jsonString(textAt(o, "login"))},
                {"name", jsonString(textAt(o, "name"))}});
        });
    if (field == QLatin1String("labels"))
        return jsonArray(nodesAt(pr, "labels"), [](const QJsonObject& o) {
            return jsonObject({{"id", jsonString(textAt(o, "id"))}, {"name", jsonString(textAt(o, "name"))},
                {"description", jsonString(textAt(o, "description"))}, {"color", jsonString(textAt(o, "color"))}});
        });
    if (field == QLatin1String("milestone")) {
        const QJsonValue m = pr.value(QLatin1String("milestone"));
        // Tested explicitly because objectAt() would turn a missing milestone into an object full
        // of empty fields.
        if (!m.isObject())
            return QByteArray("null");
        const QJsonObject o = m.toObject();
        return jsonObject({{"number", jsonScalar(o.value(QLatin1String("number")))},
            {"title", jsonString(textAt(o, "title"))}, {"description", jsonString(textAt(o, "description"))},
            {"dueOn", jsonScalar(o.value(QLatin1String("dueOn")))}});
    }
    if (field == QLatin1String("comments"))
        return jsonArray(nodesAt(pr, "comments"), [](const QJsonObject& o) {
            // The flags pass through toBool(), so a missing one is written as false; a missing
            // createdAt is written as null.
            return jsonObject({{"id", jsonString(textAt(o, "id"))}, {"author", loginOnly(o)},
                {"authorAssociation", jsonString(textAt(o, "authorAssociation"))},
                {"body", jsonString(textAt(o, "body"))}, {"createdAt", jsonScalar(o.value(QLatin1String("createdAt")))},
                {"includesCreatedEdit", jsonScalar(QJsonValue(o.value(QLatin1String("includesCreatedEdit")).toBool()))},
                {"isMinimized", jsonScalar(QJsonValue(o.value(QLatin1String("isMinimized")).toBool()))},
                {"minimizedReason", jsonString(textAt(o, "minimizedReason"))}, {"reactionGroups", reactionGroups(o)},
                {"url", jsonString(textAt(o, "url"))},
                {"viewerDidAuthor", jsonScalar(QJsonValue(o.value(QLatin1String("viewerDidAuthor")).toBool()))}});
        });
    if (field == QLatin1String("reviews"))
        return jsonArray(nodesAt(pr, "reviews"), [](const QJsonObject& o) {
            // Pending reviews and those without text are included, unlike in comments(). The edit
            // flag is fixed to false.
            return jsonObject({{"id", jsonString(textAt(o, "id"))}, {"author", loginOnly(o)},
                {"authorAssociation", jsonString(textAt(o, "authorAssociation"))},
                {"body", jsonString(textAt(o, "body"))},
                {"submittedAt", jsonScalar(o.value(QLatin1String("submittedAt")))}, {"includesCreatedEdit", "false"},
                {"reactionGroups", reactionGroups(o)}, {"state", jsonString(textAt(o, "state"))},
                {"commit", jsonObject({{"oid", jsonString(textAt(objectAt(o, "commit"), "oid"))}})}});
        });
    if (field == QLatin1String("files"))
        return jsonArray(nodesAt(pr, "files"), [](const QJsonObject& o) {
            return jsonObject({{"path", jsonString(textAt(o, "path"))},
                {"additions", jsonScalar(o.value(QLatin1String("additions")))},
                {"deletions", jsonScalar(o.value(QLatin1String("deletions")))}});
        });
    if (field == QLatin1String("reviewRequests"))
        return jsonArray(nodesAt(pr, "reviewRequests"), [](const QJsonObject& o) {
            // The type decides the shape: a team has a name and slug, any other reviewer a login.
            const QJsonObject r = objectAt(o, "requestedReviewer");
            if (textAt(r, "__typename") == QLatin1String("Team"))
                return jsonObject({{"__typename", "\"Team\""}, {"name", jsonString(textAt(r, "name"))},
                    {"slug", jsonString(textAt(r, "slug"))}});
            return jsonObject(
                {{"__typename", jsonString(textAt(r, "__typename"))}, {"login", jsonString(textAt(r, "login"))}});
        });
    // Lists the contexts as received, without the sorting and removal of repeated names in
    // checkList(), so reruns appear separately.
    if (field == QLatin1String("statusCheckRollup")) {
        const QJsonArray commits = nodesAt(pr, "statusCheckRollup");
        const QJsonArray contexts = commits.isEmpty()
            ? QJsonArray()
            : objectAt(objectAt(objectAt(commits.first().toObject(), "commit"), "statusCheckRollup"), "contexts")
                  .value(QLatin1String("nodes"))
                  .toArray();
        return jsonArray(contexts, [](const QJsonObject& o) {
            // A commit status has no start time, so its creation time is written under startedAt.
            // Whatever is not a StatusContext is written as a CheckRun.
            if (textAt(o, "__typename") == QLatin1String("StatusContext"))
                return jsonObject({{"__typename", "\"StatusContext\""}, {"context", jsonString(textAt(o, "context"))},
                    {"startedAt", jsonString(timeOrZero(o.value(QLatin1String("createdAt"))))},
                    {"state", jsonString(textAt(o, "state"))}, {"targetUrl", jsonString(textAt(o, "targetUrl"))}});
            return jsonObject({{"__typename", "\"CheckRun\""},
                {"completedAt", jsonString(timeOrZero(o.value(QLatin1String("completedAt"))))},
                {"conclusion", jsonString(textAt(o, "conclusion"))},
                {"detailsUrl", jsonString(textAt(o, "detailsUrl"))}, {"name", jsonString(textAt(o, "name"))},
                {"startedAt", jsonString(timeOrZero(o.value(QLatin1String("startedAt"))))},
                {"status", jsonString(textAt(o, "status"))},
                {"workflowName",
                    jsonString(
                        textAt(objectAt(objectAt(objectAt(o, "checkSuite"), "workflowRun"), "workflow"), "name"))}});
        });
    }
    // The remaining fields are plain strings, numbers and booleans, which need no reshaping; a
    // missing one becomes null.
    return jsonScalar(pr.value(field));
}

} // namespace GhText
