#pragma once

#include "terminals/DevEnvironment.h"

#include <QFuture>
#include <QMap>
#include <QObject>

class QTimer;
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

    // The workspace tells which applications (terminals, the Codex app) are installed.
    explicit EnvironmentCheck(Workspace& workspace)
        : m_workspace(workspace)
    {
    }
    // A detection under way ends first: it asks the workspace.
    ~EnvironmentCheck() override;

    const DevEnvironment& environment() const { return m_environment; }
    bool isChecking() const { return m_isChecking; }

    // Starts a detection unless one is running.
    void refresh();
    // Stops watching; with `on`, refreshes now and every 3 s until watch(false).
    void watch(bool on);
    bool isWatching() const { return m_timer != nullptr; }

    static const QList<CatalogRow>& agentCatalog();
    // One full detection. Blocking.
    static DevEnvironment detect(Workspace& workspace);
    // Command name to the absolute path the user's login shell finds for it,
    // else Quorbel's own PATH (a login profile may reset PATH). Blocking (at most 8 s).
    static QMap<QString, QString> resolve(const QStringList& commands);
    // The shell text that prints "name=path" for each command.
    static QString resolveScript(const QStringList& commands);
    static QMap<QString, QString> parseResolved(const QString& output, const QStringList& commands);
    // $SHELL, else the password database's shell, else /bin/sh.
    static QString loginShell();
    // The argument vector (program first) that runs POSIX shell text with
    // /bin/sh inside the user's login shell: the login environment is there,
    // and the text means the same whatever that shell's own syntax (fish, zsh,
    // bash, dash, nushell all read the wrapper alike).
    static QStringList posixInLoginShell(const QString& text);

Q_SIGNALS:
    // At a check's start and end; at the end, after what it found is in place.
    void checkingChanged();
    // Only when a check found something different.
    void environmentChanged();

private:
    Workspace& m_workspace;
    QFuture<DevEnvironment> m_detection;
    DevEnvironment m_environment;
    bool m_isChecking = false;
    QTimer* m_timer = nullptr;
};
