#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

// The Claude Code folder a review run gets of its own, in place of its
// account's: what the run writes there (settings, hooks, CLAUDE.md, MCP
// servers in the state file) never reaches a folder the user's own sessions
// read. It holds a copy of the account's state file; the sandbox binds the
// account's credentials file into it (a token refresh reaches the account) and
// the account's skills (read-only). After the run only the session's
// transcript is copied out, into the account's folder, where resuming the
// session in a terminal finds it. Callable from any thread; reads and writes
// the file system synchronously.
namespace ReviewConfig {

// An account's Claude Code folder and its state file.
struct Account
{
    QString folder;
    QString stateFile; // ~/.claude.json for the default account's ~/.claude
};

// The account (a folder name in the home folder; none: the default account,
// CLAUDE_CONFIG_DIR when `environment` sets it).
Account account(const std::optional<QString>& name, const QString& home, const QProcessEnvironment& environment);

// Makes the run's folder at `path` (mode 0700; whatever was there goes) with
// a copy of the account's state file; the error's text when it cannot.
std::optional<QString> make(const QString& path, const Account& account);

// The account's credentials file, when it is a regular file.
std::optional<QString> credentials(const Account& account);
// The account's skills folder, when there is one.
std::optional<QString> skills(const Account& account);

// Copies projects/<folder>/<session>.jsonl of the run's folder into the same
// place in the account's folder: a regular file of at most kMaxTranscript,
// reached through no link. False when there is none to copy, or it cannot be.
bool copyTranscript(const QString& path, const QString& session, const Account& account);

constexpr qint64 kMaxState = 16 * 1024 * 1024;
constexpr qint64 kMaxTranscript = 64 * 1024 * 1024;

} // namespace ReviewConfig
