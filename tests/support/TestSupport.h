#pragma once

#include <QDateTime>

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

class QDialog;
class QImage;
class QMenu;
class QProcess;
class QThreadPool;
class QWidget;

namespace TestSupport {

// Sets up the test process (a fresh home, the application object) and runs
// every test; the shared main calls it, as do mains that start a display first.
int runTests(int argc, char** argv);
// Makes a home (with the desktop's folders), a runtime folder only the user
// can enter and a temporary folder under `base`, and names them in the environment.
void useFolders(const QString& base);

// How long a wait for a condition may take before the test fails. A wait
// returns as soon as its condition holds, so the limit costs nothing when all
// is well; it is set far above what a sanitized build needs on two cores of a
// machine loaded by other builds, where a short limit only turns slowness into
// a red run.
inline constexpr int kPatienceMs = 60000;

// Processes events until pred() holds or the time-out passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = kPatienceMs);

// Processes pending events (queued calls, zero timers) without waiting for new ones.
void drainEvents();

// Whether every thread of the pool takes a job at once: none is held by a
// read that never ends.
bool poolIsFree(QThreadPool& pool, int timeoutMs = kPatienceMs);

// The fresh temporary home of this test process.
QString homeDir();

// A template for QTemporaryDir outside every temporary folder (which the
// project list refuses) and independent of where the checkout lies:
// "/var/tmp/quorbel-<name>-XXXXXX".
QString outsideTmpTemplate(const QString& name);

// tests/support/bin in the source tree: the fake executables.
QString fakeBinDir();

// A file of tests/support/fixtures: recorded transcripts and rollouts.
QString fixture(const QString& name);

// Puts `dir` first on PATH for the rest of the process (or until restored);
// with `only`, `dir` is the whole PATH, so the machine's own programs (its
// terminal emulators, say) are out of sight.
// Catches the lines for the system log (Log::system) while it lives, in
// place of standard error and syslog.
class SystemLogCapture
{
public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;
    QStringList lines() const;
    void clear();
};

class PathPrepend
{
public:
    explicit PathPrepend(const QString& dir, bool only = false);
    ~PathPrepend();

private:
    QByteArray m_old;
};

// Writes `contents` to `path` (making folders), optionally executable.
bool writeFile(const QString& path, const QByteArray& contents, bool executable = false);

// Claude Code's live-session file of a process, in the test's home.
struct ClaudeSessionFile
{
    qint32 pid = 0;
    QString id;
    QString cwd;
    QString status; // "busy", "idle", ...
    double updatedAt = 0; // ms since the epoch
    double startedAt = 0;
};
// Written in one step: the application's scans read the folder at any moment.
bool writeClaudeSession(const ClaudeSessionFile& session);
QByteArray readFile(const QString& path);

// Makes `project` a recent project of Claude Code's default profile: its prompt
// history holds one prompt there at `at`. Returns the history file's path.
QString writePromptHistory(const QString& project, const QDateTime& at, const QString& display);

// Shell text that appends the script's arguments ("$@") to `file` as one record,
// in one write, so that a reader never sees half a call and calls made at the same
// time do not interleave. Read the records back with readRecords().
QString recordArgumentsShell(const QString& file);
// The whole records of such a file: arguments end in 0x1f, records in 0x1e (both
// may hold line breaks); a record still being written is left out.
QList<QStringList> readRecords(const QString& file);

// Starts a private X server (Xvfb with -displayfd, so it picks a free display)
// in `server` and returns its display name, e.g. ":3"; none without Xvfb or when
// it does not come up.
std::optional<QString> startXvfb(QProcess& server, const QStringList& extraArguments = {});

// Saves the picture as <name>.png in QUORBEL_SNAPSHOT_DIR when it is set.
void saveSnapshot(const QImage& image, const QString& name);
// The same for what the widget shows now.
void saveSnapshot(QWidget* widget, const QString& name);

// `over` laid on the opaque `under`, as the screen shows it.
QColor composite(const QColor& over, const QColor& under);
// The contrast ratio of `over` (composited on the opaque `under`) against
// `under`, as the usual accessibility rules measure it: 1 to 21.
double contrast(const QColor& over, const QColor& under);
// The colours of a picture and how many pixels have each, most frequent first.
QList<QPair<QColor, int>> colourCounts(const QImage& image);
// The share of the picture's pixels lighter than `lightness` (0 to 255).
double lightShare(const QImage& image, int lightness = 200);

// Looks at the next modal dialog once it is on the screen, then cancels it:
// for a dialog that a call runs with exec() and waits on.
void whenModalDialogOpens(std::function<void(QDialog*)> look);

// The texts of the visible text views and labels below `root`, in tree order.
QStringList visibleTexts(QWidget* root);

// The entries of a menu as their texts, "---" for a divider.
QStringList menuShape(QMenu* menu);

// Lines sent to the system log while captureSystemLine is the log's sink.
QStringList& systemLines();

// A session bus address that refuses at once. With none set, libdbus forks a
// bus launcher for the display, and that child can hang in a sanitized,
// threaded process, holding the first D-Bus call (the accessibility bridge
// of the first window) for good.
inline constexpr char kNoSessionBus[] = "unix:path=/dev/null/no-session-bus";
void captureSystemLine(const QString& line);

} // namespace TestSupport
