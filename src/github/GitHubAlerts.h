#pragma once

#include "github/GitHubChanges.h"
#include "github/GitHubEvent.h"
#include "platform/Notifier.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The events put before the user: the unseen ones, the latest for a few
// seconds after its announcement, their tones, and their notifications.
class GitHubAlerts final
{
public:
    static constexpr int maxUnseen = 20;

    struct Services
    {
        Notifier* notifier = nullptr;
        GitHubAfter after;
        std::function<QString()> fixTitle; // the "fix" action's title; "Fix" without one
        std::function<bool(const QString& repo)> fixable; // a failure there can be fixed here
    };

    GitHubAlerts(GitHubChanges& changes, Services services);
    ~GitHubAlerts();
    GitHubAlerts(const GitHubAlerts&) = delete;
    GitHubAlerts& operator=(const GitHubAlerts&) = delete;

    const QList<GitHubEvent>& unseen() const { return m_unseen; } // newest first
    const std::optional<GitHubEvent>& latest() const { return m_latest; }

    // Puts the event before the user; its notification waits in the outbox.
    void announce(const GitHubEvent& event);
    // The outbox's notifications: one permission request and one fix title for all.
    // Nothing reaches the user once `live` reads false.
    void notifyAnnounced(const std::shared_ptr<const bool>& live);
    void markSeen(bool pullRequests); // true: the PRs tab's events; false: the CI tab's
    // A muted repository's events leave.
    void forget(const QString& repo);
    void setUnseen(const QList<GitHubEvent>& events);

    std::optional<GitHubEvent> unseenAlert() const;
    std::optional<GitHubEvent::Tone> unseenTone() const;
    std::optional<GitHubEvent::Tone> unseenTone(bool pullRequests) const;

    static Notifier::Request notification(const GitHubEvent& event, bool fixable);

private:
    // Drops the unseen events that `drop` names; a change only when one went.
    void dropUnseen(const std::function<bool(const GitHubEvent&)>& drop);

    GitHubChanges& m_changes;
    Services m_services;
    QList<GitHubEvent> m_unseen;
    std::optional<GitHubEvent> m_latest;
    Dispatch::WorkItemPtr m_latestClear;
    QList<std::pair<GitHubEvent, bool>> m_outbox; // announced, not yet notified; and whether fixable
};
