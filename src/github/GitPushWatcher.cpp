#include "github/GitPushWatcher.h"

#include "platform/RegularFile.h"

#include <QDirIterator>

namespace {

constexpr qint64 kPushWatcherTailBytes = 2048;
constexpr int kPushWatcherLatencyMs = 300; // one git command's several writes come as one batch
// Where the reflogs cannot be watched, they are read this often instead: as
// often as the pull requests are polled while a push awaits its runs.
constexpr int kPushWatcherPollMs = 10000;

} // namespace

GitPushWatcher::GitPushWatcher(QObject* context, OnPush onPush)
    : m_context(context)
    , m_onPush(std::move(onPush))
    , m_state(std::make_shared<State>())
    , m_queue(std::make_unique<Dispatch::SerialQueue>(QStringLiteral("app.quorbel.push-watcher")))
{
    m_watcher = std::make_unique<FileWatcher>(QStringLiteral("git's reflogs"), kPushWatcherLatencyMs,
        kPushWatcherPollMs, [this](const QList<FileWatcher::Change>& batch) {
            QStringList paths;
            QStringList missed;
            for (const auto& change : batch)
                (change.kinds.testFlag(FileWatcher::Kind::overflowed) ? missed : paths).append(change.path);
            m_queue->async([this, paths, missed] { changed(paths + reflogsBelow(missed)); });
        });
}

GitPushWatcher::~GitPushWatcher()
{
    m_queue->drain(); // a queued watch() still uses the watcher
    m_watcher.reset(); // no batch arrives after this
    m_queue.reset(); // waits for the batches already queued
}

void GitPushWatcher::watch(const QHash<QString, QString>& dirs)
{
    m_queue->async([this, dirs] {
        if (dirs == m_state->dirs)
            return;
        m_state->dirs = dirs;
        restart();
    });
}

void GitPushWatcher::sync()
{
    m_queue->drain();
    m_watcher->sync();
}

void GitPushWatcher::restart()
{
    QStringList folders;
    for (auto it = m_state->dirs.cbegin(); it != m_state->dirs.cend(); ++it)
        folders.append(it.key() + QStringLiteral("/logs"));
    // The pushes made before the watch began count as reported: a reflog read
    // again later (events were missed) reports only a push made since. Read
    // before the watch starts, so that no push's event comes before it.
    for (const QString& path : reflogsBelow(folders))
        if (!m_state->reported.contains(path))
            if (const auto commit = pushedCommit(tail(path)))
                m_state->reported.insert(path, *commit);
    m_watcher->watch(folders, true);
}

QStringList GitPushWatcher::reflogsBelow(const QStringList& folders) const
{
    // Events were missed there: each remote-tracking reflog is read, as an
    // event would have had it read.
    QStringList out;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/logs/refs/remotes/")))
                out.append(path);
        }
    }
    return out;
}

void GitPushWatcher::changed(const QStringList& paths)
{
    for (const QString& path : paths) {
        // Only the reflogs of remote-tracking branches record pushes.
        if (!path.contains(QLatin1String("/logs/refs/remotes/")))
            continue;
        for (auto it = m_state->dirs.cbegin(); it != m_state->dirs.cend(); ++it) {
            if (!path.startsWith(it.key() + QStringLiteral("/logs/")))
                continue;
            const auto commit = pushedCommit(tail(path));
            if (commit && m_state->reported.value(path) != *commit) {
                m_state->reported.insert(path, *commit);
                // The queue is drained before the watcher goes, and the context outlives it.
                QMetaObject::invokeMethod(
                    m_context, [onPush = m_onPush, repo = it.value(), commit = *commit] { onPush(repo, commit); },
                    Qt::QueuedConnection);
            }
            break;
        }
    }
}

QString GitPushWatcher::tail(const QString& path)
{
    // Regular files only: a FIFO where a reflog should be would hold the queue forever.
    return QString::fromUtf8(RegularFile::tail(path, kPushWatcherTailBytes));
}

std::optional<QString> GitPushWatcher::pushedCommit(const QString& reflog)
{
    const QStringList lines = reflog.split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    const QString& last = lines.last();
    const qsizetype tab = last.indexOf(u'\t');
    if (tab <= 0 || tab == last.size() - 1)
        return std::nullopt;
    if (!last.mid(tab + 1).startsWith(QLatin1String("update by push")))
        return std::nullopt;
    const QStringList fields = last.left(tab).split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return std::nullopt;
    const QString& commit = fields[1];
    bool zeros = true;
    for (QChar c : commit)
        zeros = zeros && c == u'0';
    return zeros ? std::nullopt : std::optional(commit);
}
