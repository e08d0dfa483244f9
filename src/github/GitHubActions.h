#pragma once

#include "github/GitHubEvent.h"
#include "github/PullRequest.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// The GitHub model: the user's pull requests and Actions runs, polled through the
// GitHub CLI's logins, and the events derived from them.
class GitHubActions final : public QObject
{
    Q_OBJECT
public:
    explicit GitHubActions(QObject* parent = nullptr);
    ~GitHubActions() override;

    // No effect when unchanged; true starts discovery and polling, false stops them.
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }

    // Resolves the folder's repository in the background and makes it current;
    // an absent folder is ignored.
    void setCurrentFolder(const std::optional<QString>& folder);

    // Repository names (owner/name) discovered from local clones, in discovery order.
    const QStringList& repos() const { return m_repos; }
    // The local clone folder recorded for a repository at discovery, if any.
    std::optional<QString> localFolder(const QString& repo) const;

    const QList<PullRequest>& pullRequests() const { return m_pullRequests; }

    // The most recently announced event, for 6 s after it was announced.
    const std::optional<GitHubEvent>& latest() const { return m_latest; }
    // Announced events not yet seen, newest first, at most 20.
    const QList<GitHubEvent>& unseen() const { return m_unseen; }

    // true: drops the PRs tab's events from unseen; false: the CI tab's (push) events.
    void markSeen(bool pullRequests);

    std::optional<GitHubEvent::Tone> unseenTone() const;
    std::optional<GitHubEvent::Tone> unseenTone(bool pullRequests) const;
    std::optional<GitHubEvent> unseenAlert() const;

    int myRunningCount() const { return m_myRunningCount; }
    bool myRunningPushes() const { return m_myRunningPushes; }
    const std::optional<QString>& runningLabel() const { return m_runningLabel; }
    bool runningLabelIsFresh() const { return m_runningLabelIsFresh; }

    // Tests put events in front of the user without a poll.
    void setUnseenForTesting(const QList<GitHubEvent>& events);

Q_SIGNALS:
    void changed();

private:
    bool m_enabled = false;
    QStringList m_repos;
    QList<PullRequest> m_pullRequests;
    std::optional<GitHubEvent> m_latest;
    QList<GitHubEvent> m_unseen;
    int m_myRunningCount = 0;
    bool m_myRunningPushes = false;
    std::optional<QString> m_runningLabel;
    bool m_runningLabelIsFresh = false;
};
