#pragma once

#include <QList>
#include <QString>

#include <optional>

// Claude Code's profiles: the folders ".claude" and ".claude-<label>" in the
// home folder. Callable from any thread.
namespace ClaudeHooks {

// The home folder the profiles live in, given where the program starts (a
// test gives its own) before any other thread asks for profiles; a new home
// is listed afresh.
void useHome(const QString& home);
// The home given; empty before one is.
const QString& home();

// Profile folders in the home folder, sorted by path; empty when the home folder
// cannot be listed. Paths have no trailing slash. The home folder is listed
// again only when it or a profile-named entry in it changed.
QList<QString> configDirs();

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
