#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// The Claude Code folder a review run gets of its own, in place of its
// account's, read-only inside the sandbox: Quorbel's settings for the run (the
// Read tool may not read this folder), a copy of the account's state file, a
// copy of its sign-in without the refresh token (a refresh inside could
// otherwise spend the account's own, and nothing the run writes reaches the
// account), the mount points of the folders where claude keeps its session's
// data, and the one file that is the session's transcript inside. After the run
// only that transcript is copied out, into the account's folder, where resuming
// the session in a terminal finds it. Callable from any thread; reads and
// writes the file system synchronously.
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

// Makes the run's folder at `path` (mode 0700; whatever was there goes); the
// error's text when it cannot.
std::optional<QString> make(const QString& path, const Account& account);

// The folders of the run's folder where claude keeps its session's data, each
// writable inside: none holds what claude reads back as settings, permissions,
// hooks or code (settings files, CLAUDE.md, agents, commands, hooks, plugins,
// skills, output styles, shell snapshots, session environments).
const QStringList& stateFolders();

// The account's skills folder, when there is one.
std::optional<QString> skills(const Account& account);

// Claude Code's name for the folder of a working folder's sessions under
// projects/: every UTF-16 unit but ASCII letters and digits becomes '-'; past
// 200 units, the first 200 and '-' and a hash of the whole path.
QString projectKey(const QString& folder);
// Where the run's transcript is on the disk (in the run's folder), and where
// claude writes it inside the sandbox.
QString transcriptFile(const QString& path);
QString transcriptInside(const QString& path, const QString& folder, const QString& session);

// Copies the run's transcript into projects/<key>/<session>.jsonl of the
// account's folder, where `claude --resume` in `folder` finds it: a regular
// file of at most kMaxTranscript, reached through no link, each of whose lines
// is a JSON object of that session. False when there is none to copy, or it
// cannot be, or a line is not the session's.
bool copyTranscript(const QString& path, const QString& folder, const QString& session, const Account& account);

constexpr qint64 kMaxState = 16 * 1024 * 1024;
constexpr qint64 kMaxCredentials = 1024 * 1024;
constexpr qint64 kMaxTranscript = 64 * 1024 * 1024;

} // namespace ReviewConfig
