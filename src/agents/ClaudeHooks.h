#pragma once

#include "agents/ClaudeSettingsFile.h"
#include "sessions/ClaudeProfiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The hook entries in the settings of Claude Code's profiles. Stateless;
// callable from any thread.
namespace ClaudeHooks {

// Where the hook commands reach the application: the hook server's socket and
// the owner-only file holding the token header, so the token is on no command
// line and in no settings file.
struct Endpoint
{
    QString socketPath;
    QString tokenFile;
    bool operator==(const Endpoint&) const = default;
};

// One hook event we write, in writing order.
struct Event
{
    QString name; // Claude Code's event name
    QString path; // the hook server path
    int timeout = 0; // seconds
    std::optional<QString> matcher; // only for the question tool
};
const QList<Event>& events();

// The curl command line of one entry: posts standard input to the hook server,
// prints the reply, and ends silently with success when the application is down.
QString command(const QString& path, int timeout, const Endpoint& endpoint);

struct HookError
{
    enum class Kind {
        skipped, // profiles whose settings.json isn't a JSON object, or is read-only
        fileSystem, // a backup or write failed
    };
    Kind kind = Kind::fileSystem;
    QStringList profiles; // skipped: folder names of the profiles that aren't valid JSON, in profile order
    QStringList readOnlyProfiles; // skipped: folder names of the profiles whose settings.json is read-only
    QString message; // fileSystem: what failed

    QString description() const;
};

// Each works on the profiles in the home folder `home`.

// The profiles a connect writes into: every profile folder, or, while none is
// listed yet, the default one (~/.claude) when it exists: Claude Code made it
// and has not written in it yet. Empty only when there is no such folder.
QList<QString> profilesToConnect(const QString& home);

// Writes our entries into every profile to connect (a settings file is made
// where there is none). Profiles whose settings cannot be read,
// or that the user made read-only, are skipped and reported after the others
// were written; a write failure stops at once. `beforeReplace` goes to each
// settings-file write.
std::optional<HookError> install(
    const QString& home, const Endpoint& endpoint, const ClaudeSettingsFile::BeforeReplace& beforeReplace = {});

// Removes our entries from every profile that has them.
std::optional<HookError> uninstall(const QString& home);

// Profiles whose settings hold at least one of our entries.
QList<QString> installedProfiles(const QString& home);

// Some profile with our entries lacks one of the events, or holds an entry of
// an older form: the "http" entries, the loopback TCP address, a token on the
// command line, or another socket or token file than `endpoint`.
bool hasOutdatedHooks(const QString& home, const Endpoint& endpoint);

// The start-up repair: install when outdated (or when `force` and some profile
// has our entries), errors ignored. True when it installed.
bool repairIfOutdated(const QString& home, const Endpoint& endpoint, bool force = false);

} // namespace ClaudeHooks
