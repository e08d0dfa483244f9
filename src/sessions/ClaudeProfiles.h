#pragma once

#include <QList>
#include <QString>

#include <optional>

// Claude Code's profiles: the folders ".claude" and ".claude-<label>" in the
// home folder. Callable from any thread.
namespace ClaudeHooks {

// Profile folders in the home folder `home`, sorted by path; empty when it
// cannot be listed (or is empty). Paths have no trailing slash. The home folder
// is listed again only when it or a profile-named entry in it changed, or when
// another home is asked for than the last time.
QList<QString> configDirs(const QString& home);

// How many times the home folder was listed for profiles (for tests and benchmarks).
int homeListings();

// Whether a name in the home folder is a profile's name (".claude", ".claude-<label>").
bool isProfileName(const QString& name);

// The label of a profile folder: none for ".claude", the text after ".claude-" otherwise.
std::optional<QString> profileLabel(const QString& configDir);

// The CLAUDE_CONFIG_DIR a Claude Code started for a profile folder gets: the
// folder for a labelled profile, none for the default one. Set to ~/.claude,
// Claude Code would read ~/.claude/.claude.json instead of ~/.claude.json and
// greet the user as new; left out, the user's own environment applies.
std::optional<QString> configDirVariable(const QString& configDir);

} // namespace ClaudeHooks
