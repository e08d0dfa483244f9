// Announcing events: unseen events, the latest one, tones, the alert and notifications.
#include "github/GitHubActions.h"

#include "platform/Notifier.h"

#include <QPointer>

namespace {

// The list is kept newest first, so going over this limit drops the oldest events.
constexpr int kAlertsMaxUnseen = 20;
constexpr int kAlertsLatestMs = 6'000;

// The kinds that unseenAlert may return. alertsHasSound accepts the same ones and `reviewed` as
// well, which makes a sound without being an alert.
bool alertsIsAlertKind(GitHubEvent::Kind kind)
{
    using K = GitHubEvent::Kind;
    return kind == K::checksFailed || kind == K::changesRequested || kind == K::reviewRequested
        || kind == K::conflicts || kind == K::pushFailed;
}

// The mark that starts a notification's title. The switch has no default, so a compiler can warn
// when a new kind is not handled.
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
        // U+FE0E asks for the text form of the warning sign, not the coloured emoji.
        return QStringLiteral("\u26A0\uFE0E");
    case K::closed:
        return QStringLiteral("\u2022");
    }
    return {};
}

bool alertsHasSound(GitHubEvent::Kind kind)
{
    using K = GitHubEvent::Kind;
    return kind == K::checksFailed || kind == K::changesRequested || kind == K::reviewed || kind == K::reviewRequested
        || kind == K::conflicts || kind == K::pushFailed;
}

// Returns the greatest tone among the events that `keep` accepts, by the order of the Tone values,
// or none when it accepts none of them.
template<typename Keep>
std::optional<GitHubEvent::Tone> alertsHighestTone(const QList<GitHubEvent>& events, Keep keep)
{
    std::optional<GitHubEvent::Tone> best;
    for (const auto& e : events)
        if (keep(e) && (!best || e.tone() > *best))
            best = e.tone();
    return best;
}

} // namespace

// Records the event as unseen and as the latest, and queues its notification. Nothing is sent
// until notifyAnnounced runs.
void GitHubActions::announce(const GitHubEvent& event)
{
    if (m_mutedRepos.contains(event.repo))
        return;
    Batch batch(this);
    m_unseen.prepend(event);
    if (m_unseen.size() > kAlertsMaxUnseen)
        m_unseen.resize(kAlertsMaxUnseen);
    // m_unseen was changed in place and not through assign, so its group has to be marked by hand.
    m_dirty |= Group::alerts;
    assign(Group::alerts, m_latest, std::optional(event));
    // A second event 4 s after the first would otherwise be cleared by the first one's timer after
    // only 2 s.
    if (m_latestClear)
        m_latestClear->cancel();
    m_latestClear = m_services.after(kAlertsLatestMs, [self = QPointer<GitHubActions>(this)] {
        if (!self)
            return;
        Batch clear(self);
        self->m_latestClear.reset();
        self->assign(Group::alerts, self->m_latest, std::optional<GitHubEvent> {});
    });
    // A fix is offered only for a failure in a repository with a recorded local folder, as known
    // at the time of the announcement.
    const bool failure = event.kind == GitHubEvent::Kind::checksFailed || event.kind == GitHubEvent::Kind::pushFailed;
    m_outbox.append({event, failure && m_client->folder(event.repo).has_value()});
}

Notifier::Request GitHubActions::notification(const GitHubEvent& event, bool fixable) const
{
    Notifier::Request request;
    request.identifier = QStringLiteral("gh-") + event.id.toString(QUuid::WithoutBraces).toUpper();
    request.title = alertsSymbol(event.kind) + QLatin1Char(' ') + event.headline();
    request.subtitle = QStringLiteral("GitHub · ") + event.context;
    request.body = event.subject;
    request.userInfo = {{QStringLiteral("url"), event.url.toString(QUrl::FullyEncoded)},
        {QStringLiteral("repo"), event.repo}, {QStringLiteral("branch"), event.branch}};
    request.sound = alertsHasSound(event.kind);
    // Ties the notification to the category under which notifyAnnounced registers the "fix"
    // action.
    if (fixable)
        request.categoryIdentifier = QStringLiteral("ci-failed");
    return request;
}

void GitHubActions::notifyAnnounced()
{
    if (m_outbox.isEmpty())
        return;
    QList<Notifier::Request> requests;
    bool fixable = false;
    // Emptying the outbox while reading it means that an event is handed over once; if permission
    // is refused, it is not kept for a later poll.
    for (const auto& [event, canFix] : std::exchange(m_outbox, {})) {
        requests.append(notification(event, canFix));
        fixable = fixable || canFix;
    }
    Notifier& center = notifier();
    // The fixer's title is read once for the whole poll, not once per failure.
    if (fixable) {
        const QString title = m_services.fixTitle ? m_services.fixTitle() : QStringLiteral("Fix");
        // Registered before any delivery, so that the action exists when the notification refers
        // to it.
        center.setCategories({{QStringLiteral("ci-failed"), {{QStringLiteral("fix"), title}}}});
    }
    const QPointer<GitHubActions> self(this);
    // The answer may come later, so the requests are copied and the model is checked first. The
    // notifier is held by reference and must still exist by then.
    center.requestAuthorization([self, &center, requests](bool granted) {
        // Switched off meanwhile: nothing more reaches the user.
        if (!granted || !self || !self->m_enabled)
            return;
        for (const Notifier::Request& request : requests)
            center.deliver(request);
    });
}

// True marks the pull-request events as seen and keeps those of pushes; false does the reverse.
// The latest event is left as it is.
void GitHubActions::markSeen(bool pullRequests)
{
    QList<GitHubEvent> kept;
    for (const auto& e : m_unseen)
        if (GitHubEvent::isPushKind(e.kind) == pullRequests)
            kept.append(e);
    // An equal size means that nothing was removed, so no change is signalled.
    if (kept.size() == m_unseen.size())
        return;
    Batch batch(this);
    m_unseen = kept;
    m_dirty |= Group::alerts;
}

std::optional<GitHubEvent::Tone> GitHubActions::unseenTone() const
{
    return alertsHighestTone(m_unseen, [](const GitHubEvent&) { return true; });
}

// Picks the events that markSeen would remove for the same argument: those of pull requests for
// true, those of pushes for false.
std::optional<GitHubEvent::Tone> GitHubActions::unseenTone(bool pullRequests) const
{
    return alertsHighestTone(
        m_unseen, [&](const GitHubEvent& e) { return GitHubEvent::isPushKind(e.kind) != pullRequests; });
}

// Finds the highest tone among the alert kinds, then the first event that has it. As new events
// are put in front, the newest wins a tie.
std::optional<GitHubEvent> GitHubActions::unseenAlert() const
{
    const auto tone = alertsHighestTone(m_unseen, [](const GitHubEvent& e) { return alertsIsAlertKind(e.kind); });
    if (!tone)
        return std::nullopt;
    for (const auto& e : m_unseen)
        if (alertsIsAlertKind(e.kind) && e.tone() == *tone)
            return e;
    return std::nullopt;
}
