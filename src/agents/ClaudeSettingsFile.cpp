#include "agents/ClaudeSettingsFile.h"

#include "agents/Logging.h"
#include "platform/Expected.h"
#include "platform/FileSwap.h"
#include "platform/FileSystem.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ClaudeSettingsFile {

namespace {

// Settings files are small; anything past this is not one.
constexpr qint64 kMaxSize = 16 * 1024 * 1024;
// A concurrent writer is rare, and an attempt takes well under a millisecond
// between reading and replacing; a file that keeps changing is reported, not fought over.
constexpr int kMaxAttempts = 20;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString describe(const QString& what, const QString& path, const QString& reason)
{
    return QStringLiteral("Couldn't %1 %2: %3").arg(what, path, reason);
}

// How a settings file is laid out, so that a rewrite keeps it: people keep
// their dotfiles in git, where a re-indented file is a whole-file change.
struct Layout
{
    QByteArray indent = "    "; // one level; a new file gets the JSON writer's own
    bool finalNewline = true;
};

Layout layoutOf(const QByteArray& bytes)
{
    Layout layout;
    layout.finalNewline = bytes.endsWith('\n');
    // The first indented line holds one level: every member of the top-level object is one level in.
    for (qsizetype from = bytes.indexOf('\n'); from >= 0 && from + 1 < bytes.size();
         from = bytes.indexOf('\n', from + 1)) {
        qsizetype end = from + 1;
        while (end < bytes.size() && (bytes.at(end) == ' ' || bytes.at(end) == '\t'))
            ++end;
        if (end == from + 1)
            continue;
        if (end < bytes.size() && bytes.at(end) != '\n' && bytes.at(end) != '\r')
            return {bytes.mid(from + 1, end - from - 1), layout.finalNewline};
    }
    return layout;
}

// The JSON writer's indented form in `layout`: its four spaces a level become
// the file's own indentation, and an empty array or object stays on one line.
// No JSON text holds a raw line break inside a string, so each line's leading
// spaces are indentation alone.
QByteArray laidOut(const QByteArray& indented, const Layout& layout)
{
    constexpr qsizetype kWriterIndent = 4;
    QByteArray out;
    out.reserve(indented.size());
    const QList<QByteArray> lines = indented.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.isEmpty())
            continue;
        qsizetype spaces = 0;
        while (spaces < line.size() && line.at(spaces) == ' ')
            ++spaces;
        const QByteArrayView text = QByteArrayView(line).sliced(spaces);
        if (!out.isEmpty())
            out += '\n';
        for (qsizetype level = 0; level < spaces / kWriterIndent; ++level)
            out += layout.indent;
        out += text;
        // "[" or "{" with its closing mark alone on the next line: empty.
        const char open = text.isEmpty() ? '\0' : text.back();
        if ((open == '[' || open == '{') && i + 1 < lines.size()) {
            const QByteArray next = lines.at(i + 1).trimmed();
            if (!next.isEmpty() && next.front() == (open == '[' ? ']' : '}')) {
                out += next;
                ++i;
            }
        }
    }
    if (layout.finalNewline)
        out += '\n';
    return out;
}

} // namespace

// The JSON reader turns every number into a double, which rounds integers past
// 2^53 and beyond 64 bits (and refuses 1E400). Numbers are therefore swapped for
// placeholder strings while the settings are edited and put back, as written, afterwards.
class Numbers
{
    static bool isNumberCharacter(char c)
    {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }

    // JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    static bool isNumber(QByteArrayView t)
    {
        qsizetype i = 0;
        const auto digits = [&] {
            const qsizetype from = i;
            while (i < t.size() && t.at(i) >= '0' && t.at(i) <= '9')
                ++i;
            return i > from;
        };
        if (i < t.size() && t.at(i) == '-')
            ++i;
        if (i < t.size() && t.at(i) == '0')
            ++i;
        else if (!digits())
            return false;
        if (i < t.size() && t.at(i) == '.' && (++i, !digits()))
            return false;
        if (i < t.size() && (t.at(i) == 'e' || t.at(i) == 'E')) {
            ++i;
            if (i < t.size() && (t.at(i) == '+' || t.at(i) == '-'))
                ++i;
            if (!digits())
                return false;
        }
        return i == t.size();
    }

public:
    // None when a number is malformed (the text is then not JSON).
    std::optional<QByteArray> hide(const QByteArray& json)
    {
        do {
            m_tag = "quorbel-number-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + '-';
        } while (json.contains(m_tag));
        QByteArray out;
        out.reserve(json.size() + json.size() / 4);
        bool inString = false;
        bool escaped = false;
        for (qsizetype i = 0; i < json.size(); ++i) {
            const char c = json.at(i);
            if (inString) {
                out += c;
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"') {
                inString = true;
                out += c;
                continue;
            }
            if (c == '-' || (c >= '0' && c <= '9')) {
                qsizetype end = i;
                while (end < json.size() && isNumberCharacter(json.at(end)))
                    ++end;
                if (!isNumber(QByteArrayView(json).sliced(i, end - i)))
                    return std::nullopt;
                out += '"' + m_tag + QByteArray::number(m_literals.size()) + '"';
                m_literals.append(json.mid(i, end - i));
                i = end - 1;
                continue;
            }
            out += c;
        }
        return out;
    }

    QByteArray show(const QByteArray& json) const
    {
        if (m_literals.isEmpty())
            return json;
        const QByteArray start = '"' + m_tag;
        QByteArray out;
        out.reserve(json.size());
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = json.indexOf(start, from);
            if (at < 0)
                break;
            const qsizetype digits = at + start.size();
            const qsizetype close = json.indexOf('"', digits);
            bool ok = false;
            const qsizetype index = close < 0 ? -1 : json.mid(digits, close - digits).toLongLong(&ok);
            if (!ok || index < 0 || index >= m_literals.size()) {
                out += json.mid(from, digits - from);
                from = digits;
                continue;
            }
            out += json.mid(from, at - from);
            out += m_literals.at(index);
            from = close + 1;
        }
        out += json.mid(from);
        return out;
    }

private:
    QByteArray m_tag;
    QList<QByteArray> m_literals;
};

namespace {

// Writes `bytes` to a new file beside `target` with `mode`. Returns the
// temporary file, still open so that it can be flushed to disk once in place
// (auto-removed unless moved), or why it could not be written.
Expected<std::unique_ptr<QTemporaryFile>> writeTemporary(const QString& target, const QByteArray& bytes, uint mode)
{
    const QFileInfo info(target);
    auto temp = std::make_unique<QTemporaryFile>(
        info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp->open())
        return Failure {describe(QStringLiteral("write"), target, temp->errorString())};
    if (int code = 0; !FileSystem::setMode(*temp, mode, &code))
        return Failure {describe(QStringLiteral("write"), target, errnoText(code))};
    if (temp->write(bytes) != bytes.size() || !temp->flush())
        return Failure {describe(QStringLiteral("write"), target, temp->errorString())};
    return temp;
}

// Flushed to disk after the move: before it, the time between the last
// comparison and the move would grow by a disk write, and so would the chance
// of another program writing in between.
void syncToDisk(QTemporaryFile& file)
{
    if (file.isOpen()) {
        FileSystem::syncToDisk(file);
        file.close();
    }
}

Expected<void> moveIntoPlace(QTemporaryFile& temp, const QString& target)
{
    if (int code = 0; FileSwap::replace(temp.fileName(), target, &code) != FileSwap::Result::done)
        return Failure {describe(QStringLiteral("write"), target, errnoText(code))};
    temp.setAutoRemove(false);
    return {};
}

bool isReadOnly(const QString& location)
{
    const auto status = FileSystem::status(location);
    if (!status)
        return false;
    // Mode bits too: the owner may be root, whom the system never refuses.
    return (status->mode & 0222) == 0 || !FileSystem::isWritable(location);
}

uint modeOf(const QString& location, uint fallback)
{
    const auto status = FileSystem::status(location);
    return status ? status->mode : fallback;
}

// Which file a path names, and its size and time of change: another program's
// write, in place or by a rename, changes one of them.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const QString& path)
{
    const auto status = FileSystem::status(path);
    if (!status)
        return std::nullopt;
    return Identity {status->device, status->inode, status->size, status->modifiedNs};
}

enum class Swapped {
    done, // the new file is in place and nobody wrote in between
    changedMeanwhile, // another program wrote: its file stays (or is back) in place, read again
};

// The moved file in place, or why it is not.
Expected<Swapped> movedIntoPlace(QTemporaryFile& temp, const QString& target)
{
    if (const Expected<void> moved = moveIntoPlace(temp, target); !moved)
        return moved.error();
    return Swapped::done;
}

// Puts `temp` at `location`. `before` is what was read (none: there was no
// file), `identity` the file it was read from.
//
// Another program may read, change and replace the file at any moment. Our file
// must never become visible on top of a change we have not seen: a program that
// read it would build on it, and its change would be lost when ours is taken
// back. So the file is compared with what was read immediately before it is
// replaced; a change means reading again. The replacement is an exchange, so
// that a write landing between that comparison and the replacement is found
// in the file it displaced and put straight back.
Expected<Swapped> swapIn(QTemporaryFile& temp, const QString& location, const std::optional<QByteArray>& before,
    const std::optional<Identity>& identity, const BeforeReplace& beforeReplace)
{
    if (beforeReplace)
        beforeReplace(location);
    const QString tempPath = temp.fileName();
    int code = 0;
    if (!before) {
        switch (FileSwap::moveNew(tempPath, location, &code)) {
        case FileSwap::Result::done:
            temp.setAutoRemove(false);
            return Swapped::done;
        case FileSwap::Result::exists:
            return Swapped::changedMeanwhile; // made meanwhile: merge into it
        case FileSwap::Result::unsupported:
            if (QFileInfo::exists(location))
                return Swapped::changedMeanwhile;
            return movedIntoPlace(temp, location);
        default:
            return Failure {describe(QStringLiteral("write"), location, errnoText(code))};
        }
    }
    const auto now = RegularFile::read(location, kMaxSize);
    if (!now || *now != *before)
        return Swapped::changedMeanwhile;
    // The last look, the moment before the exchange: a rename during the read above shows here.
    if (!identity || identityOf(location) != identity)
        return Swapped::changedMeanwhile;
    const std::optional<Identity> oursIdentity = identityOf(tempPath);
    switch (FileSwap::exchange(tempPath, location, &code)) {
    case FileSwap::Result::done:
        break;
    case FileSwap::Result::missing:
        return Swapped::changedMeanwhile; // removed meanwhile
    case FileSwap::Result::unsupported:
        // Without an atomic exchange the window is the time since the comparison above.
        return movedIntoPlace(temp, location);
    default:
        return Failure {describe(QStringLiteral("write"), location, errnoText(code))};
    }
    // The temporary name now holds the file we displaced. Files are told apart
    // by their identity alone: one status call, so that a file written between
    // the comparison and the exchange is back in place as soon as can be, before
    // another program could read ours and build on it.
    const std::optional<Identity> displaced = identityOf(tempPath);
    if (displaced == identity)
        return Swapped::done; // the displaced file goes with the temporary
    // Written between the comparison and the exchange: put that file back, then read and merge again.
    const auto sameFile = [](const std::optional<Identity>& a, const std::optional<Identity>& b) {
        return a && b && a->device == b->device && a->inode == b->inode;
    };
    std::optional<Identity> expected = oursIdentity;
    std::optional<Identity> holding = displaced;
    for (int i = 0; i < kMaxAttempts; ++i) {
        if (FileSwap::exchange(tempPath, location, &code) != FileSwap::Result::done)
            return Failure {describe(QStringLiteral("write"), location, errnoText(code))};
        const std::optional<Identity> back = identityOf(tempPath);
        if (sameFile(back, expected))
            break;
        // A newer write had replaced ours meanwhile and has just been displaced: it goes back instead.
        expected = holding;
        holding = back;
    }
    return Swapped::changedMeanwhile;
}

} // namespace

QString location(const QString& profileDir)
{
    QString path = profileDir + QStringLiteral("/settings.json");
    // Follow links by hand: a link whose target does not exist yet still says where to write.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = info.symLinkTarget();
    }
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

Contents read(const QString& location)
{
    Contents out;
    if (int code = 0; !FileSystem::status(location, &code) && code == ENOENT)
        return out; // missing (a dangling link says where to make it)
    out.status = Contents::Status::unreadable;
    const auto bytes = RegularFile::read(location, kMaxSize);
    if (!bytes)
        return out;
    Numbers numbers;
    const auto hidden = numbers.hide(*bytes);
    if (!hidden)
        return out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*hidden, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return out;
    out.status = Contents::Status::ok;
    out.bytes = *bytes;
    out.object = doc.object();
    out.numbers = std::make_shared<const Numbers>(std::move(numbers));
    return out;
}

Update update(const QString& location, bool createMissing, const std::function<bool(QJsonObject&)>& change,
    const BeforeReplace& beforeReplace)
{
    const auto failed = [](const QString& message) { return Update {Update::Status::failed, message}; };
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const Contents contents = read(location);
        const std::optional<Identity> identity = identityOf(location);
        using Status = Contents::Status;
        if (contents.status == Status::unreadable)
            return {Update::Status::unreadable, {}};
        if (contents.status == Status::missing && !createMissing)
            return {Update::Status::skipped, {}};
        if (contents.status == Status::ok && isReadOnly(location))
            return {Update::Status::readOnly, {}};

        QJsonObject settings = contents.object;
        if (!change(settings))
            return {Update::Status::skipped, {}};
        QByteArray bytes = laidOut(QJsonDocument(settings).toJson(QJsonDocument::Indented),
            contents.status == Status::ok ? layoutOf(contents.bytes) : Layout {});
        if (contents.numbers)
            bytes = contents.numbers->show(bytes);

        std::optional<QByteArray> before;
        std::unique_ptr<QTemporaryFile> backup;
        uint mode = 0600;
        if (contents.status == Status::ok) {
            before = contents.bytes;
            mode = modeOf(location, mode);
            // The backup holds exactly what was read, which the swap checks is still the file.
            const QString backupPath = location + QStringLiteral(".sarnwick-backup");
            QFile::remove(backupPath);
            Expected<std::unique_ptr<QTemporaryFile>> written = writeTemporary(backupPath, contents.bytes, 0600);
            const Expected<void> moved
                = written ? moveIntoPlace(**written, backupPath) : Expected<void>(written.error());
            if (!moved) {
                QString error = moved.error().message;
                return failed(error.replace(QStringLiteral("Couldn't write"), QStringLiteral("Couldn't back up")));
            }
            backup = std::move(written.value());
        }
        Expected<std::unique_ptr<QTemporaryFile>> temp = writeTemporary(location, bytes, mode);
        if (!temp)
            return failed(temp.error().message);
        const Expected<Swapped> swapped = swapIn(**temp, location, before, identity, beforeReplace);
        if (!swapped)
            return failed(swapped.error().message);
        switch (*swapped) {
        case Swapped::done:
            syncToDisk(**temp);
            if (backup)
                syncToDisk(*backup);
            return {Update::Status::written, {}};
        case Swapped::changedMeanwhile:
            qCInfo(lcHooks) << "settings changed while being updated; reading again" << location;
            continue;
        }
    }
    return failed(
        QStringLiteral("Couldn't update %1: another program kept changing it, so it was left as that program wrote it.")
            .arg(location));
}

} // namespace ClaudeSettingsFile
