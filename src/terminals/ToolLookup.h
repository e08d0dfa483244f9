#pragma once

#include "platform/ProgramEnvironment.h"
#include "terminals/GhHosts.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

// Where the user's command-line tools are, found one way by every part that
// runs them (the installed-tools check, the GitHub model, fixes, reviews):
// along the PATH the user's login shell sets, then along Quorbel's own, then at
// the tool's usual places. One per run, made with the installed-tools check and
// shared with whoever runs gh or git; safe from any thread.
//
// The login shell's PATH is read at the first lookup that needs it and again
// whenever the installed-tools check reads it; reading it runs the shell
// (at most 8 s), and deciding what a gh knows runs it once: background threads
// only, for every call that may do either.
class ToolLookup final
{
public:
    // `readsLoginShell` false: the login shell is never run and its PATH counts
    // as unknown (Quorbel's own PATH, then the usual places).
    explicit ToolLookup(ProgramEnvironment program, bool readsLoginShell = true);

    const ProgramEnvironment& program() const { return m_program; }

    // The login shell's PATH as last read; read now when it never was. Blocking.
    std::optional<QString> loginPath() const;
    // Reads the login shell's PATH anew and keeps it; a read that ends after
    // this was asked for (one under way, say) stands for it. Blocking.
    std::optional<QString> readLoginPath();

    // The executable `command` by the one rule. Blocking the first time.
    std::optional<QString> find(const QString& command) const;
    // The GitHub CLI found so, and whether it knows `gh auth token --user`.
    // Blocking: the first time a gh file is met it is asked its version.
    std::optional<GhHosts::Cli> gh() const;
    // What the gh at `path` knows: decided once per file (its path, size and
    // modification time), from its `--version`. Blocking.
    GhHosts::Cli gh(const QString& path) const;

    // The one rule along a login PATH read before (none: Quorbel's own PATH,
    // then the usual places). Starts no shell.
    static std::optional<QString> lookUp(
        const QString& command, const std::optional<QString>& loginPath, const ProgramEnvironment& program);
    // Where a tool lies when no PATH names it: gh's and git's usual places.
    static QStringList usualPlaces(const QString& command);

private:
    std::optional<QString> readLocked() const;

    const ProgramEnvironment m_program;
    const bool m_readsLoginShell;
    // Held while the login shell runs: one read at a time, the others wait for it.
    mutable QMutex m_readLock;
    mutable QMutex m_lock;
    mutable bool m_read = false;
    mutable quint64 m_reads = 0; // the reads that ended
    mutable std::optional<QString> m_loginPath;

    struct Identity
    {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Identity&) const = default;
    };
    struct Known
    {
        Identity identity;
        bool knowsUser = false;
    };
    mutable QHash<QString, Known> m_clis;
};
