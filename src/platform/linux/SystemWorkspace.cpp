/*
 * Answers questions about the running desktop and acts on it. Window facts come from X11
 * properties, process facts from ProcessTable, and opening goes through Qt's desktop services or a
 * detached child process. The usual path runs from window to pid to application: windowPid() reads
 * the pid a window carries, and runningApplication() turns it into an application ID. Without Qt's
 * xcb support or an X connection, the window queries come back empty and activate() returns false.
 * The mutable state kept here is the atom cache, filled under a mutex.
 */
#include "platform/linux/SystemWorkspace.h"

#include "platform/AppIdentity.h"
#include "platform/ProcessTable.h"
#include "platform/linux/X11.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace {

#if QT_CONFIG(xcb)
struct Atoms
{
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;
    xcb_atom_t wmName = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
};

// Looks the atoms up once per connection: while `owner` equals `c`, later calls cost no lookups,
// and a different connection refills the whole set. The lock makes a second caller wait until a
// first fill is complete.
const Atoms& atoms(xcb_connection_t* c)
{
    static QMutex mutex;
    static xcb_connection_t* owner = nullptr;
    static Atoms cached;
    QMutexLocker lock(&mutex);
    if (owner != c) {
        cached.activeWindow = X11::atom(c, "_NET_ACTIVE_WINDOW");
        cached.clientList = X11::atom(c, "_NET_CLIENT_LIST");
        cached.wmPid = X11::atom(c, "_NET_WM_PID");
        cached.wmName = X11::atom(c, "_NET_WM_NAME");
        cached.utf8 = X11::atom(c, "UTF8_STRING");
        owner = c;
    }
    return cached;
}

// A missing property gives XCB_WINDOW_NONE, the same value the property holds when no window has
// the focus, so callers need one check for both.
xcb_window_t activeWindow(xcb_connection_t* c)
{
    const auto w = X11::cardinals(X11::property(c, X11::rootWindow(c), atoms(c).activeWindow, XCB_ATOM_WINDOW));
    return w.isEmpty() ? xcb_window_t(XCB_WINDOW_NONE) : xcb_window_t(w.first());
}

// The property is set by the window's own client and is optional. A pid of 0 counts as absent, so
// a returned pid is never 0.
std::optional<qint32> windowPid(xcb_connection_t* c, xcb_window_t window)
{
    const auto w = X11::cardinals(X11::property(c, window, atoms(c).wmPid, XCB_ATOM_CARDINAL));
    if (w.isEmpty() || w.first() == 0)
        return std::nullopt;
    return qint32(w.first());
}
#endif

// Started on its own, with nothing of ours on its standard streams.
bool startDetached(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    // True means only that the program was started; how it ends is not seen here.
    return p.startDetached();
}

bool isSafeScheme(const QString& scheme)
{
    static const QRegularExpression re(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    return re.match(scheme).hasMatch();
}

// Schemes of local applications that may be opened through the desktop's handler.
bool isAppLinkScheme(const QString& scheme)
{
    // Exact comparison is enough because QUrl keeps schemes in lower case: "MAILTO:" arrives as
    // "mailto". Web links are refused here and go through openURL().
    return scheme == QLatin1String("codex") || scheme == QLatin1String("mailto");
}

class SystemWorkspace final : public Workspace
{
public:
    explicit SystemWorkspace(ProgramEnvironment program)
        : m_program(std::move(program))
    {
    }

    std::optional<RunningApp> frontmostApplication() override
    {
#if QT_CONFIG(xcb)
        xcb_connection_t* c = X11::connection();
        if (!c)
            return std::nullopt;
        const auto pid = windowPid(c, activeWindow(c));
        if (!pid)
            return std::nullopt;
        if (auto app = runningApplication(*pid))
            return app;
        // An empty appID tells the caller that the front process is known but its application
        // isn't, unlike nullopt, where not even a pid was found.
        return RunningApp {*pid, QString()};
#else
        return std::nullopt;
#endif
    }

    std::optional<QString> frontWindowTitle() override
    {
#if QT_CONFIG(xcb)
        xcb_connection_t* c = X11::connection();
        if (!c)
            return std::nullopt;
        const xcb_window_t w = activeWindow(c);
        if (w == XCB_WINDOW_NONE)
            return std::nullopt;
        // The UTF-8 title comes first because the older WM_NAME string is Latin-1 and can't hold
        // every character. An empty UTF-8 title falls through to it as well.
        const QByteArray utf8 = X11::property(c, w, atoms(c).wmName, atoms(c).utf8);
        if (!utf8.isEmpty())
            return QString::fromUtf8(utf8);
        const QByteArray latin = X11::property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (!latin.isEmpty())
            return QString::fromLatin1(latin);
        return std::nullopt;
#else
        return std::nullopt;
#endif
    }

    std::optional<RunningApp> runningApplication(qint32 pid) override
    {
        // An executable that is found but not recognised still goes on to the name check: a
        // script's executable is its interpreter, which says nothing about the application.
        if (const auto exe = ProcessTable::executable(pid)) {
            if (const auto id = AppIdentity::appIDForExecutable(*exe))
                return RunningApp {pid, *id};
        }
        // Scripts and wrappers: the kernel names the process after the file it ran.
        if (const auto stat = ProcessTable::stat(pid)) {
            if (const auto id = AppIdentity::appIDForExecutable(stat->name))
                return RunningApp {pid, *id};
        }
        return std::nullopt;
    }

    QSet<qint32> windowOwners() override
    {
        QSet<qint32> out;
#if QT_CONFIG(xcb)
        xcb_connection_t* c = X11::connection();
        if (!c)
            return out;
        // Windows without a pid are left out, and several windows of one process become one entry.
        for (quint32 w : X11::cardinals(X11::property(c, X11::rootWindow(c), atoms(c).clientList, XCB_ATOM_WINDOW))) {
            if (const auto pid = windowPid(c, w))
                out.insert(*pid);
        }
#endif
        return out;
    }

    // An empty variable counts as unset. When this is false, a process missing from windowOwners()
    // may still have windows.
    bool seesEveryWindow() override
    {
        // XWayland shows the X server none of the desktop's own Wayland windows.
        return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    }

    QList<RunningApp> runningApplications(const QString& appID) override
    {
        QList<std::pair<quint64, RunningApp>> found;
        for (qint32 pid : ProcessTable::allPIDs()) {
            const auto app = runningApplication(pid);
            if (app && app->appID == appID)
                found.append({ProcessTable::startTicks(pid).value_or(0), *app});
        }
        // Oldest first. An unknown start time counts as 0, so ticks of 500, unknown and 300 come
        // out as unknown, 300, 500; equal ticks keep the order of allPIDs().
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<RunningApp> out;
        for (const auto& f : found)
            out.append(f.second);
        return out;
    }

    bool isInstalled(const QString& appID) override
    {
        return AppIdentity::installedExecutable(m_program, appID).has_value();
    }

    bool canOpenAppLink(const QUrl& url) override
    {
        const QString scheme = url.scheme();
        if (!isAppLinkScheme(scheme) || !isSafeScheme(scheme))
            return false;
        const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        if (xdgMime.isEmpty())
            return false;
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(xdgMime,
            {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
        // Blocks the caller for up to five seconds, plus one more after the kill so that the child
        // can be collected. A program that fails to start ends here too.
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(1000);
            return false;
        }
        // A zero exit code isn't enough: the handler's name must also be printed, and blank output
        // means there is none.
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
            && !p.readAllStandardOutput().trimmed().isEmpty();
    }

    bool activate(const RunningApp& app) override
    {
#if QT_CONFIG(xcb)
        xcb_connection_t* c = X11::connection();
        if (!c)
            return false;
        const xcb_window_t root = X11::rootWindow(c);
        const auto windows = X11::cardinals(X11::property(c, root, atoms(c).clientList, XCB_ATOM_WINDOW));
        xcb_window_t target = XCB_WINDOW_NONE;
        xcb_window_t sameApp = XCB_WINDOW_NONE;
        for (quint32 w : windows) {
            const auto pid = windowPid(c, w);
            if (!pid)
                continue;
            if (*pid == app.pid) {
                target = w;
                break;
            }
            // Remembers the first window of the same application but keeps looking, since an exact
            // pid match wins. With windows of pids 10 and 20, both of the wanted application, a
            // request for 20 picks the second; a request for 30 falls back to the first. An empty
            // appID allows no fallback.
            if (sameApp == XCB_WINDOW_NONE && !app.appID.isEmpty()) {
                const auto other = runningApplication(*pid);
                if (other && other->appID == app.appID)
                    sameApp = w;
            }
        }
        if (target == XCB_WINDOW_NONE)
            target = sameApp;
        if (target == XCB_WINDOW_NONE)
            return false;
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = target;
        event.type = atoms(c).activeWindow;
        event.data.data32[0] = 2; // a request on the user's behalf
        event.data.data32[1] = XCB_CURRENT_TIME;
        event.data.data32[2] = activeWindow(c);
        // The message names the target window but goes to the root, with the masks the window
        // manager listens on, because the manager decides whether to raise it. True therefore
        // means asked, not raised.
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&event));
        // xcb buffers requests, so without the flush this one could wait until some later call.
        xcb_flush(c);
        return true;
#else
        Q_UNUSED(app);
        return false;
#endif
    }

    bool openURL(const QUrl& url) override
    {
        const QString scheme = url.scheme();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return false;
        return QDesktopServices::openUrl(url);
    }

    bool openAppLink(const QUrl& url) override
    {
        if (!url.isValid() || !isAppLinkScheme(url.scheme()))
            return false;
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (xdgOpen.isEmpty())
            return false;
        // The link is passed as one argument with no shell between, and it begins with its scheme,
        // so it can't be read as an option. Whether a handler exists isn't checked here;
        // canOpenAppLink() does that.
        return startDetached(xdgOpen, {url.toString(QUrl::FullyEncoded)});
    }

    bool reveal(const QString& folder) override
    {
        // A relative path would depend on this process's working directory.
        if (!QFileInfo(folder).isAbsolute())
            return false;
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }

    bool openFolder(const QString& folder, const QString& appID) override
    {
        if (!QFileInfo(folder).isAbsolute())
            return false;
        const auto exe = AppIdentity::installedExecutable(m_program, appID);
        const AppIdentity::App* app = AppIdentity::find(appID);
        if (!exe || !app)
            return false;
        // The folder goes last, after the application's own arguments, and is tidied first:
        // "/a/b/../c/" becomes "/a/c".
        return startDetached(*exe, app->openArguments + QStringList {QDir::cleanPath(folder)});
    }

private:
    // Where the applications' programs are looked for.
    const ProgramEnvironment m_program;
};

} // namespace

std::unique_ptr<Workspace> createSystemWorkspace(ProgramEnvironment program)
{
    return std::make_unique<SystemWorkspace>(std::move(program));
}

bool Workspace::openFile(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Each path is tried on its own, so one that can't be moved doesn't stop the rest; no result is
// reported.
void Workspace::moveToTrash(const QStringList& paths)
{
    for (const QString& path : paths)
        QFile::moveToTrash(path);
}
