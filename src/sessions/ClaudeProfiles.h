#pragma once

#include <QList>
#include <QString>

#include <optional>

// Claude Code's profiles: the folders ".claude" and ".claude-<label>" in the
// home folder. Stateless; callable from any thread.
namespace ClaudeHooks {

// The user's home folder, taken once on first use.
const QString& home();

// Profile folders in the home folder, sorted by path; empty when the home folder
// cannot be listed. Paths have no trailing slash.
QList<QString> configDirs();

// Whether a name in the home folder is a profile's name (".claude", ".claude-<label>").
bool isProfileName(const QString& name);

// The label of a profile folder: none for ".claude", the text after ".claude-" otherwise.
std::optional<QString> profileLabel(const QString& configDir);

} // namespace ClaudeHooks
