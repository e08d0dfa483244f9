#include "terminals/EnvironmentCheck.h"

#include "platform/Dispatch.h"
#include "platform/RegularFile.h"
#include "platform/Workspace.h"
#include "sessions/ClaudeProfiles.h"
#include "terminals/GhHosts.h"
#include "terminals/LaunchHosts.h"
#include "terminals/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

const QList<EnvironmentCheck::CatalogRow>& EnvironmentCheck::agentCatalog()
{
    static const QList<CatalogRow> rows {
        {QStringLiteral("claude"), QStringLiteral("Claude Code"), QStringLiteral("claude"), true},
        {QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("codex"), true},
        {QStringLiteral("gemini"), QStringLiteral("Gemini CLI"), QStringLiteral("gemini"), false},
        {QStringLiteral("opencode"), QStringLiteral("OpenCode"), QStringLiteral("opencode"), false},
        {QStringLiteral("cursor-agent"), QStringLiteral("Cursor Agent"), QStringLiteral("cursor-agent"), false},
        {QStringLiteral("aider"), QStringLiteral("Aider"), QStringLiteral("aider"), false},
    };
    return rows;
}

QString EnvironmentCheck::loginShell()
{
    const QString shell = qEnvironmentVariable("SHELL");
    if (!shell.isEmpty())
        return shell;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell)
        return QFile::decodeName(pw->pw_shell);
    return QStringLiteral("/bin/sh");
}

QStringList EnvironmentCheck::posixInLoginShell(const QString& text)
{
    // Inside single quotes only a quote and a backslash differ between shells
    // (fish reads \' and \\ there); text with either travels encoded.
    QString inner;
    if (!text.contains(u'\'') && !text.contains(u'\\'))
        inner = text;
    else
        inner = QStringLiteral("eval \"$(printf %s ") + QString::fromLatin1(text.toUtf8().toBase64())
            + QStringLiteral(" | base64 -d)\"");
    return {loginShell(), QStringLiteral("-lc"), QStringLiteral("exec /bin/sh -c '") + inner + QLatin1Char('\'')};
}

QString EnvironmentCheck::resolveScript(const QStringList& commands)
{
    QStringList pieces;
    for (const QString& c : commands)
        pieces.append(QStringLiteral("printf '%s=%s\\n' ") + c + QStringLiteral(" \"$(command -v ") + c
            + QStringLiteral(" 2>/dev/null)\""));
    return pieces.join(QStringLiteral("; "));
}

QMap<QString, QString> EnvironmentCheck::parseResolved(const QString& output, const QStringList& commands)
{
    QMap<QString, QString> out;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString name = line.left(eq);
        const QString value = line.mid(eq + 1);
        // Aliases, functions and whatever a login profile prints are not paths.
        if (commands.contains(name) && value.startsWith(u'/'))
            out.insert(name, value);
    }
    return out;
}

QMap<QString, QString> EnvironmentCheck::resolve(const QStringList& commands)
{
    const QStringList argv = posixInLoginShell(resolveScript(commands));
    const ProcessRunner::Output out = ProcessRunner::run(argv.first(), argv.mid(1), 8.0, false);
    QMap<QString, QString> found = parseResolved(out.text, commands);
    // Debian's login profile resets PATH: what Quorbel itself was given counts too.
    for (const QString& command : commands) {
        if (found.contains(command))
            continue;
        const QString own = QStandardPaths::findExecutable(command);
        if (!own.isEmpty())
            found.insert(command, own);
    }
    return found;
}

DevEnvironment EnvironmentCheck::detect(Workspace& workspace)
{
    QStringList commands;
    for (const CatalogRow& row : agentCatalog())
        commands.append(row.command);
    commands << QStringLiteral("gh") << QStringLiteral("brew") << QStringLiteral("apt-get") << QStringLiteral("sudo");
    const QMap<QString, QString> found = resolve(commands);
    const QString home = QDir::homePath();

    DevEnvironment env;
    for (const CatalogRow& row : agentCatalog()) {
        DevEnvironment::Tool tool {row.id, row.name, std::nullopt, row.supported};
        if (found.contains(row.command)) {
            tool.path = found.value(row.command);
        } else if (row.command == QLatin1String("codex")) {
            if (workspace.isInstalled(QStringLiteral("com.openai.codex")))
                tool.path = QStringLiteral("Codex app");
        } else if (row.command == QLatin1String("claude")) {
            const QFileInfo local(home + QStringLiteral("/.local/bin/claude"));
            if (local.isFile() && local.isExecutable())
                tool.path = local.filePath();
        }
        env.agents.append(tool);
    }
    for (const QString& dir : ClaudeHooks::configDirs()) {
        const QString name = QFileInfo(dir).fileName();
        env.claudeProfiles.append(name == QLatin1String(".claude") ? QStringLiteral("default") : name.mid(8));
    }
    env.gh = DevEnvironment::Tool {QStringLiteral("gh"), QStringLiteral("GitHub CLI"),
        found.contains(QStringLiteral("gh")) ? std::optional(found.value(QStringLiteral("gh"))) : std::nullopt, true};
    const QString hostsText
        = QString::fromUtf8(RegularFile::read(GhHosts::standardFile(), 1024 * 1024).value_or(QByteArray()));
    env.ghLogins = GhHosts::logins(hostsText);
    env.hasHomebrew = found.contains(QStringLiteral("brew"));
    env.hasApt = found.contains(QStringLiteral("apt-get"));
    env.isRoot = ::geteuid() == 0;
    env.hasSudo = found.contains(QStringLiteral("sudo"));
    for (LaunchHosts::Host host : LaunchHosts::installedHosts(workspace))
        env.terminals.append(LaunchHosts::title(host));
    return env;
}

EnvironmentCheck::~EnvironmentCheck()
{
    m_detection.waitForFinished();
}

void EnvironmentCheck::refresh()
{
    if (m_isChecking)
        return;
    m_isChecking = true;
    Q_EMIT checkingChanged();
    Workspace* workspace = &m_workspace;
    m_detection = Dispatch::run(Dispatch::userInitiated(), [workspace] { return detect(*workspace); });
    Dispatch::then(m_detection, this, [this](const DevEnvironment& detected) {
        m_isChecking = false;
        if (detected != m_environment) {
            m_environment = detected;
            Q_EMIT environmentChanged();
        }
        Q_EMIT checkingChanged();
    });
}

void EnvironmentCheck::watch(bool on)
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    if (!on)
        return;
    refresh();
    m_timer = new QTimer(this);
    m_timer->setInterval(3000);
    connect(m_timer, &QTimer::timeout, this, &EnvironmentCheck::refresh);
    m_timer->start();
}
