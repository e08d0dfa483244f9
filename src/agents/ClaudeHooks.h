#pragma once

#include "agents/ClaudeProfiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The hook entries in the settings of Claude Code's profiles. Stateless;
// callable from any thread.
namespace ClaudeHooks {

// The port the hook commands call; also part of how our entries are recognised.
constexpr quint16 kHookPort = 47823;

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
// `token` must be a well-formed hook token. `port` differs from kHookPort only in tests.
QString command(const QString& path, int timeout, const QString& token, quint16 port = kHookPort);

struct HookError
{
    enum class Kind {
        unreadable, // profiles skipped because their settings.json isn't a JSON object
        fileSystem, // a backup or write failed
    };
    Kind kind = Kind::fileSystem;
    QStringList profiles; // unreadable: the skipped profiles' folder names, in profile order
    QString message; // fileSystem: what failed

    QString description() const;
};

// Writes our entries into every profile. Profiles whose settings cannot be read
// are skipped and reported after the others were written; a write failure stops
// at once.
std::optional<HookError> install(const QString& token);

// Removes our entries from every profile that has them.
std::optional<HookError> uninstall();

// Profiles whose settings hold at least one of our entries.
QList<QString> installedProfiles();

// Some profile with our entries lacks one of the events, or holds an entry of the older "http" form.
bool hasOutdatedHooks();

// The start-up repair: install when outdated, errors ignored. True when it installed.
bool repairIfOutdated(const QString& token);

} // namespace ClaudeHooks
