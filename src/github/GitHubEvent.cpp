/*
 * Turns the differences between two snapshots of a pull request into events and gives events their
 * tone and wording. changes() compares state, checks, reviews, decision and conflicts,
 * reviewRequest() handles a request newly put to the user, and both build their results through
 * about(). Headlines are not stored but worked out from the kind and `by` when asked for. Nothing
 * is remembered between calls: the caller brings the earlier record and the time.
 */
#include "github/GitHubEvent.h"

#include "github/RepoName.h"

#include <QStringList>

GitHubEvent::Tone GitHubEvent::tone(Kind kind)
{
    switch (kind) {
    case Kind::checksPassed:
    case Kind::approved:
    case Kind::merged:
    case Kind::pushPassed:
        return Tone::good;
    case Kind::closed:
        return Tone::neutral;
    case Kind::changesRequested:
    case Kind::reviewed:
    case Kind::reviewRequested:
    case Kind::conflicts:
        return Tone::warning;
    case Kind::checksFailed:
    case Kind::pushFailed:
        return Tone::bad;
    }
    return Tone::neutral;
}

std::optional<GitHubEvent::Tone> GitHubEvent::toneFromRaw(int raw)
{
    // The bounds are the values of Tone: 3 gives bad, 4 gives none. A tone added to the enum needs
    // the upper bound raised too.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return Tone(raw);
}

QString GitHubEvent::headline() const
{
    // Where a person can be named, `by` picks the wording: an approval by ann reads "Approved by
    // ann", one without a name just "Approved".
    switch (kind) {
    case Kind::checksPassed:
        return QStringLiteral("Checks passed");
    case Kind::checksFailed:
        return QStringLiteral("Checks failed");
    case Kind::approved:
        return by ? QStringLiteral("Approved by ") + *by : QStringLiteral("Approved");
    case Kind::changesRequested:
        return by ? *by + QStringLiteral(" requested changes") : QStringLiteral("Changes requested");
    case Kind::reviewed:
        return by ? *by + QStringLiteral(" reviewed") : QStringLiteral("New review");
    case Kind::reviewRequested:
        return by ? *by + QStringLiteral(" asked for your review") : QStringLiteral("Review requested");
    case Kind::conflicts:
        return QStringLiteral("Merge conflicts");
    case Kind::merged:
        return by ? QStringLiteral("Merged by ") + *by : QStringLiteral("Merged");
    case Kind::closed:
        return QStringLiteral("Closed");
    case Kind::pushPassed:
        return QStringLiteral("CI passed");
    case Kind::pushFailed:
        return QStringLiteral("CI failed");
    }
    return {};
}

QString GitHubEvent::repoName() const
{
    return repoShortName(repo);
}

GitHubEvent GitHubEvent::about(const PullRequest& pr, Kind kind, const QDateTime& at, std::optional<QString> by)
{
    // The id comes from the member's initializer, so two calls with the same arguments give events
    // that compare unequal.
    GitHubEvent e;
    e.kind = kind;
    // Number 12 titled "Fix typo" becomes "#12 Fix typo".
    e.subject = QLatin1Char('#') + QString::number(pr.number) + QLatin1Char(' ') + pr.title;
    e.context = pr.repoName() + QStringLiteral(" · ") + pr.branch;
    e.url = pr.url;
    e.date = at;
    e.host = pr.host;
    e.repo = pr.repo;
    e.branch = pr.branch;
    e.by = std::move(by);
    return e;
}

QList<GitHubEvent> GitHubEvent::changes(
    const PullRequest& from, const PullRequest& to, const QSet<QString>& me, const QDateTime& at)
{
    const bool wasOpen = from.isOpen();
    switch (to.state) {
    case PullRequest::State::merged:
        // Only the step out of the open state is told, so a pull request that stays merged from
        // poll to poll gives no second event.
        if (!wasOpen)
            return {};
        // Leaving the open state gives this one event; checks or reviews that changed in the same
        // poll are not told beside it.
        return {about(to, Kind::merged, at, to.mergedBy)};
    case PullRequest::State::closed:
        return wasOpen ? QList<GitHubEvent> {about(to, Kind::closed, at)} : QList<GitHubEvent> {};
    case PullRequest::State::other:
        return {};
    case PullRequest::State::open:
        break;
    }

    QList<GitHubEvent> out;
    if (to.checks != from.checks) {
        if (to.checks == PullRequest::Checks::success)
            out.append(about(to, Kind::checksPassed, at));
        // Asks whether the checks count as failed rather than comparing values, so a move from one
        // failing value to another stays silent.
        if (to.checksFailed() && !from.checksFailed())
            out.append(about(to, Kind::checksFailed, at));
    }

    // Reviews are recognised by id, so one already in the earlier snapshot is not told again even
    // if its state has changed.
    QSet<QString> seen;
    for (const auto& r : from.reviews)
        seen.insert(r.id);
    // Looks at the events gathered so far, which is why the review loop has to run before the
    // decision is examined.
    const auto has = [&](Kind kind) {
        for (const auto& e : out)
            if (e.kind == kind)
                return true;
        return false;
    };
    for (const auto& r : to.reviews) {
        // The user's own reviews are no news to them.
        if (seen.contains(r.id) || me.contains(r.author))
            continue;
        std::optional<Kind> kind;
        switch (r.state) {
        case PullRequest::ReviewState::approved:
            kind = Kind::approved;
            break;
        case PullRequest::ReviewState::changesRequested:
            kind = Kind::changesRequested;
            break;
        case PullRequest::ReviewState::commented:
            kind = Kind::reviewed;
            break;
        // These leave `kind` empty and so give no event.
        case PullRequest::ReviewState::pending:
        case PullRequest::ReviewState::dismissed:
        case PullRequest::ReviewState::other:
            break;
        }
        // An empty author becomes no name at all, so that the headline reads "New review" and not
        // " reviewed".
        if (kind)
            out.append(about(to, *kind, at, r.author.isEmpty() ? std::nullopt : std::optional(r.author)));
    }

    // The overall decision speaks up only when no review has told the same. If ann's approval also
    // turns the decision to approved, the result is one event that bears her name.
    if (to.reviewDecision && to.reviewDecision != from.reviewDecision) {
        if (*to.reviewDecision == PullRequest::ReviewDecision::approved && !has(Kind::approved))
            out.append(about(to, Kind::approved, at));
        else if (*to.reviewDecision == PullRequest::ReviewDecision::changesRequested && !has(Kind::changesRequested))
            out.append(about(to, Kind::changesRequested, at));
    }

    if (to.isConflicting() && !from.isConflicting())
        out.append(about(to, Kind::conflicts, at));
    return out;
}

std::optional<GitHubEvent> GitHubEvent::reviewRequest(
    const PullRequest& on, const PullRequest* before, const QDateTime& at)
{
    // A null `before` means that the earlier snapshot did not have this pull request. For such a
    // one the limit below is 86'400'000 ms, or 24 hours, since its last update; exactly 24 hours
    // is already too old.
    if (!on.reviewRequested || (before && before->reviewRequested) || !on.isOpen())
        return std::nullopt;
    // A pull request new to the snapshot tells only of a recent request.
    if (!before && on.updated.msecsTo(at) >= 86'400'000)
        return std::nullopt;
    // The pull request's author is named as the one who asks.
    return about(on, Kind::reviewRequested, at, on.author.isEmpty() ? std::nullopt : std::optional(on.author));
}

QString GitHubEvent::shortContext() const
{
    // Gives "from ann · name" for a review request and "by ann · name" for the other listed kinds.
    // Without a name, and for the remaining kinds, the stored context with its branch is used.
    switch (kind) {
    case Kind::approved:
    case Kind::changesRequested:
    case Kind::reviewed:
    case Kind::reviewRequested:
    case Kind::merged:
        if (by) {
            const QString word = kind == Kind::reviewRequested ? QStringLiteral("from") : QStringLiteral("by");
            return word + QLatin1Char(' ') + *by + QStringLiteral(" · ") + repoName();
        }
        break;
    default:
        break;
    }
    return context;
}
