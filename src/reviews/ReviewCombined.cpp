// Several runs of one pull request folded into one record: pure functions,
// run on every redraw of the pull-request list.
#include "reviews/ReviewRecord.h"

#include <algorithm>

namespace {

// Ranks for an ascending sort: high gives 0, medium 1, low 2. Any other word gives 3, so an issue
// with an unexpected severity is listed after the low ones instead of being dropped.
int severityRank(const QString& severity)
{
    if (severity == QLatin1String("high"))
        return 0;
    if (severity == QLatin1String("medium"))
        return 1;
    if (severity == QLatin1String("low"))
        return 2;
    return 3;
}

} // namespace

// Takes the list by value because the records are moved out of it at the end. Earlier starts come
// first, then the profile's name (empty without a profile), then the key decide; runs equal in all
// three keep their incoming order.
QList<ReviewRecord> ReviewRecord::ordered(QList<ReviewRecord> runs)
{
    // The sort keys once per run, not once per comparison.
    struct Keyed
    {
        QString name;
        QString key;
        qsizetype index;
    };
    QList<Keyed> keys;
    keys.reserve(runs.size());
    for (qsizetype i = 0; i < runs.size(); ++i)
        keys.append({runs[i].profile ? runs[i].profile->displayName() : QString(), runs[i].key(), i});
    // Only the small keys are shuffled. The comparison reads `started` through the index, so
    // `runs` must stay untouched until the sort is over.
    std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
        const QDateTime& sa = runs[a.index].started;
        const QDateTime& sb = runs[b.index].started;
        if (sa != sb)
            return sa < sb;
        if (a.name != b.name)
            return a.name < b.name;
        return a.key < b.key;
    });
    QList<ReviewRecord> out;
    out.reserve(runs.size());
    // Each index occurs once in `keys`, so no record is moved from twice.
    for (const Keyed& k : keys)
        out.append(std::move(runs[k.index]));
    return out;
}

// Groups by prID and keys the result by it; the keys of `runs` are not looked at. A pull request
// with a single run passes through unchanged and keeps its runKey, profile and folder.
QMap<QString, ReviewRecord> ReviewRecord::combined(const QMap<QString, ReviewRecord>& runs)
{
    QHash<QString, QList<ReviewRecord>> groups;
    for (const ReviewRecord& r : runs)
        groups[r.prID].append(r);
    QMap<QString, ReviewRecord> out;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (it->size() == 1) {
            out.insert(it.key(), it->first());
            continue;
        }
        const QList<ReviewRecord> sorted = ordered(std::move(*it));
        // The first run in order lends the fields that are not reset or replaced below.
        ReviewRecord folded = sorted.first();
        folded.runKey.reset();
        folded.profile.reset();
        folded.folder.reset();
        QList<ReviewProfile> panel;
        for (const ReviewRecord& r : sorted)
            if (r.profile)
                panel.append(*r.profile);
        folded.panel = panel;
        folded.state = combinedState(sorted);
        out.insert(it.key(), folded);
    }
    return out;
}

// Runs still to finish decide first: one reviewing run settles it, and a queued run beside a
// finished one also reads as reviewing, since anyQueued is true and allQueued false. Only when
// nothing is pending are the results merged.
ReviewRecord::State ReviewRecord::combinedState(const QList<ReviewRecord>& runs)
{
    using Kind = State::Kind;
    bool anyQueued = false;
    bool allQueued = true;
    for (const ReviewRecord& r : runs) {
        if (r.state.kind == Kind::reviewing)
            return State::reviewing();
        anyQueued = anyQueued || r.state.kind == Kind::queued;
        allQueued = allQueued && r.state.kind == Kind::queued;
    }
    if (anyQueued)
        return allQueued ? State::queued() : State::reviewing();

    QStringList failures;
    QList<ReviewVerdict::Kind> verdicts;
    QStringList briefs;
    QList<Issue> issues;
    bool secretRemoved = false;
    for (const ReviewRecord& r : runs) {
        const QString label = r.label();
        if (r.state.kind == Kind::failed) {
            failures.append(label + QStringLiteral(": ") + r.state.message);
        } else if (r.state.verdict) {
            const Verdict& v = *r.state.verdict;
            verdicts.append(v.verdict.kind());
            secretRemoved = secretRemoved || v.secretRemoved;
            briefs.append(label + QStringLiteral(": ") + v.brief);
            for (const Issue& i : v.issues)
                issues.append({i.severity, i.file, i.line, label + QStringLiteral(": ") + i.note});
        }
    }
    // One verdict is enough for a done state; the failures then become extra lines of the brief.
    // Without any verdict the whole is failed, with one message per line.
    if (verdicts.isEmpty())
        return State::failed(failures.join(u'\n'));

    // The most guarded verdict speaks for all; words claude made up count for nothing.
    using VerdictKind = ReviewVerdict::Kind;
    Verdict v;
    v.verdict = ReviewVerdict(VerdictKind::comment);
    // Tried from strictest to mildest: approve beside requestChanges gives requestChanges. A kind
    // outside the three leaves the comment set above.
    for (const VerdictKind kind : {VerdictKind::requestChanges, VerdictKind::comment, VerdictKind::approve}) {
        if (verdicts.contains(kind)) {
            v.verdict = ReviewVerdict(kind);
            break;
        }
    }
    QStringList lines = briefs;
    for (const QString& f : failures)
        lines.append(f + QStringLiteral(" (review failed)"));
    v.brief = lines.join(u'\n');
    // Stable, so issues of equal severity stay in run order, and within a run in the order it gave
    // them.
    std::stable_sort(issues.begin(), issues.end(),
        [](const Issue& a, const Issue& b) { return severityRank(a.severity) < severityRank(b.severity); });
    v.issues = issues;
    v.secretRemoved = secretRemoved;
    return State::done(v);
}
