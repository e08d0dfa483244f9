#pragma once

#include <QString>

#include <optional>

// Finds the process of a Claude Code session from the live-session files in the
// profiles' "sessions" folders.
namespace ClaudeSessionLocator {

// The "pid" of the first session file (profile order) whose "sessionId" matches.
std::optional<qint32> pid(const QString& home, const QString& sessionID);

} // namespace ClaudeSessionLocator
