// Announcing events: unseen events, the latest one, tones, the alert and notifications.
#include "github/GitHubAlerts.h"

namespace {

// Milliseconds: how long an announced event stays the latest one, unless a newer event takes its
// place first.
constexpr int kAlertsLatestMs = 6'000;

// These are the kinds unseenAlert() may return. A plain review has the same warning tone as three
// of them but is left out, so it raises the unseen tone without becoming the alert.
bool alertsIsAlertKind(GitHubEvent::Kind kind)
{
    using K = GitHubEvent::Kind;
    return kind == K::checksFailed || kind == K::changesRequested || kind == K::reviewRequested || kind == K::conflicts
        || kind == K::pushFailed;
}

QString alertsSymbol(GitHubEvent::Kind kind)
{
    using K = GitHubEvent::Kind;
    switch (kind) {
    case K::checksPassed:
    case K::approved:
    case K::merged:
    case K::pushPassed:
        return QStringLiteral("\u2713");
    case K::checksFailed:
    case K::pushFailed:
        return QStringLiteral("\u2717");
    case K::changesRequested:
    case K::reviewed:
    case K::reviewRequested:
    case K::conflicts:
        // U+FE0E after the warning sign asks for its text form instead of the coloured emoji.
        return QStringLiteral("\u26A0\uFE0E");
    case K::closed:
        return QStringLiteral("\u2022");
    }
    return {};
}

// The alert kinds plus a plain review, which together are the kinds of warning or bad tone.
bool alertsHasSound(GitHubEvent::Kind kind)
{
    using K = GitHubEvent::Kind;
    return kind == K::checksFailed || kind == K::changesRequested || kind == K::reviewed || kind == K::reviewRequested
        || kind == K::conflicts || kind == K::pushFailed;
}

// Returns none when `keep` accepts no event. Tones compare by their enum order, so neutral, bad,
// warning gives bad.
template <typename Keep> std::optional<GitHubEvent::Tone> alertsHighestTone(const QList<GitHubEvent>& events, Keep keep)
{
    std::optional<GitHubEvent::Tone> best;
    for (const auto& e : events)
        if (keep(e) && (!best || e.tone() > *best))
            best = e.tone();
    return best;
}

} // namespace

GitHubAlerts::GitHubAlerts(GitHubChanges& changes, Services services)
    : m_changes(changes)
    , m_services(std::move(services))
{
    // Both are used later without a test, while `fixTitle` and `fixable` may be empty and are
    // tested before each call.
    Q_ASSERT(m_services.notifier && m_services.after);
}

GitHubAlerts::~GitHubAlerts()
{
    if (m_latestClear)
        m_latestClear->cancel();
}

void GitHubAlerts::announce(const GitHubEvent& event)
{
    // Holds publication back until the function ends, so the list, the latest event and the outbox
    // are all up to date when listeners hear of the change, and they hear of it once.
    GitHubChanges::Batch batch(m_changes);
    m_unseen.prepend(event);
    // Newest come first, so cutting the tail drops the oldest: a 21st event pushes out the one at
    // index 20.
    if (m_unseen.size() > maxUnseen)
        m_unseen.resize(maxUnseen);
    m_changes.touch(GitHubGroup::alerts);
    m_changes.assign(GitHubGroup::alerts, m_latest, std::optional(event));
    // Without this, an event announced four seconds after another would be cleared by the older
    // timer after two seconds instead of six.
    if (m_latestClear)
        m_latestClear->cancel();
    // Cancelled when this goes, so `this` is alive whenever it runs.
    m_latestClear = m_services.after(kAlertsLatestMs, [this] {
        // The timer fires after announce() has returned, so the clearing needs a batch of its own
        // to be published.
        GitHubChanges::Batch clear(m_changes);
        m_latestClear.reset();
        m_changes.assign(GitHubGroup::alerts, m_latest, std::optional<GitHubEvent> {});
    });
    // Whether a fix is possible is settled now and kept with the event. The service is asked about
    // failures only.
    const bool failure = event.kind == GitHubEvent::Kind::checksFailed || event.kind == GitHubEvent::Kind::pushFailed;
    m_outbox.append({event, failure && m_services.fixable && m_services.fixable(event.repo)});
}

Notifier::Request GitHubAlerts::notification(const GitHubEvent& event, bool fixable)
{
    Notifier::Request request;
    // Built from the event's own id, so the same event gives the same identifier again.
    request.identifier = QStringLiteral("gh-") + event.id.toString(QUuid::WithoutBraces).toUpper();
    request.title = alertsSymbol(event.kind) + QLatin1Char(' ') + event.headline();
    request.subtitle = QStringLiteral("GitHub · ") + event.context;
    request.body = event.subject;
    request.userInfo = {{QStringLiteral("url"), event.url.toString(QUrl::FullyEncoded)},
        {QStringLiteral("repo"), event.repo}, {QStringLiteral("branch"), event.branch}};
    request.sound = alertsHasSound(event.kind);
    // Must match the category that notifyAnnounced() registers, which carries the fix action.
    if (fixable)
        request.categoryIdentifier = QStringLiteral("ci-failed");
    return request;
}

void GitHubAlerts::notifyAnnounced(const std::shared_ptr<const bool>& live)
{
    // With nothing to tell, the user is not asked for permission either.
    if (m_outbox.isEmpty())
        return;
    QList<Notifier::Request> requests;
    bool fixable = false;
    // The outbox is emptied before permission is known, so events refused here are not offered
    // again by a later call.
    for (const auto& [event, canFix] : std::exchange(m_outbox, {})) {
        requests.append(notification(event, canFix));
        fixable = fixable || canFix;
    }
    Notifier& center = *m_services.notifier;
    // The fixer's title is read once for the whole poll, not once per failure.
    if (fixable) {
        const QString title = m_services.fixTitle ? m_services.fixTitle() : QStringLiteral("Fix");
        center.setCategories({{QStringLiteral("ci-failed"), {{QStringLiteral("fix"), title}}}});
    }
    // The reply may come later, so the callback holds its own copies of `live` and the requests
    // and does not use `this`. The notifier is held by reference and must still exist then.
    center.requestAuthorization([live, &center, requests](bool granted) {
        // Switched off (or gone) meanwhile: nothing more reaches the user.
        if (!granted || !*live)
            return;
        for (const Notifier::Request& request : requests)
            center.deliver(request);
    });
}

void GitHubAlerts::markSeen(bool pullRequests)
{
    // With `pullRequests` true, a merge gives false != true and is dropped, while a failed push
    // gives true != true and stays.
    dropUnseen([pullRequests](const GitHubEvent& e) { return GitHubEvent::isPushKind(e.kind) != pullRequests; });
}

void GitHubAlerts::forget(const QString& repo)
{
    dropUnseen([&repo](const GitHubEvent& e) { return e.repo == repo; });
}

void GitHubAlerts::dropUnseen(const std::function<bool(const GitHubEvent&)>& drop)
{
    QList<GitHubEvent> kept;
    for (const GitHubEvent& e : m_unseen)
        if (!drop(e))
            kept.append(e);
    // Equal sizes mean that nothing was dropped, so no change is published.
    if (kept.size() == m_unseen.size())
        return;
    GitHubChanges::Batch batch(m_changes);
    m_unseen = kept;
    m_changes.touch(GitHubGroup::alerts);
}

void GitHubAlerts::setUnseen(const QList<GitHubEvent>& events)
{
    GitHubChanges::Batch batch(m_changes);
    // Expects newest first, as announce() keeps the list, because what lies beyond the limit is
    // cut from the end.
    m_unseen = events.mid(0, maxUnseen);
    m_changes.touch(GitHubGroup::alerts);
}

std::optional<GitHubEvent::Tone> GitHubAlerts::unseenTone() const
{
    return alertsHighestTone(m_unseen, [](const GitHubEvent&) { return true; });
}

std::optional<GitHubEvent::Tone> GitHubAlerts::unseenTone(bool pullRequests) const
{
    // The same test as in markSeen(), so this tone covers exactly the events that markSeen() would
    // drop for that tab.
    return alertsHighestTone(
        m_unseen, [&](const GitHubEvent& e) { return GitHubEvent::isPushKind(e.kind) != pullRequests; });
}

std::optional<GitHubEvent> GitHubAlerts::unseenAlert() const
{
    // Two passes: the highest tone among the alert kinds, then the first event that has it, which
    // is the newest. With a review request, a failed push and failed checks, in that order, the
    // failed push is returned.
    const auto tone = alertsHighestTone(m_unseen, [](const GitHubEvent& e) { return alertsIsAlertKind(e.kind); });
    if (!tone)
        return std::nullopt;
    for (const auto& e : m_unseen)
        if (alertsIsAlertKind(e.kind) && e.tone() == *tone)
            return e;
    return std::nullopt;
}
