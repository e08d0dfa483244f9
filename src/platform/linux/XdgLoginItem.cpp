/*
 * Switches the start at login on and off by writing or removing one autostart file, and reads that
 * file again on each question instead of keeping a state. registerItem() asks target() for the
 * program, has entryText() build the entry and replaces the file; isEnabled() judges the file
 * through parseEnabled(). For a run from the build folder, target() turns to installedProgram(),
 * which reads the installed entries with execProgram().
 */
#include "platform/linux/XdgLoginItem.h"

#include "platform/PrivateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <functional>

namespace {

// At most this much of an entry is read; the rest of a longer file is ignored.
constexpr qint64 kMaxEntrySize = 64 * 1024;

// Exec quoting: the argument is double-quoted; inside, `"`, `` ` ``, `$` and `\`
// are escaped with a backslash, and the file's own string escaping doubles every
// backslash again. A literal percent sign is written "%%".
QString quoteExec(const QString& arg)
{
    // /opt/a$b 5% becomes "/opt/a\\$b 5%%", and a single backslash becomes four. execProgram()
    // undoes the layers in this order: string escapes, then quotes, then percent signs.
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

// The keys of an entry's [Desktop Entry] group, in order; whether the entry has
// that group at all.
bool forEachKey(const QByteArray& entry, const std::function<void(const QByteArray&, const QByteArray&)>& fn)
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
        // Split at the first equals sign, so Exec=/usr/bin/env A=b gives the value /usr/bin/env
        // A=b. A key that stands twice is handed over twice; the callers decide which one counts.
        const int eq = line.indexOf('=');
        if (inGroup && eq > 0)
            fn(line.left(eq).trimmed(), line.mid(eq + 1));
    }
    return sawGroup;
}

// A string value's escapes (\s, \n, \t, \r, \\) undone.
QString unescapeValue(const QByteArray& value)
{
    const QString v = QString::fromUtf8(value.trimmed());
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays.
        if (v[i] != QLatin1Char('\\') || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const QChar next = v[++i];
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next;
    }
    return out;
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
    // Made on the first call, which must come after the QCoreApplication exists: the program's
    // path is read from it. The paths stay fixed from then on.
    static XdgLoginItem item(XdgLoginItem::defaultEntryPath(), QCoreApplication::applicationFilePath(),
        XdgLoginItem::applicationFolders(), QStringLiteral(QUORBEL_BUILD_FOLDER));
    return item;
}

QStringList XdgLoginItem::applicationFolders()
{
    QStringList folders;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/applications");
    return folders;
}

XdgLoginItem::XdgLoginItem(QString entryPath, QString running, QStringList applicationFolders, QString buildFolder)
    : m_entryPath(std::move(entryPath))
    , m_running(std::move(running))
    , m_applicationFolders(std::move(applicationFolders))
    , m_buildFolder(std::move(buildFolder))
{
}

namespace {

// Links are resolved only for a path that exists; for any other, canonicalFilePath() is empty and
// the path is just tidied.
QString realPath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

bool XdgLoginItem::runsFromBuildFolder() const
{
    if (m_buildFolder.isEmpty())
        return false;
    // The slash keeps a neighbour out: with the build folder /src/build, /src/build2/quorbel is
    // not inside. Both sides are resolved, so reaching either through a link makes no difference.
    return realPath(m_running).startsWith(realPath(m_buildFolder) + QLatin1Char('/'));
}

std::optional<QString> XdgLoginItem::installedProgram() const
{
    const QString buildFolder = m_buildFolder.isEmpty() ? QString() : realPath(m_buildFolder) + QLatin1Char('/');
    for (const QString& folder : m_applicationFolders) {
        QFile f(folder + QLatin1Char('/') + QStringLiteral(QUORBEL_DESKTOP_ENTRY));
        if (!QFileInfo(f.fileName()).isFile() || !f.open(QIODevice::ReadOnly))
            continue;
        const auto program = execProgram(f.read(kMaxEntrySize));
        // A bare name such as quorbel is passed over, not searched for in PATH.
        if (!program || !QDir::isAbsolutePath(*program))
            continue;
        const QFileInfo info(*program);
        if (!info.isFile() || !info.isExecutable())
            continue;
        // An installed entry can itself start the build's program; the search then goes on with
        // the next folder.
        if (!buildFolder.isEmpty() && realPath(*program).startsWith(buildFolder))
            continue;
        return program;
    }
    return std::nullopt;
}

std::optional<QString> XdgLoginItem::target() const
{
    if (!runsFromBuildFolder())
        return m_running;
    return installedProgram();
}

QString XdgLoginItem::notice() const
{
    if (!runsFromBuildFolder())
        return {};
    if (const auto installed = installedProgram())
        return QStringLiteral("This Quorbel runs from its build folder: at login the installed one starts (")
            + *installed + QStringLiteral(").");
    return QStringLiteral("This Quorbel runs from its build folder and none is installed (no ")
        + QStringLiteral(QUORBEL_DESKTOP_ENTRY) + QStringLiteral(" in ")
        + m_applicationFolders.join(QStringLiteral(", "))
        + QStringLiteral("): install it (make install) to start it at login.");
}

QString XdgLoginItem::defaultEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/quorbel.desktop");
}

bool XdgLoginItem::parseEnabled(const QByteArray& entry)
{
    bool off = false;
    const bool sawGroup = forEachKey(entry, [&](const QByteArray& key, const QByteArray& value) {
        // Once off, the entry stays off: Hidden=true followed by Hidden=false still counts as
        // disabled.
        off = off || (key == "Hidden" && isDesktopEntryTrue(value))
            || (key == "X-GNOME-Autostart-enabled" && isDesktopEntryFalse(value));
    });
    return sawGroup && !off;
}

std::optional<QString> XdgLoginItem::execProgram(const QByteArray& entry)
{
    std::optional<QString> exec;
    forEachKey(entry, [&](const QByteArray& key, const QByteArray& value) {
        // The first Exec line counts; later ones are ignored.
        if (key == "Exec" && !exec)
            exec = unescapeValue(value);
    });
    if (!exec)
        return std::nullopt;
    // The first argument: quoted ("...", where \ escapes " ` $ and \) or up to a space.
    QString program;
    const QString& line = *exec;
    if (line.startsWith(QLatin1Char('"'))) {
        // Ends at the closing quote, or at the end of the line without one: "/opt/a b/q" --x gives
        // /opt/a b/q. After a backslash the next character is taken as it is, a quote too.
        for (qsizetype i = 1; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
            if (line[i] == QLatin1Char('\\') && i + 1 < line.size())
                ++i;
            program += line[i];
        }
    } else {
        // Arguments are dropped: /usr/bin/q %U gives /usr/bin/q.
        program = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (program.isEmpty())
        return std::nullopt;
    return program;
}

std::optional<QByteArray> XdgLoginItem::entryText(const QString& executable)
{
    // A line break would end the Exec line early, and the rest of the path would be read as lines
    // of their own.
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
    // A folder in the entry's place, a link to nothing and an unreadable file all count as off.
    if (!QFileInfo(m_entryPath).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    return parseEnabled(f.read(kMaxEntrySize));
}

std::optional<LoginItem::Error> XdgLoginItem::registerItem()
{
    // A build folder goes with the next `make clean`: the entry never points into one.
    const auto program = target();
    if (!program)
        return Error {QStringLiteral("Quorbel runs from its build folder and no installed Quorbel was found (no ")
            + QStringLiteral(QUORBEL_DESKTOP_ENTRY) + QStringLiteral(" in ")
            + m_applicationFolders.join(QStringLiteral(", ")) + QStringLiteral("); install it first (make install).")};
    // The entry is written whole, not merged with the old one: a Hidden=true in there goes, and
    // isEnabled() is true again.
    const auto text = entryText(*program);
    if (!text)
        return Error {QStringLiteral("The application's path cannot be written into an autostart entry: ") + *program};
    // The autostart folder may not exist yet; mkpath() also succeeds when it does.
    const QString folder = QFileInfo(m_entryPath).absolutePath();
    if (!QDir().mkpath(folder))
        return Error {QStringLiteral("Could not create the folder ") + folder};
    // Readable by the desktop's session starter, as entries are.
    if (const Expected<void> written = PrivateFile::replace(m_entryPath, *text, 0644); !written)
        return Error {
            QStringLiteral("Could not write ") + m_entryPath + QStringLiteral(": ") + written.error().message};
    return std::nullopt;
}

std::optional<LoginItem::Error> XdgLoginItem::unregisterItem()
{
    const QFileInfo info(m_entryPath);
    // exists() follows links and is false for a link to nothing, so isSymLink() has to find that
    // one for removal. No entry at all is a success.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile f(m_entryPath);
    if (!f.remove())
        return Error {QStringLiteral("Could not remove ") + m_entryPath + QStringLiteral(": ") + f.errorString()};
    return std::nullopt;
}
