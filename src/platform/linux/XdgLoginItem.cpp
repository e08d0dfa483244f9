#include "platform/linux/XdgLoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr qint64 kMaxEntrySize = 64 * 1024;

// Exec quoting: the argument is double-quoted; inside, `"`, `` ` ``, `$` and `\`
// are escaped with a backslash, and the file's own string escaping doubles every
// backslash again. A literal percent sign is written "%%".
QString quoteExec(const QString& arg)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            out += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            out += QStringLiteral("%%");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

bool isDesktopEntryFalse(const QByteArray& v)
{
    return v.trimmed().toLower() == "false";
}

bool isDesktopEntryTrue(const QByteArray& v)
{
    return v.trimmed().toLower() == "true";
}

} // namespace

LoginItem& LoginItem::standard()
{
    static XdgLoginItem item(XdgLoginItem::defaultEntryPath(), QCoreApplication::applicationFilePath(),
        QStringLiteral(QUORBEL_INSTALLED_BINARY), QStringLiteral(QUORBEL_BUILD_FOLDER));
    return item;
}

XdgLoginItem::XdgLoginItem(QString entryPath, QString running, QString installed, QString buildFolder)
    : m_entryPath(std::move(entryPath))
    , m_running(std::move(running))
    , m_installed(std::move(installed))
    , m_buildFolder(std::move(buildFolder))
{
}

bool XdgLoginItem::runsFromBuildFolder() const
{
    if (m_buildFolder.isEmpty())
        return false;
    const auto real = [](const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
    };
    return real(m_running).startsWith(real(m_buildFolder) + QLatin1Char('/'));
}

std::optional<QString> XdgLoginItem::target() const
{
    if (!runsFromBuildFolder())
        return m_running;
    const QFileInfo installed(m_installed);
    if (!m_installed.isEmpty() && installed.isFile() && installed.isExecutable())
        return m_installed;
    return std::nullopt;
}

QString XdgLoginItem::notice() const
{
    if (!runsFromBuildFolder())
        return {};
    if (target())
        return QStringLiteral("This Quorbel runs from its build folder: at login the installed one starts (")
            + m_installed + QStringLiteral(").");
    return QStringLiteral("This Quorbel runs from its build folder and none is installed in ")
        + QFileInfo(m_installed).absolutePath() + QStringLiteral(": install it (make install) to start it at login.");
}

QString XdgLoginItem::defaultEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/quorbel.desktop");
}

bool XdgLoginItem::parseEnabled(const QByteArray& entry)
{
    bool inGroup = false;
    bool sawGroup = false;
    for (const QByteArray& raw : entry.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const int eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1);
        if (key == "Hidden" && isDesktopEntryTrue(value))
            return false;
        if (key == "X-GNOME-Autostart-enabled" && isDesktopEntryFalse(value))
            return false;
    }
    return sawGroup;
}

std::optional<QByteArray> XdgLoginItem::entryText(const QString& executable)
{
    if (executable.isEmpty() || executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        return std::nullopt;
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Quorbel\n");
    text += QStringLiteral("Exec=") + quoteExec(executable) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool XdgLoginItem::isEnabled() const
{
    QFile f(m_entryPath);
    if (!QFileInfo(m_entryPath).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    return parseEnabled(f.read(kMaxEntrySize));
}

std::optional<LoginItem::Error> XdgLoginItem::registerItem()
{
    // A build folder goes with the next `make clean`: the entry never points into one.
    const auto program = target();
    if (!program)
        return Error {QStringLiteral("Quorbel runs from its build folder and isn't installed at ") + m_installed
            + QStringLiteral("; install it first (make install).")};
    const auto text = entryText(*program);
    if (!text)
        return Error {QStringLiteral("The application's path cannot be written into an autostart entry: ") + *program};
    const QString folder = QFileInfo(m_entryPath).absolutePath();
    if (!QDir().mkpath(folder))
        return Error {QStringLiteral("Could not create the folder ") + folder};
    QSaveFile f(m_entryPath);
    if (!f.open(QIODevice::WriteOnly))
        return Error {QStringLiteral("Could not write ") + m_entryPath + QStringLiteral(": ") + f.errorString()};
    f.write(*text);
    if (!f.commit())
        return Error {QStringLiteral("Could not write ") + m_entryPath + QStringLiteral(": ") + f.errorString()};
    return std::nullopt;
}

std::optional<LoginItem::Error> XdgLoginItem::unregisterItem()
{
    const QFileInfo info(m_entryPath);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile f(m_entryPath);
    if (!f.remove())
        return Error {QStringLiteral("Could not remove ") + m_entryPath + QStringLiteral(": ") + f.errorString()};
    return std::nullopt;
}
