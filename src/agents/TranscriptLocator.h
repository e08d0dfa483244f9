#pragma once

#include <QString>

#include <optional>

// Finds a session's transcript: a Claude Code transcript from its session id, a
// Codex rollout from its thread id. Found paths are remembered for the life of
// the process and trusted while a file still exists there. Callable from any thread.
namespace TranscriptLocator {

// Ids end up in file paths: only letters, digits, "-" and "_" are accepted.
bool isSafeID(const QString& id);

// "<profile>/projects/<project>/<sessionID>.jsonl", profiles in ClaudeHooks order.
// Found paths are given resolved (no links), and only when they stay inside.
std::optional<QString> claudeTranscript(const QString& home, const QString& sessionID);

// A file below "~/.codex/sessions" whose path ends with "<threadID>.jsonl".
std::optional<QString> codexRollout(const QString& home, const QString& threadID);

// The remembered path of an id, without searching (only an existence test).
std::optional<QString> cachedPath(const QString& id);

// Whether a path handed in from outside (a hook body, Codex's database) is a
// transcript location we read: a ".jsonl" file inside a profile's "projects"
// folder or Codex's sessions folder, after resolving symbolic links and "..".
// The accepted forms give that resolved path, which is the one to read.
std::optional<QString> acceptedClaudeTranscript(const QString& home, const QString& path);
std::optional<QString> acceptedCodexRollout(const QString& home, const QString& path);
bool isTranscriptPath(const QString& home, const QString& path);
bool isClaudeTranscriptPath(const QString& home, const QString& path);
bool isCodexRolloutPath(const QString& home, const QString& path);

// The Codex folder, "~/.codex".
QString codexHome(const QString& home);

} // namespace TranscriptLocator
