#pragma once

#include "platform/Dispatch.h"

#include <QFlags>

#include <functional>
#include <utility>

// Runs fn on the main thread after ms unless the returned item is cancelled.
using GitHubAfter = std::function<Dispatch::WorkItemPtr(int ms, std::function<void()> fn)>;

// The groups of the GitHub model's published state, each with its change signal.
enum class GitHubGroup : quint8 {
    runs = 0x1,
    pullRequests = 0x2,
    alerts = 0x4,
    merges = 0x8,
    filters = 0x10,
    running = 0x20,
};
Q_DECLARE_FLAGS(GitHubGroups, GitHubGroup)
Q_DECLARE_OPERATORS_FOR_FLAGS(GitHubGroups)

// Collects what one operation changed, in whichever part of the model, into one
// publication per group when the outermost batch ends.
class GitHubChanges final
{
public:
    explicit GitHubChanges(std::function<void(GitHubGroups)> publish)
        : m_publish(std::move(publish))
    {
    }
    GitHubChanges(const GitHubChanges&) = delete;
    GitHubChanges& operator=(const GitHubChanges&) = delete;

    class Batch
    {
    public:
        explicit Batch(GitHubChanges& changes)
            : m_changes(changes)
        {
            ++m_changes.m_depth;
        }
        ~Batch()
        {
            if (--m_changes.m_depth == 0 && m_changes.m_dirty)
                m_changes.m_publish(std::exchange(m_changes.m_dirty, {}));
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        GitHubChanges& m_changes;
    };

    void touch(GitHubGroups groups) { m_dirty |= groups; }

    template <typename T> void assign(GitHubGroups groups, T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        m_dirty |= groups;
    }

private:
    std::function<void(GitHubGroups)> m_publish;
    GitHubGroups m_dirty;
    int m_depth = 0;
};
