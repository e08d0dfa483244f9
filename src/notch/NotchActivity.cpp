/*
 * Decides what the closed notch shows and how wide its wings must be. compute() takes a finished
 * session first, then a GitHub event, and only then lets compose() build the indicators of both
 * wings, with or without the pipeline label. wingWidth() sums the indicators' own widths and
 * serves twice: compute() uses it to see whether a labelled right wing fits the free space, and
 * wings() reaches it through balanced() for the final sizes. Nothing is kept between calls, so
 * results depend on the arguments alone.
 */
#include "notch/NotchActivity.h"

#include <QHashFunctions>

namespace {

int digits(int n)
{
    return int(QString::number(n).size());
}

// Counts code points, not UTF-16 units, so an emoji stored as a surrogate pair adds one character
// to the width estimate, not two.
int characters(const QString& s)
{
    return int(s.toUcs4().size());
}

// A count below 2 adds no width. From 2 on it adds 4 plus 7 per digit: base 16 with count 12 gives
// 16 + 4 + 14 = 34.
double countedWidth(double base, int n)
{
    return n < 2 ? base : base + 4 + 7 * digits(n);
}

} // namespace

// Fields the kind does not use keep their defaults; equality and hash skip them.
NotchIndicator NotchIndicator::counted(Kind kind, int n)
{
    NotchIndicator i;
    i.kind = kind;
    i.count = n;
    return i;
}

NotchIndicator NotchIndicator::ciName(const QString& name)
{
    NotchIndicator i;
    i.kind = Kind::ciName;
    i.name = name;
    return i;
}

NotchIndicator NotchIndicator::githubUnseen(int n, GitHubEvent::Tone tone)
{
    NotchIndicator i = counted(Kind::githubUnseen, n);
    i.tone = tone;
    return i;
}

NotchIndicator NotchIndicator::ciRunning(int n, std::optional<QString> label)
{
    NotchIndicator i = counted(Kind::ciRunning, n);
    i.label = std::move(label);
    return i;
}

QString NotchIndicator::id() const
{
    switch (kind) {
    case Kind::needsYou:
        return QStringLiteral("needsYou");
    case Kind::claude:
        return QStringLiteral("claude");
    case Kind::codex:
        return QStringLiteral("codex");
    case Kind::yourTurn:
        return QStringLiteral("yourTurn");
    case Kind::artwork:
        return QStringLiteral("artwork");
    case Kind::ciName:
        return QStringLiteral("ciName");
    case Kind::githubUnseen:
        return QStringLiteral("githubUnseen");
    case Kind::ciRunning:
        return QStringLiteral("ciRunning");
    case Kind::equalizer:
        return QStringLiteral("equalizer");
    }
    return {};
}

double NotchIndicator::width(double h) const
{
    switch (kind) {
    case Kind::needsYou:
    case Kind::claude:
    case Kind::codex:
    case Kind::yourTurn:
        return countedWidth(16, count);
    case Kind::artwork:
        return h - 10;
    case Kind::ciName:
        // The name's share stops growing at 80, so the indicator is never wider than 97.
        return qMin(6.3 * characters(name), 80.0) + 17;
    case Kind::githubUnseen:
        return countedWidth(33, count);
    case Kind::ciRunning: {
        if (!label)
            return countedWidth(33, count);
        const double text = 6.3 * characters(*label);
        // Twelve characters (75.6) still get their own width plus 5; from thirteen (81.9) on the
        // text takes a flat 85.
        const double t = text < 80 ? text + 5 : 85;
        double w = t + 33;
        // With a label, the extra room is sized by the other runs, count - 1, plus one more
        // character. For "build" with count 3: 31.5 + 5 + 33 = 69.5, then 7 * 2 + 6 = 20 more,
        // 89.5 in all.
        if (count >= 2)
            w += 7 * (digits(count - 1) + 1) + 6;
        return w;
    }
    case Kind::equalizer:
        return h - 14;
    }
    return 0;
}

// Compares just the payload that belongs to the kind. A field added to a kind must be added here
// and in qHash().
bool NotchIndicator::operator==(const NotchIndicator& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Kind::needsYou:
    case Kind::claude:
    case Kind::codex:
    case Kind::yourTurn:
        return count == o.count;
    case Kind::artwork:
    case Kind::equalizer:
        return true;
    case Kind::ciName:
        return name == o.name;
    case Kind::githubUnseen:
        return count == o.count && tone == o.tone;
    case Kind::ciRunning:
        return count == o.count && label == o.label;
    }
    return false;
}

// Mixes in the same fields that operator== compares, so equal indicators hash alike, as QSet and
// QHash require. An absent label adds nothing to the seed.
size_t qHash(const NotchIndicator& i, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(i.kind));
    switch (i.kind) {
    case NotchIndicator::Kind::needsYou:
    case NotchIndicator::Kind::claude:
    case NotchIndicator::Kind::codex:
    case NotchIndicator::Kind::yourTurn:
        return combine(seed, i.count);
    case NotchIndicator::Kind::artwork:
    case NotchIndicator::Kind::equalizer:
        return seed;
    case NotchIndicator::Kind::ciName:
        return combine(seed, i.name);
    case NotchIndicator::Kind::githubUnseen:
        return combine(combine(seed, i.count), int(i.tone));
    case NotchIndicator::Kind::ciRunning:
        seed = combine(seed, i.count);
        return i.label ? combine(seed, *i.label) : seed;
    }
    return seed;
}

NotchActivity NotchActivity::finished(const AgentSession& session)
{
    NotchActivity a;
    a.kind = Kind::finished;
    a.session = session;
    return a;
}

NotchActivity NotchActivity::github(const GitHubEvent& event)
{
    NotchActivity a;
    a.kind = Kind::github;
    a.event = event;
    return a;
}

NotchActivity NotchActivity::status(QList<NotchIndicator> left, QList<NotchIndicator> right)
{
    NotchActivity a;
    a.kind = Kind::status;
    a.left = std::move(left);
    a.right = std::move(right);
    return a;
}

std::pair<double, double> NotchActivity::wings(double h) const
{
    switch (kind) {
    case Kind::finished:
    case Kind::github:
        // The widths are fixed whatever the payload: a notch 32 high gets 54 on the left and 150
        // on the right.
        return {h + 22, 150};
    case Kind::status:
        return NotchActivities::balanced(left, right, h);
    case Kind::none:
        return {0, 0};
    }
    return {0, 0};
}

bool NotchActivity::operator==(const NotchActivity& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Kind::finished:
        return session == o.session;
    case Kind::github:
        return event == o.event;
    case Kind::status:
        return left == o.left && right == o.right;
    case Kind::none:
        return true;
    }
    return false;
}

namespace NotchActivities {

std::pair<QList<NotchIndicator>, QList<NotchIndicator>> compose(
    const ActivityInputs& in, const std::optional<QString>& label)
{
    // The larger of the two counts, not their sum: 2 sessions and 3 prompts show 3.
    const int needs = qMax(in.needsAttention, in.pendingPrompts);
    const bool music = in.isPlaying && in.hasContent;
    QList<NotchIndicator> left;
    if (needs > 0)
        left << NotchIndicator::needsYou(needs);
    if (in.claudeWorking > 0)
        left << NotchIndicator::claude(in.claudeWorking);
    if (in.codexWorking > 0)
        left << NotchIndicator::codex(in.codexWorking);
    if (in.yourTurn > 0)
        left << NotchIndicator::yourTurn(in.yourTurn);
    if (music)
        left << NotchIndicator::artwork();
    QList<NotchIndicator> right;
    if (in.unseenTone)
        right << NotchIndicator::githubUnseen(in.unseenCount, *in.unseenTone);
    if (in.myRunningCount > 0)
        right << NotchIndicator::ciRunning(in.myRunningCount, label);
    if (music)
        right << NotchIndicator::equalizer();
    // The order of appending is the priority, since only the first three stay. With all five left
    // candidates present, yourTurn and artwork drop out. The right wing has three candidates at
    // most, so nothing is cut there.
    return {left.mid(0, 3), right.mid(0, 3)};
}

double wingWidth(const QList<NotchIndicator>& list, double h)
{
    if (list.isEmpty())
        return 0;
    double sum = 0;
    for (const NotchIndicator& i : list)
        sum += i.width(h);
    // Gaps of 8 between neighbours and 14 for the ends: two indicators of 16 make 32 + 8 + 14 =
    // 54. The early return for an empty list keeps the gap count from going negative.
    return sum + (list.size() - 1) * 8 + 10 + 4;
}

std::pair<double, double> balanced(const QList<NotchIndicator>& left, const QList<NotchIndicator>& right, double h)
{
    const double l = wingWidth(left, h);
    const double r = wingWidth(right, h);
    const auto named = [](const QList<NotchIndicator>& list) {
        for (const NotchIndicator& i : list) {
            if (i.kind == NotchIndicator::Kind::ciName || (i.kind == NotchIndicator::Kind::ciRunning && i.label))
                return true;
        }
        return false;
    };
    // A shown name can make one wing much wider, so each wing then keeps its own width. Otherwise
    // both take the larger, 30 and 54 becoming 54 and 54, which keeps the closed shape centred on
    // the notch.
    if (named(left) || named(right))
        return {l, r};
    const double m = qMax(l, r);
    return {m, m};
}

NotchActivity compute(const ActivityInputs& in)
{
    if (in.lastCompletion)
        return NotchActivity::finished(*in.lastCompletion);
    if (in.latest)
        return NotchActivity::github(*in.latest);

    auto plain = compose(in, std::nullopt);
    auto kept = plain;
    // Only a stored boolean false turns names off; an unset value or one of another type leaves
    // them on.
    const bool namesOff = in.notchNames.typeId() == QMetaType::Bool && !in.notchNames.toBool();
    if (!namesOff && in.runningLabel) {
        auto labelled = compose(in, in.runningLabel);
        const double w = wingWidth(labelled.second, in.notchHeight);
        // An unmeasured space counts as enough. A wing of 83.5 needs at least 93.5 free.
        const bool fits = !in.rightFreeSpace || *in.rightFreeSpace - 4 >= w + 6;
        // When the label does not fit, an empty left wing takes the name instead. If the left wing
        // is in use, a fresh label is shown despite the lack of room, and an older one gives way
        // to the plain composition.
        if (fits)
            kept = labelled;
        else if (plain.first.isEmpty())
            kept = {{NotchIndicator::ciName(*in.runningLabel)}, plain.second};
        else if (in.runningLabelIsFresh)
            kept = labelled;
    }
    if (kept.first.isEmpty() && kept.second.isEmpty())
        return NotchActivity::none();
    return NotchActivity::status(kept.first, kept.second);
}

} // namespace NotchActivities
