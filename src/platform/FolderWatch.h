#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// Watches one folder (not its sub-folders) for files that are complete: closed
// after writing, or moved in. Events arrive on the thread that made the watch.
class FolderWatch final : public QObject
{
    Q_OBJECT
public:
    // None when the folder cannot be watched (missing, not a folder, no inotify).
    static std::unique_ptr<FolderWatch> open(const QString& folder, QObject* parent = nullptr);
    ~FolderWatch() override;

    const QString& folder() const { return m_folder; }

Q_SIGNALS:
    // A file of the folder was completed; `name` is its name inside the folder.
    void completed(const QString& name);
    // The kernel dropped events: anything may have changed.
    void overflowed();

private:
    FolderWatch(QString folder, int fd, QObject* parent);
    void readEvents();

    QString m_folder;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
