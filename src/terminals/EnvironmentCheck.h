#pragma once

#include "platform/ProgramEnvironment.h"
#include "terminals/DevEnvironment.h"

#include <QFuture>
#include <QMap>
#include <QObject>

#include <memory>
#include <optional>

class QTimer;
class ToolLookup;
class Workspace;

// The installed-tools check: which agents, profiles, terminals and tools exist.
// One per run, made by the application's assembly. Main thread; detection runs
// in the background.
class EnvironmentCheck final : public QObject
{
    Q_OBJECT
public:
    struct CatalogRow
    {
        QString id;
        QString name;
        QString command;
        bool supported = false;
    };

    // The workspace tells which applications (terminals, the Codex app) are
    // installed; the process's environment where the user's files are.
    EnvironmentCheck(Workspace& workspace, ProgramEnvironment process);
    // A detection under way ends first: it asks the workspace.
    ~EnvironmentCheck() override;

    const DevEnvironment& environment() const { return m_environment; }
    // The one way gh, git and the agents are found, with the login shell's PATH
    // this check read; for whatever else runs them.
    std::shared_ptr<ToolLookup> lookup() const { return m_lookup; }
    bool isChecking() const { return m_isChecking; }

    // Starts a detection unless one is running: the login shell's PATH is read
    // again, and the tools looked up along it.
    void refresh();
    // Stops watching; with `on`, refreshes now, then every 3 s until
    // watch(false) looks the tools up again along the PATH that refresh read,
    // without a shell.
    void watch(bool on);
    bool isWatching() const { return m_timer != nullptr; }

    static const QList<CatalogRow>& agentCatalog();
    // One full detection, the login shell's PATH read first. Blocking.
    static DevEnvironment detect(Workspace& workspace, const ProgramEnvironment& process);
    // One detection along the PATH the lookup's login shell gave before (none:
    // Quorbel's own only). Starts no shell; asks a gh not met before its version.
    // Blocking.
    static DevEnvironment detect(
        Workspace& workspace, const ToolLookup& lookup, const std::optional<QString>& loginPath);
    // Command name to the absolute path the user's login shell finds for it,
    // else along the program's own PATH (a login profile may reset PATH).
    // Blocking (at most 8 s).
    static QMap<QString, QString> resolve(const ProgramEnvironment& process, const QStringList& commands);
    // Command name to the executable file found first along `loginPath`, else
    // along the program's own PATH, else at its usual places. Starts no shell.
    static QMap<QString, QString> lookUp(
        const QStringList& commands, const std::optional<QString>& loginPath, const ProgramEnvironment& process);
    // The PATH of the login shell `shell`, from a run of its own that nothing it
    // started outlives (profiles start agents and daemons); none when the shell
    // cannot be run, takes longer than 8 s or prints more than 1 MiB. Blocking.
    static std::optional<QString> loginPath(const QString& shell);
    // The shell text that prints the PATH on a marked line of its own, and the
    // PATH in what the shell printed (whatever a profile printed around it).
    static QString pathScript();
    static std::optional<QString> parsePath(const QByteArray& output);
    // The argument vector (program first) that runs POSIX shell text with
    // /bin/sh inside the user's login shell `shell`: the login environment is
    // there, and the text means the same whatever that shell's own syntax
    // (fish, zsh, bash, dash, nushell all read the wrapper alike).
    static QStringList posixInLoginShell(const QString& shell, const QString& text);

Q_SIGNALS:
    // At a check's start and end; at the end, after what it found is in place.
    void checkingChanged();
    // Only when a check found something different.
    void environmentChanged();

private:
    // What a detection found, and the PATH it read when it read one.
    struct Found
    {
        DevEnvironment environment;
        bool readLoginPath = false;
        std::optional<QString> loginPath;
    };
    void check(bool readLoginPath);

    Workspace& m_workspace;
    const ProgramEnvironment m_process;
    // Shared with the detections, which keep it while they run.
    std::shared_ptr<ToolLookup> m_lookup;
    QFuture<Found> m_detection;
    DevEnvironment m_environment;
    bool m_isChecking = false;
    // Asked for while one ran, which may have looked before the change it
    // follows: runs once after it (reading the login PATH when any asked to).
    std::optional<bool> m_checkAgain;
    QTimer* m_timer = nullptr;
};
