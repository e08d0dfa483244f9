#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The desktop around the application: which application is in front, its
// window's title, running applications, bringing one to the front, and opening
// addresses and folders. Where the window system cannot tell (no X11), the
// answers are "unknown" (none, false).
class Workspace
{
public:
    // A running application known to AppIdentity, or (no application id) a
    // process that owns a window and that no table names.
    struct RunningApp
    {
        qint32 pid = 0;
        QString appID;
        bool operator==(const RunningApp&) const = default;
        // What tells applications apart: the application id, else the
        // process ("process:<pid>"), so that the front window's owner and the
        // terminal found among a session's parents compare as the same.
        QString key() const { return appID.isEmpty() ? QStringLiteral("process:%1").arg(pid) : appID; }
    };

    virtual ~Workspace() = default;

    // Reads: any thread.
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    virtual std::optional<QString> frontWindowTitle() = 0;
    // The known application that the process is, if it is one.
    virtual std::optional<RunningApp> runningApplication(qint32 pid) = 0;
    // The processes that own a top-level window of the desktop (_NET_WM_PID
    // under X11): any terminal, in a table or not. Empty where it cannot be told.
    virtual QSet<qint32> windowOwners() { return {}; }
    // Whether the windows seen here are all the desktop's: false in a Wayland
    // session, where only X11 (XWayland) windows can be seen, told apart and
    // brought to the front.
    virtual bool seesEveryWindow() { return true; }
    // Running instances of an application, oldest first.
    virtual QList<RunningApp> runningApplications(const QString& appID) = 0;
    // Whether an application is installed (its program is on PATH).
    virtual bool isInstalled(const QString& appID) = 0;
    // Whether some application opens addresses of this link's scheme.
    virtual bool canOpenAppLink(const QUrl& url) = 0;

    // Actions: main thread.
    virtual bool activate(const RunningApp& app) = 0;
    // Outside addresses: http and https only; anything else is refused.
    virtual bool openURL(const QUrl& url) = 0;
    // A link handled by a local application ("codex://threads/..."), opened with
    // the desktop's handler for its scheme.
    virtual bool openAppLink(const QUrl& url) = 0;
    // Shows a folder in the file manager.
    virtual bool reveal(const QString& folder) = 0;
    // Opens a folder in the given application (an editor).
    virtual bool openFolder(const QString& folder, const QString& appID) = 0;
    // Opens a file with the desktop's default application for it.
    virtual bool openFile(const QString& path);
    // Moves files to the desktop's Trash; failures are ignored.
    virtual void moveToTrash(const QStringList& paths);
};
