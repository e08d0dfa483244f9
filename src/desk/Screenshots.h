#pragma once

#include "agents/Agents.h"
#include "platform/Dispatch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class FileWatcher;
class Settings;

// New screenshots offered in the notch, held until the user sends, copies,
// keeps or deletes them or the offer runs out, and delivered to an agent.
// Main thread only; the folder scans and file moves run on the pools.
class Screenshots final : public QObject
{
    Q_OBJECT
public:
    struct Shot
    {
        QUuid id;
        QUrl url;
        QImage image;
        bool operator==(const Shot& other) const { return id == other.id; }
    };

    // What the model reads and calls; empty members but the clock get the real ones.
    struct Services
    {
        const Clock* clock = nullptr; // required
        std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> after;
        // Brings a session's terminal to the front.
        std::function<void(const Agents::Session&)> focus;
        // Moves files to the desktop's Trash.
        std::function<void(const QStringList& paths)> trash;
        // The process to type into for a session (Codex: looked up in its folder now).
        std::function<std::optional<qint32>(const Agents::Session&)> process;
        // Types the paths and the prompt into a process's terminal; blocking.
        std::function<bool(const QStringList& paths, const QString& prompt, qint32 pid)> deliver;
        // Quorbel's own folder for delivered screenshots.
        QString ownFolder;
        // Asked when a new screenshot arrives while no offer is shown; none: always offer.
        std::function<bool()> shouldOffer;
    };

    // `settings` keeps the chosen screenshot folder.
    Screenshots(Settings& settings, Services services, QObject* parent = nullptr);
    ~Screenshots() override;

    // Published state (each change sends changed()).
    const QList<Shot>& shots() const { return m_shots; }
    const std::optional<QString>& targetID() const { return m_targetID; }
    void setTargetID(const std::optional<QString>& id);
    // The folder watched since the last start; kept when stopped.
    const std::optional<QUrl>& watchedFolder() const { return m_watchedFolder; }

    // Starts watching the screenshot folder; no effect when already running.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // Ends the offer; the files stay where they are.
    void dismiss();
    // Drops one shot from the offer; its file stays.
    void remove(const Shot& shot);
    // Ends the offer and moves its files to the Trash.
    void deleteFiles();
    // Ends the offer; the files move to Quorbel's folder and their paths, then
    // the prompt, are typed into the session's terminal (else copied).
    void send(const Agents::Session& session, const QString& prompt);
    // Ends the offer; the files move to Quorbel's folder and go to the clipboard.
    void copy();

    // Where new screenshots are saved: a folder, or none for the desktop's default.
    void setFolder(const std::optional<QUrl>& folder);
    // The folder the desktop saves screenshots into: the chosen one, else
    // $XDG_PICTURES_DIR/Screenshots.
    QString screenshotFolder() const;
    // The folders watched now: the screenshot folder when it exists, the nearest
    // folder above it that exists (a screenshot folder made later is noticed
    // there), and the settings folder that names the pictures folder (tests).
    QStringList watchedFolders() const;
    // What a new screenshot asks while no offer is shown.
    bool shouldOffer() const { return !m_services.shouldOffer || m_services.shouldOffer(); }

    // Folder rescans finished so far (each event is followed by three).
    int scansFinished() const { return m_scans; }

    // The most shots on offer at once; a newer one pushes the oldest out.
    static constexpr int maxShots = 8;
    // The most files one rescan looks at, the latest written first; the ones
    // passed over for them are dropped, so a burst of files costs what a few do.
    static constexpr int newestCandidates = 8;

    // What one rescan found.
    struct Scan
    {
        // Whole images, decoded at the size they are shown, oldest first.
        QList<std::pair<QString, QImage>> found;
        // Files passed over for newer ones, or too large to take: never offered.
        QStringList dropped;
        // Files that are gone, no longer new, or no regular files: not looked at again.
        QStringList forgotten;
        // A new file is not an image yet (empty, partly written): look again soon.
        bool waiting = false;
    };

    // Pieces, for tests and the pools.
    static QString defaultOwnFolder();
    static bool isImageName(const QString& name);
    // Looks at the files written last (`recent`, the latest first) and, with
    // `listFolder`, at every image file of the folder, newest first; `seen`
    // are passed over. Blocking: the pool's.
    static Scan scan(const QString& folder, const QStringList& recent, bool listFolder, const QSet<QString>& seen,
        const QDateTime& now);
    static QString fileName(const QDateTime& date, const QString& extension = QStringLiteral("png"));
    // Moves one screenshot into `folder`, never replacing a file; the new path,
    // or the given one when the move failed.
    static QString tidy(const QString& path, const QString& folder, const std::function<QDateTime()>& now);
    // Removes screenshots older than a day lying directly in `folder`.
    static void cleanUp(const QString& folder, const QDateTime& now);
    // The picture the clipboard gets beside a single path: read off the main
    // thread, regular files only, within caps; null when it cannot be read.
    static QImage clipboardImage(const QStringList& paths);
    // Fills the clipboard: file URLs, the paths and prompt as text, and the
    // picture when there is one.
    static void copyToClipboard(const QStringList& paths, const QString& prompt, const QImage& image = {});

Q_SIGNALS:
    void changed();
    // New screenshots were added to the offer.
    void offered();
    // A send or copy finished in the background (true: typed into the terminal).
    void handedOver(bool delivered);

private:
    void watch(const QString& folder, bool sameFolder);
    void followFolder();
    void rescanSoon();
    void noteWritten(const QStringList& paths);
    void scanAfter(int ms);
    void armScanTimer();
    void requestScan();
    void found(const Scan& scan);
    QDateTime now() const;

    Settings& m_settings;
    Services m_services;
    QList<Shot> m_shots;
    std::optional<QString> m_targetID;
    std::optional<QUrl> m_watchedFolder;
    bool m_running = false;
    std::unique_ptr<FileWatcher> m_folderWatch;
    // The screenshot folder being watched (empty while it does not exist), and
    // every folder the watcher holds.
    QString m_watching;
    QStringList m_watchList;
    QSet<QString> m_seen;
    // Image files of the folder that were written, closed or moved in lately,
    // the latest last; the folder is listed only when events may have been missed.
    QStringList m_recent;
    bool m_listFolder = false;
    Dispatch::WorkItemPtr m_expiry;
    // Rescans: when they are due (on m_uptime), at most one running, one more asked for.
    QElapsedTimer m_uptime;
    QList<qint64> m_scanDue;
    QTimer m_scanTimer;
    bool m_scanning = false;
    bool m_scanAgain = false;
    int m_scans = 0;
};
