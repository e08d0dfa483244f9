#include "github/GitHubActions.h"

#include <functional>

namespace {

bool isAlertKind(GitHubEvent::Kind kind)
{
    using K = GitHubEvent::Kind;
    return kind == K::checksFailed || kind == K::changesRequested || kind == K::reviewRequested || kind == K::conflicts
        || kind == K::pushFailed;
}

std::optional<GitHubEvent::Tone> highestTone(
    const QList<GitHubEvent>& events, const std::function<bool(const GitHubEvent&)>& keep)
{
    std::optional<GitHubEvent::Tone> best;
    for (const auto& e : events)
        if (keep(e) && (!best || e.tone() > *best))
            best = e.tone();
    return best;
}

} // namespace

GitHubActions::GitHubActions(QObject* parent)
    : QObject(parent)
{
}

GitHubActions::~GitHubActions() = default;

void GitHubActions::setEnabled(bool on)
{
    if (m_enabled == on)
        return;
    m_enabled = on;
}

void GitHubActions::setCurrentFolder(const std::optional<QString>&) { }

std::optional<QString> GitHubActions::localFolder(const QString&) const
{
    return std::nullopt;
}

void GitHubActions::markSeen(bool pullRequests)
{
    QList<GitHubEvent> kept;
    for (const auto& e : m_unseen)
        if (GitHubEvent::isPushKind(e.kind) == pullRequests)
            kept.append(e);
    if (kept.size() == m_unseen.size())
        return;
    m_unseen = kept;
    Q_EMIT changed();
}

std::optional<GitHubEvent::Tone> GitHubActions::unseenTone() const
{
    return highestTone(m_unseen, [](const GitHubEvent&) { return true; });
}

std::optional<GitHubEvent::Tone> GitHubActions::unseenTone(bool pullRequests) const
{
    return highestTone(m_unseen, [&](const GitHubEvent& e) { return GitHubEvent::isPushKind(e.kind) != pullRequests; });
}

std::optional<GitHubEvent> GitHubActions::unseenAlert() const
{
    const auto tone = highestTone(m_unseen, [](const GitHubEvent& e) { return isAlertKind(e.kind); });
    if (!tone)
        return std::nullopt;
    for (const auto& e : m_unseen)
        if (isAlertKind(e.kind) && e.tone() == *tone)
            return e;
    return std::nullopt;
}

void GitHubActions::setUnseenForTesting(const QList<GitHubEvent>& events)
{
    m_unseen = events.mid(0, 20);
    Q_EMIT changed();
}
