// A review run's record and its stored form.
#include "reviews/ReviewRecord.h"

#include "github/PullRequest.h"
#include "platform/Words.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// Stored dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// A JSON number that is a whole 64-bit integer.
std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // A double holds every whole number below 2^53, about 9.007e15, so the range stops just under
    // that and the cast loses nothing: 42.0 gives 42, while 42.5 and 1e16 give none.
    if (d != std::floor(d) || d < -9.0e15 || d > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

// Absent and null both mean none and leave `ok` as it was; a value of another type clears it. `ok`
// is not set to true here, so one flag, started at true, can gather the outcome of several calls.
std::optional<QString> optionalString(const QJsonObject& o, QLatin1String key, bool* ok)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        *ok = false;
    return v.toString();
}

} // namespace

QString ReviewRecord::key() const
{
    // Runs of one request on the same pull request need a runKey each, or they would share the
    // prID as key and replace one another in a map.
    return runKey.value_or(prID);
}

bool ReviewRecord::isCurrent(const PullRequest& pr) const
{
    // A recorded commit settles the question alone. While the pull request's head is not known
    // (empty), the review counts as current rather than stale.
    if (headSHA)
        return pr.headSHA.isEmpty() || pr.headSHA == *headSHA;
    // Without a recorded commit, the user's own review on the pull request stands in: an outdated
    // one makes this run stale, and having none leaves it current.
    const auto mine = pr.myReview();
    return !(mine && mine->kind == PullRequest::MyReview::Kind::outdated);
}

QString ReviewRecord::reviewer() const
{
    // A combined record names its panel and leaves out the model: profiles shown as "A" and "B"
    // give "A + B". A single run with profile "A" on opus gives "A · Claude Opus".
    if (panel) {
        QStringList names;
        for (const ReviewProfile& p : *panel)
            names.append(p.displayName());
        return names.join(QStringLiteral(" + "));
    }
    const QString claude
        = QStringLiteral("Claude ") + (model == Model::opus ? QStringLiteral("Opus") : QStringLiteral("Sonnet"));
    return profile ? profile->displayName() + QStringLiteral(" · ") + claude : claude;
}

QString ReviewRecord::label() const
{
    return profile ? profile->displayName() : QStringLiteral("Standard review");
}

// The stored form.

QJsonObject ReviewRecord::encodeVerdict(const Verdict& v)
{
    QJsonArray issues;
    for (const Issue& i : v.issues) {
        QJsonObject o;
        o.insert(QLatin1String("severity"), i.severity);
        if (i.file)
            o.insert(QLatin1String("file"), *i.file);
        // JSON numbers are doubles here; decodeVerdict takes the line back through wholeNumber,
        // which refuses fractions.
        if (i.line)
            o.insert(QLatin1String("line"), double(*i.line));
        o.insert(QLatin1String("note"), i.note);
        issues.append(o);
    }
    QJsonObject o;
    o.insert(QLatin1String("verdict"), v.verdict.word());
    o.insert(QLatin1String("brief"), v.brief);
    o.insert(QLatin1String("issues"), issues);
    // Written only when true, since decodeVerdict reads a missing flag as false.
    if (v.secretRemoved)
        o.insert(QLatin1String("secretRemoved"), true);
    return o;
}

// All or nothing: one issue with a missing note, or a line such as 12.5, refuses the whole
// verdict, and through decodeReview the run that holds it. An empty issues array is accepted.
std::optional<ReviewRecord::Verdict> ReviewRecord::decodeVerdict(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue verdict = o.value(QLatin1String("verdict"));
    const QJsonValue brief = o.value(QLatin1String("brief"));
    const QJsonValue issues = o.value(QLatin1String("issues"));
    if (!verdict.isString() || !brief.isString() || !issues.isArray())
        return std::nullopt;
    Verdict v {verdict.toString(), brief.toString(), {}, o.value(QLatin1String("secretRemoved")).toBool()};
    for (const QJsonValue& item : issues.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject io = item.toObject();
        const QJsonValue severity = io.value(QLatin1String("severity"));
        const QJsonValue note = io.value(QLatin1String("note"));
        if (!severity.isString() || !note.isString())
            return std::nullopt;
        bool ok = true;
        Issue issue {
            severity.toString(), optionalString(io, QLatin1String("file"), &ok), std::nullopt, note.toString()};
        const QJsonValue line = io.value(QLatin1String("line"));
        if (!line.isUndefined() && !line.isNull()) {
            // A line that is present but not whole comes back as none, which would look like an
            // issue without a line; `ok` tells the two apart.
            issue.line = wholeNumber(line);
            ok = ok && issue.line.has_value();
        }
        if (!ok)
            return std::nullopt;
        v.issues.append(issue);
    }
    return v;
}

QJsonObject ReviewRecord::encodeReview(const ReviewRecord& r)
{
    // The state is an object with a single key, the kind's name, and what the kind carries stands
    // under "_0": {"queued":{}} or {"failed":{"_0":"text"}}. decodeReview depends on this exact
    // shape.
    QJsonObject state;
    switch (r.state.kind) {
    case State::Kind::queued:
        state.insert(QLatin1String("queued"), QJsonObject());
        break;
    case State::Kind::reviewing:
        state.insert(QLatin1String("reviewing"), QJsonObject());
        break;
    case State::Kind::done:
        // A done state without a verdict is written with an empty one, because decodeReview
        // refuses a done run whose payload is missing.
        state.insert(QLatin1String("done"),
            QJsonObject {{QLatin1String("_0"), encodeVerdict(r.state.verdict.value_or(Verdict {}))}});
        break;
    case State::Kind::failed:
        state.insert(QLatin1String("failed"), QJsonObject {{QLatin1String("_0"), r.state.message}});
        break;
    }
    QJsonObject o;
    o.insert(QLatin1String("prID"), r.prID);
    o.insert(QLatin1String("repo"), r.repo);
    o.insert(QLatin1String("number"), double(r.number));
    o.insert(QLatin1String("title"), r.title);
    o.insert(QLatin1String("model"), rawValue(r.model));
    o.insert(QLatin1String("sessionID"), r.sessionID);
    o.insert(QLatin1String("state"), state);
    if (r.folder)
        o.insert(QLatin1String("folder"), *r.folder);
    // Seconds with the milliseconds as a fraction: 1500 ms after the reference date is stored as
    // 1.5.
    o.insert(QLatin1String("started"), double(referenceDate().msecsTo(r.started)) / 1000.0);
    if (r.headSHA)
        o.insert(QLatin1String("headSHA"), *r.headSHA);
    if (r.profile)
        o.insert(QLatin1String("profile"), ReviewProfiles::encodeProfile(*r.profile));
    if (r.runKey)
        o.insert(QLatin1String("runKey"), *r.runKey);
    if (r.postedMark)
        o.insert(QLatin1String("postedMark"), *r.postedMark);
    if (r.panel) {
        QJsonArray panel;
        for (const ReviewProfile& p : *r.panel)
            panel.append(ReviewProfiles::encodeProfile(p));
        o.insert(QLatin1String("panel"), panel);
    }
    return o;
}

// Reads what encodeReview wrote. The required fields are checked together before anything is
// filled in; the optional ones may be absent or null, but one of the wrong type refuses the whole
// record.
std::optional<ReviewRecord> ReviewRecord::decodeReview(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue prID = o.value(QLatin1String("prID"));
    const QJsonValue repo = o.value(QLatin1String("repo"));
    const auto number = wholeNumber(o.value(QLatin1String("number")));
    const QJsonValue title = o.value(QLatin1String("title"));
    const auto model = reviewModelFromRaw(o.value(QLatin1String("model")).toString());
    const QJsonValue sessionID = o.value(QLatin1String("sessionID"));
    const QJsonValue started = o.value(QLatin1String("started"));
    const QJsonValue stateValue = o.value(QLatin1String("state"));
    if (!prID.isString() || !repo.isString() || !number || !title.isString() || !model || !sessionID.isString()
        || !started.isDouble() || !stateValue.isObject())
        return std::nullopt;

    ReviewRecord r;
    const QJsonObject state = stateValue.toObject();
    // Exactly one key makes the kind unambiguous, and it also makes constBegin() below valid,
    // which it would not be on an empty object.
    if (state.size() != 1)
        return std::nullopt;
    const QString kind = state.constBegin().key();
    // Undefined for queued and reviewing, which carry nothing and do not look at it; done and
    // failed refuse the record without it.
    const QJsonValue payload = state.constBegin().value().toObject().value(QLatin1String("_0"));
    if (kind == QLatin1String("queued")) {
        r.state = State::queued();
    } else if (kind == QLatin1String("reviewing")) {
        r.state = State::reviewing();
    } else if (kind == QLatin1String("done")) {
        const auto v = decodeVerdict(payload);
        if (!v)
            return std::nullopt;
        r.state = State::done(*v);
    } else if (kind == QLatin1String("failed") && payload.isString()) {
        r.state = State::failed(payload.toString());
    } else {
        return std::nullopt;
    }

    // Gathers the failures of all the optional fields below, so that the record is refused in one
    // place at the end.
    bool ok = true;
    r.prID = prID.toString();
    r.repo = repo.toString();
    r.number = *number;
    r.title = title.toString();
    r.model = *model;
    r.sessionID = sessionID.toString();
    r.folder = optionalString(o, QLatin1String("folder"), &ok);
    // Rounded, not truncated: the product of a decimal fraction and 1000 can land just under the
    // whole millisecond, and the date would then differ from the one stored.
    r.started = referenceDate().addMSecs(qint64(std::llround(started.toDouble() * 1000.0)));
    r.headSHA = optionalString(o, QLatin1String("headSHA"), &ok);
    r.runKey = optionalString(o, QLatin1String("runKey"), &ok);
    r.postedMark = optionalString(o, QLatin1String("postedMark"), &ok);
    const QJsonValue profile = o.value(QLatin1String("profile"));
    if (!profile.isUndefined() && !profile.isNull()) {
        r.profile = ReviewProfiles::decodeProfile(profile);
        ok = ok && r.profile.has_value();
    }
    const QJsonValue panel = o.value(QLatin1String("panel"));
    if (!panel.isUndefined() && !panel.isNull()) {
        // toArray() gives an empty list for anything but an array, so a wrong type has to be noted
        // here; the loop would pass over it silently.
        ok = ok && panel.isArray();
        QList<ReviewProfile> profiles;
        for (const QJsonValue& p : panel.toArray()) {
            const auto decoded = ReviewProfiles::decodeProfile(p);
            ok = ok && decoded.has_value();
            if (decoded)
                profiles.append(*decoded);
        }
        r.panel = profiles;
    }
    if (!ok)
        return std::nullopt;
    return r;
}

// Bytes that are not a JSON object give an empty map, as toJson's counterpart then yields an empty
// object.
QMap<QString, ReviewRecord> ReviewRecord::decodeStored(const QByteArray& bytes)
{
    QMap<QString, ReviewRecord> out;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonObject o = doc.object();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        // An entry that does not read, or whose key is not its own, is skipped alone.
        const auto r = decodeReview(it.value());
        // Callers may rely on each run standing under its own key(): a run stored under "a" whose
        // runKey is "b" is dropped.
        if (r && r->key() == it.key())
            out.insert(it.key(), *r);
    }
    return out;
}

QByteArray ReviewRecord::encodeStored(const QMap<QString, ReviewRecord>& runs)
{
    QJsonObject o;
    for (auto it = runs.cbegin(); it != runs.cend(); ++it)
        o.insert(it.key(), encodeReview(it.value()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// What is kept.

namespace {

// At most `limit` code units, "…" in place of the rest; a character (an accented
// letter, a flag, an emoji with its modifiers) is kept whole or left out.
QString cut(const QString& text, qsizetype limit)
{
    // One unit of the limit is set aside for the "…". With a limit of 100, a text of 100 stays as
    // it is, and one of 101 becomes at most 99 units and the mark.
    if (text.size() <= limit)
        return text;
    return Words::leftWithin(text, limit - 1) + QChar(0x2026);
}

} // namespace

ReviewRecord::Verdict ReviewRecord::capped(const Verdict& verdict)
{
    Verdict out {cut(verdict.verdict.word(), maxWord), cut(verdict.brief, maxBrief), {}, verdict.secretRemoved};
    qsizetype notes = 0;
    for (const Issue& issue : verdict.issues) {
        // Stopping once the notes' total is used up also keeps the limit given to cut() below at 1
        // or more.
        if (out.issues.size() == maxIssues || notes >= maxNotes)
            break;
        Issue kept = issue;
        kept.severity = cut(issue.severity, maxWord);
        if (kept.file)
            kept.file = cut(*kept.file, maxFile);
        // The last notes share what is left of the total: after 7900 units, the next note gets
        // min(1000, 100) = 100. Issues after the total is reached are dropped whole, which is why
        // the most important must come first.
        kept.note = cut(issue.note, qMin(maxNote, maxNotes - notes));
        notes += kept.note.size();
        out.issues.append(kept);
    }
    return out;
}

// Queued, reviewing and failed runs fall away here, so the result is for storing and does not
// replace the live map.
QMap<QString, ReviewRecord> ReviewRecord::kept(const QMap<QString, ReviewRecord>& runs)
{
    QHash<QString, QList<ReviewRecord>> byPullRequest;
    for (const ReviewRecord& r : runs)
        if (r.state.kind == State::Kind::done)
            byPullRequest[r.prID].append(r);
    QMap<QString, ReviewRecord> out;
    for (QList<ReviewRecord>& list : byPullRequest) {
        // Newest first. Runs of one request share their `started`, and the stable sort leaves
        // those in the map's key order, so the same ones survive the limit each time.
        std::stable_sort(list.begin(), list.end(),
            [](const ReviewRecord& a, const ReviewRecord& b) { return a.started > b.started; });
        // With ten finished runs on one pull request, the two that sort last are left out.
        for (qsizetype i = 0; i < qMin(list.size(), maxRunsPerPullRequest); ++i) {
            ReviewRecord r = list.at(i);
            r.state.verdict = capped(r.state.verdict.value_or(Verdict {}));
            out.insert(r.key(), r);
        }
    }
    return out;
}

QMap<QString, ReviewRecord> ReviewRecord::withoutClosed(
    const QMap<QString, ReviewRecord>& runs, const QSet<QString>& open, const QDateTime& now)
{
    // Age counts from `started`, not from the closing: with now on 31 March the limit is 1 March
    // at the same time, and a run from exactly then still stays.
    const QDateTime before = now.addDays(-keptAfterClosingDays);
    QMap<QString, ReviewRecord> out;
    for (auto it = runs.cbegin(); it != runs.cend(); ++it) {
        const ReviewRecord& r = it.value();
        // All three conditions must hold, so unfinished and failed runs stay whatever their age.
        // `open` must be the complete set: a pull request missing from it counts as closed, and an
        // empty set drops every old finished run.
        if (r.state.kind == State::Kind::done && !open.contains(r.prID) && r.started < before)
            continue;
        out.insert(it.key(), r);
    }
    return out;
}
