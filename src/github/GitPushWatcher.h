#pragma once

#include "platform/Dispatch.h"
#include "platform/FileWatcher.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Notices local pushes without polling: a push updates the reflog of a
// remote-tracking branch under the repository's git common directory with a
// line whose message begins "update by push". Reports (repository, commit) on
// the context's thread, bound to it; the context outlives the watcher.
class GitPushWatcher final
{
public:
    using OnPush = std::function<void(const QString& repo, const QString& commit)>;

    GitPushWatcher(QObject* context, OnPush onPush);
    ~GitPushWatcher();

    // Git common directory to owner/name. An equal map changes nothing; an empty
    // one stops watching. Returns at once.
    void watch(const QHash<QString, QString>& dirs);

    // The commit pushed according to a reflog's last line, if it records a push.
    static std::optional<QString> pushedCommit(const QString& reflog);
    // The last 2048 bytes of a file as text; empty when it cannot be read or is
    // no regular file (a FIFO, a device, a link to one).
    static QString tail(const QString& path);

    // Waits until the watch calls so far are in place (tests).
    void sync();

private:
    void restart();
    void changed(const QStringList& paths);
    QStringList reflogsBelow(const QStringList& folders) const;

    struct State
    {
        QHash<QString, QString> dirs;
        // Reflog path -> the last commit pushed by it that was reported, or
        // that was there when the watch began.
        QHash<QString, QString> reported;
    };

    QObject* m_context;
    OnPush m_onPush;
    std::shared_ptr<State> m_state; // touched on m_queue only
    std::unique_ptr<Dispatch::SerialQueue> m_queue;
    std::unique_ptr<FileWatcher> m_watcher;
};
