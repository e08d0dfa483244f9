/*
 * Gives tests their shared tools: waits that keep the event loop turning, files written below the
 * test's home, a recorder for the arguments of fake programs, and measurements of pictures,
 * dialogs and menus. The waits rest on waitUntil(), which runs events on the calling thread
 * between looks, so a condition may depend on queued calls and timers. Paths in the home are built
 * from HOME at the time of the call and so follow the folders the runner names for each test.
 * Captured log lines sit in one list for the whole process, behind a mutex.
 */
#include "TestSupport.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "ui/SelectableText.h"
#include "ui/Text.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QPixmap>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace TestSupport {

namespace {

QMutex g_logLock;
QStringList g_logLines;

void catchSystemLog(const QString& line)
{
    QMutexLocker lock(&g_logLock);
    g_logLines.append(line);
}

} // namespace

SystemLogCapture::SystemLogCapture()
{
    // Emptied before the sink goes in, so lines of an earlier capture are gone and none of this
    // one's are lost.
    clear();
    Log::setSystemSinkForTesting(&catchSystemLog);
}

SystemLogCapture::~SystemLogCapture()
{
    // The lines stay in the list until the next capture clears it. There is one sink, so captures
    // must not overlap: the end of one takes the sink from the other.
    Log::setSystemSinkForTesting(nullptr);
}

QStringList SystemLogCapture::lines() const
{
    QMutexLocker lock(&g_logLock);
    return g_logLines;
}

void SystemLogCapture::clear()
{
    QMutexLocker lock(&g_logLock);
    g_logLines.clear();
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last look, as the condition may have come true between the check above and the
        // time-out.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() returns at once when nothing is pending; without this pause the loop
        // would spin.
        QThread::msleep(1);
    }
    return true;
}

void drainEvents()
{
    // An event handled in one round may post others, so a few rounds follow. A longer chain needs
    // waitUntil() on its result.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Queues as many blocking jobs as the pool has threads; the count is reached only when they all
// run at once. In a pool of 4 with one thread held, 3 start and the wait ends in false.
bool poolIsFree(QThreadPool& pool, int timeoutMs)
{
    const int threads = pool.maxThreadCount();
    struct Gate
    {
        std::atomic<int> started {0};
        std::atomic<bool> release {false};
    };
    // Shared with the jobs, since one that was still queued at the time-out may start after this
    // function has returned.
    const auto gate = std::make_shared<Gate>();
    for (int i = 0; i < threads; ++i)
        Dispatch::async(pool, [gate] {
            ++gate->started;
            while (!gate->release)
                QThread::msleep(1);
        });
    const bool all = waitUntil([&] { return gate->started == threads; }, timeoutMs);
    // Released on failure too, or the jobs that did start would hold their threads for good.
    gate->release = true;
    return all;
}

bool writeClaudeSession(const ClaudeSessionFile& session)
{
    const QJsonObject file {{QStringLiteral("pid"), session.pid}, {QStringLiteral("sessionId"), session.id},
        {QStringLiteral("cwd"), session.cwd}, {QStringLiteral("status"), session.status},
        {QStringLiteral("updatedAt"), session.updatedAt}, {QStringLiteral("startedAt"), session.startedAt},
        {QStringLiteral("entrypoint"), QStringLiteral("cli")}};
    const QString path
        = homeDir() + QStringLiteral("/.claude/sessions/") + QString::number(session.pid) + QStringLiteral(".json");
    QDir().mkpath(QFileInfo(path).absolutePath());
    // commit() renames a finished temporary file over the path, so a failed write leaves an
    // earlier file for the same pid as it was.
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(file).toJson(QJsonDocument::Compact)) >= 0
        && out.commit();
}

QString homeDir()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

QString outsideTmpTemplate(const QString& name)
{
    return QStringLiteral("/var/tmp/quorbel-") + name + QStringLiteral("-XXXXXX");
}

QString fakeBinDir()
{
    return QStringLiteral(QUORBEL_TEST_SUPPORT_DIR "/bin");
}

QString fixture(const QString& name)
{
    return QStringLiteral(QUORBEL_TEST_SUPPORT_DIR "/fixtures/") + name;
}

// Each object puts back the PATH it found, so nested ones must end in reverse order.
PathPrepend::PathPrepend(const QString& dir, bool only)
    : m_old(qgetenv("PATH"))
{
    qputenv("PATH", only ? dir.toLocal8Bit() : dir.toLocal8Bit() + ':' + m_old);
}

PathPrepend::~PathPrepend()
{
    qputenv("PATH", m_old);
}

QString writePromptHistory(const QString& project, const QDateTime& at, const QString& display)
{
    const QString history = homeDir() + QStringLiteral("/.claude/history.jsonl");
    const QJsonObject line {{QStringLiteral("display"), display}, {QStringLiteral("project"), project},
        {QStringLiteral("timestamp"), double(at.toMSecsSinceEpoch())}};
    writeFile(history, QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
    return history;
}

bool writeFile(const QString& path, const QByteArray& contents, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(contents);
    // Closed before a test can run it: Linux refuses to execute a file that is open for writing.
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

// A missing file reads as empty, which readRecords() turns into no records.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray {};
}

// The loop gathers the arguments in a variable, each followed by 0x1f, and a single printf adds
// 0x1e and appends the lot.
QString recordArgumentsShell(const QString& file)
{
    QString quoted = file;
    // A quote ends the quoted text, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QStringLiteral(
               "{ us=$(printf '\\037'); r=; for a in \"$@\"; do r=\"$r$a$us\"; done; printf '%s\\036' \"$r\"; } >> '")
        + quoted + QLatin1Char('\'');
}

QList<QStringList> readRecords(const QString& file)
{
    QList<QStringList> out;
    const QString text = QString::fromUtf8(readFile(file));
    QStringList records = text.split(QChar(0x1e));
    records.removeLast(); // after the last terminator: empty, or a record not yet whole
    for (const QString& record : std::as_const(records)) {
        // "a", 0x1f, "b", 0x1f splits into "a", "b" and an empty rest, which is dropped. A call
        // without arguments becomes an empty list.
        QStringList args = record.split(QChar(0x1f));
        args.removeLast(); // each argument ends in the separator
        out.append(args);
    }
    return out;
}

std::optional<QString> startXvfb(QProcess& server, const QStringList& extraArguments)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return std::nullopt;
    // -noreset: by default the server resets when its last client leaves, and a
    // client connecting in that moment is dropped ("could not connect to display")
    // when a test's short-lived xdotool call ends just as the application connects.
    server.start(xvfb,
        QStringList {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-noreset")}
            + extraArguments);
    if (!server.waitForStarted(10000))
        return std::nullopt;
    // The server writes its display number once it is ready.
    QByteArray out;
    // The number may arrive in pieces, so output is gathered up to the line break. A server that
    // exits ends the wait early, and its missing number then fails to parse.
    waitUntil(
        [&] {
            server.waitForReadyRead(50);
            out += server.readAllStandardOutput();
            return out.contains('\n') || server.state() == QProcess::NotRunning;
        },
        20000);
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return QStringLiteral(":%1").arg(number);
}

void saveSnapshot(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("QUORBEL_SNAPSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void saveSnapshot(QWidget* widget, const QString& name)
{
    // Checked here as well, so that the widget is not rendered for nothing.
    if (!qEnvironmentVariableIsEmpty("QUORBEL_SNAPSHOT_DIR"))
        saveSnapshot(widget->grab().toImage(), name);
}

QColor composite(const QColor& over, const QColor& under)
{
    const double a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)),
        float(over.greenF() * a + under.greenF() * (1 - a)), float(over.blueF() * a + under.blueF() * (1 - a)));
}

// White on black has luminances 1 and 0, so 1.05 / 0.05 gives 21; equal colours give 1.
double contrast(const QColor& over, const QColor& under)
{
    const QColor shown = composite(over, under);
    const auto luminance = [](const QColor& c) {
        // Undoes the sRGB curve, as luminance adds up linear light: a channel of 0.5 counts as
        // about 0.214.
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double l1 = luminance(shown);
    const double l2 = luminance(under);
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

QList<QPair<QColor, int>> colourCounts(const QImage& image)
{
    QHash<QRgb, int> counts;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[rgb.pixel(x, y)];
    QList<QPair<QColor, int>> out;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        out.append({QColor(it.key()), it.value()});
    // Colours with equal counts come in no fixed order, as they are taken from a hash.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

double lightShare(const QImage& image, int lightness)
{
    // An empty picture would divide by zero below.
    if (image.isNull())
        return 0;
    qint64 light = 0;
    for (const auto& [colour, count] : colourCounts(image)) {
        if (colour.lightness() > lightness)
            light += count;
    }
    return double(light) / (qint64(image.width()) * image.height());
}

// Call it before the dialog's exec(): that call's own event loop keeps the timer firing, and the
// look happens inside it.
void whenModalDialogOpens(std::function<void(QDialog*)> look)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, look = std::move(look)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before look(), which may process events and would otherwise be entered again.
        // The timer is deleted later because this very lambda belongs to its connection.
        poll->stop();
        poll->deleteLater();
        look(dialog);
        dialog->reject();
    });
    poll->start();
}

QStringList visibleTexts(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Measured against root, so this also works while root itself is not shown.
        if (!w->isVisibleTo(root))
            continue;
        if (auto* t = qobject_cast<Text*>(w))
            out << t->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
        else if (auto* s = qobject_cast<SelectableText*>(w))
            out << s->text();
    }
    return out;
}

QStringList menuShape(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

// A list apart from the one SystemLogCapture reads. Nothing here empties it; a test does that
// through the reference.
QStringList& systemLines()
{
    static QStringList lines;
    return lines;
}

void captureSystemLine(const QString& line)
{
    systemLines() << line;
}

} // namespace TestSupport
