#include "reviews/ReviewConfig.h"

#include "platform/PrivateFile.h"
#include "platform/RegularFile.h"
#include "reviews/ReviewSkills.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ReviewConfig {
namespace {

// Claude Code keeps a session's transcript under a folder named after the
// working folder; a run has one, but the folder's name is the run's to choose.
constexpr int kMaxProjectFolders = 64;

} // namespace

Account account(const std::optional<QString>& name, const QString& home, const QProcessEnvironment& environment)
{
    Account a;
    a.folder = ReviewSkills::configDir(name, environment, home);
    const bool ownFolder = name || !environment.value(QStringLiteral("CLAUDE_CONFIG_DIR")).isEmpty();
    a.stateFile = ownFolder ? a.folder + QStringLiteral("/.claude.json") : home + QStringLiteral("/.claude.json");
    return a;
}

std::optional<QString> make(const QString& path, const Account& account)
{
    const QFileInfo at(path);
    if (at.isSymLink() || at.isFile())
        QFile::remove(path);
    else if (at.exists())
        QDir(path).removeRecursively();
    if (!QDir().mkpath(at.path())
        || !QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QStringLiteral("Couldn't create ") + path;
    // The state without the account's own file: what the run changes in it stays here.
    if (const auto state = RegularFile::read(account.stateFile, kMaxState))
        if (!PrivateFile::replace(path + QStringLiteral("/.claude.json"), *state))
            return QStringLiteral("Couldn't write ") + path + QStringLiteral("/.claude.json");
    return std::nullopt;
}

std::optional<QString> credentials(const Account& account)
{
    const QString file = account.folder + QStringLiteral("/.credentials.json");
    if (!RegularFile::isRegular(file))
        return std::nullopt;
    return file;
}

std::optional<QString> skills(const Account& account)
{
    const QString folder = account.folder + QStringLiteral("/skills");
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

bool copyTranscript(const QString& path, const QString& session, const Account& account)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    if (!uuid.match(session).hasMatch())
        return false;
    const QString name = session + QStringLiteral(".jsonl");
    for (const QString& project : RegularFile::foldersBeneath(path, QStringLiteral("projects"), kMaxProjectFolders)) {
        const auto transcript = RegularFile::readBeneath(
            path, QStringLiteral("projects/") + project + QLatin1Char('/') + name, kMaxTranscript);
        if (!transcript)
            continue;
        const QString folder = account.folder + QStringLiteral("/projects/") + project;
        return QDir().mkpath(folder) && PrivateFile::replace(folder + QLatin1Char('/') + name, *transcript);
    }
    return false;
}

} // namespace ReviewConfig
