/*
 * Prepares a Claude Code folder on disk for one review run and later brings the run's transcript
 * back to the account. account() works out where the account's files are, make() fills the run's
 * folder from them, and copyTranscript() goes the other way once claude has written its session.
 * The functions share no memory, only paths: the `path` and Account given to make() must be given
 * again to copyTranscript(), and both sides rely on transcriptFile() and projectKey() for the
 * names.
 */
#include "reviews/ReviewConfig.h"

#include "platform/PrivateFile.h"
#include "platform/RegularFile.h"
#include "reviews/ReviewSkills.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace ReviewConfig {
namespace {

// The run's settings, the first that claude reads (nothing inside can change
// them): the Read tool, and Grep and Glob with it, may not read the run's own
// folder (its sign-in and state); no hook runs.
QByteArray settings(const QString& folder)
{
    const QString within = QStringLiteral("Read(/") + folder + QStringLiteral("/**)");
    const QString itself = QStringLiteral("Read(/") + folder + QLatin1Char(')');
    const QJsonObject o {
        {QStringLiteral("permissions"), QJsonObject {{QStringLiteral("deny"), QJsonArray {within, itself}}}},
        {QStringLiteral("disableAllHooks"), true}};
    return QJsonDocument(o).toJson();
}

// The sign-in with its refresh token removed; an unreadable one as an empty object.
QByteArray withoutRefresh(const QByteArray& bytes)
{
    // Bytes that are not JSON, or not an object, also come out as an empty object here.
    QJsonObject o = QJsonDocument::fromJson(bytes).object();
    if (o.isEmpty())
        return "{}";
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it->isObject())
            continue;
        // toObject() returns a copy, so the edited account must be assigned back. The token is
        // looked for one level down, in each top-level object; other values pass unchanged.
        QJsonObject account = it->toObject();
        account.remove(QStringLiteral("refreshToken"));
        *it = account;
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Whether every line of a transcript is a JSON object of the session.
bool isSessionOf(const QByteArray& transcript, const QString& session)
{
    // The newline that ends a transcript leaves an empty last piece, so blank lines are skipped.
    // Empty input passes, and copyTranscript() tests for that itself.
    for (const QByteArray& line : transcript.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject() || doc.object().value(QLatin1String("sessionId")) != QJsonValue(session))
            return false;
    }
    return true;
}

} // namespace

Account account(const std::optional<QString>& name, const QString& home, const QProcessEnvironment& environment)
{
    Account a;
    a.folder = ReviewSkills::configDir(name, environment, home);
    // The state file lies inside the folder when the account is named or the environment sets the
    // folder; otherwise it lies beside it, in the home folder.
    const bool ownFolder = name || !environment.value(QStringLiteral("CLAUDE_CONFIG_DIR")).isEmpty();
    a.stateFile = ownFolder ? a.folder + QStringLiteral("/.claude.json") : home + QStringLiteral("/.claude.json");
    return a;
}

const QStringList& stateFolders()
{
    static const QStringList folders {QStringLiteral("projects"), QStringLiteral("todos"), QStringLiteral("plans"),
        QStringLiteral("file-history"), QStringLiteral("statsig"), QStringLiteral("debug"), QStringLiteral("backups"),
        QStringLiteral("sessions")};
    return folders;
}

// No value means success. A state file or sign-in that cannot be read is left out without an
// error, but a failed write stops the work, and what was made so far stays on disk.
std::optional<QString> make(const QString& path, const Account& account)
{
    const QFileInfo at(path);
    // The link test comes first because exists() follows links: a link is removed itself, and only
    // a real folder is emptied.
    if (at.isSymLink() || at.isFile())
        QFile::remove(path);
    else if (at.exists())
        QDir(path).removeRecursively();
    // mkdir fails when the path still exists, so leftovers that could not be removed end here
    // instead of being mixed into the new run.
    if (!QDir().mkpath(at.path())
        || !QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QStringLiteral("Couldn't create ") + path;
    // Can only be asked once the folder exists. The deny rules get this resolved path, not one
    // that leads through a link.
    const QString inside = QFileInfo(path).canonicalFilePath();
    const auto write = [&](const QString& name, const QByteArray& bytes) -> std::optional<QString> {
        if (const Expected<void> written = PrivateFile::replace(path + QLatin1Char('/') + name, bytes); !written)
            return QStringLiteral("Couldn't write ") + path + QLatin1Char('/') + name + QStringLiteral(": ")
                + written.error().message;
        return std::nullopt;
    };
    // The state without the account's own file: what the run changes in it stays here.
    if (const auto state = RegularFile::read(account.stateFile, kMaxState))
        if (const auto error = write(QStringLiteral(".claude.json"), *state))
            return error;
    if (const auto error = write(QStringLiteral("settings.json"), settings(inside)))
        return error;
    if (const auto signIn = RegularFile::read(account.folder + QStringLiteral("/.credentials.json"), kMaxCredentials))
        if (const auto error = write(QStringLiteral(".credentials.json"), withoutRefresh(*signIn)))
            return error;
    // Left empty for now: the file must be there before the run for the session's transcript to
    // land in it.
    if (const auto error = write(QFileInfo(transcriptFile(path)).fileName(), {}))
        return error;
    for (const QString& folder : stateFolders())
        if (!QDir(path).mkdir(folder))
            return QStringLiteral("Couldn't create ") + path + QLatin1Char('/') + folder;
    if (skills(account) && !QDir(path).mkdir(QStringLiteral("skills")))
        return QStringLiteral("Couldn't create ") + path + QStringLiteral("/skills");
    return std::nullopt;
}

std::optional<QString> skills(const Account& account)
{
    const QString folder = account.folder + QStringLiteral("/skills");
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

// /home/a_b gives -home-a-b. isLetterOrNumber() is also true for letters such as é, hence the
// ASCII test beside it.
QString projectKey(const QString& folder)
{
    constexpr qsizetype kMaxKey = 200;
    QString key = folder;
    for (QChar& c : key)
        if (!(c.unicode() < 128 && c.isLetterOrNumber()))
            c = u'-';
    if (key.size() <= kMaxKey)
        return key;
    // JavaScript's string hash over UTF-16 units, as a 32-bit integer, in base 36.
    qint32 hash = 0;
    // Unsigned arithmetic wraps at 32 bits, where signed overflow would be undefined. The units of
    // "ab" give 97 * 31 + 98 = 3105, which is 2e9 in base 36.
    for (const QChar c : folder)
        hash = qint32(quint32(hash) * 31U + c.unicode());
    // Widened to 64 bits before qAbs, since the lowest 32-bit value has no positive counterpart.
    // The hash runs over the original path, so long paths with the same first 200 units still get
    // names of their own unless their hashes collide.
    return key.left(kMaxKey) + QLatin1Char('-') + QString::number(qAbs(qint64(hash)), 36);
}

QString transcriptFile(const QString& path)
{
    return path + QStringLiteral("/transcript.jsonl");
}

QString transcriptInside(const QString& path, const QString& folder, const QString& session)
{
    return path + QStringLiteral("/projects/") + projectKey(folder) + QLatin1Char('/') + session
        + QStringLiteral(".jsonl");
}

bool copyTranscript(const QString& path, const QString& folder, const QString& session, const Account& account)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    // The session id becomes a file name in the account's folder, so its shape is tested before
    // the disk is touched.
    if (!uuid.match(session).hasMatch())
        return false;
    // Read once into memory: the bytes that are checked are the very bytes written below.
    const auto transcript = RegularFile::readBeneath(path, QFileInfo(transcriptFile(path)).fileName(), kMaxTranscript);
    if (!transcript || transcript->isEmpty() || !isSessionOf(*transcript, session))
        return false;
    const QString target = account.folder + QStringLiteral("/projects/") + projectKey(folder);
    return QDir().mkpath(target)
        && PrivateFile::replace(target + QLatin1Char('/') + session + QStringLiteral(".jsonl"), *transcript).ok();
}

} // namespace ReviewConfig
