/*
 * Finds out which agents, tools, profiles and terminals are installed, by reading the login
 * shell's PATH and looking commands up along it. refresh() and the watch timer both go through
 * check(), which runs detect() in the background and stores the result in the continuation. The
 * shared ToolLookup carries the login PATH from one check to the next, so a timer's check needs no
 * shell. One detection runs at a time, and requests made meanwhile merge into a single follow-up.
 */
#include "terminals/EnvironmentCheck.h"

#include "platform/ChildProcess.h"
#include "platform/Dispatch.h"
#include "platform/RegularFile.h"
#include "platform/Workspace.h"
#include "sessions/ClaudeProfiles.h"
#include "terminals/GhHosts.h"
#include "terminals/LaunchHosts.h"
#include "terminals/ToolLookup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace {

// Marks the line with the login shell's PATH among what its profile prints.
constexpr char kPathMark[] = "QUORBEL_LOGIN_PATH=";
// A profile that prints more than this is not waited for.
constexpr qint64 kMaxShellOutput = 1024 * 1024;

} // namespace

const QList<EnvironmentCheck::CatalogRow>& EnvironmentCheck::agentCatalog()
{
    // The ids are matched as text elsewhere: DevEnvironment looks for "claude", and
    // AgentLauncher::agents() for "codex" and its further agents' raw values. Renaming one here
    // would drop that agent from the offer.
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

QStringList EnvironmentCheck::posixInLoginShell(const QString& shell, const QString& text)
{
    // Inside single quotes only a quote and a backslash differ between shells
    // (fish reads \' and \\ there); text with either travels encoded.
    QString inner;
    // Base64 contains neither quote nor backslash, so encoded text passes the outer quotes
    // unchanged and the inner sh decodes and evaluates it. pathScript() holds both characters and
    // so goes this way.
    if (!text.contains(u'\'') && !text.contains(u'\\'))
        inner = text;
    else
        inner = QStringLiteral("eval \"$(printf %s ") + QString::fromLatin1(text.toUtf8().toBase64())
            + QStringLiteral(" | base64 -d)\"");
    // The -l makes the shell read its profile first; exec then puts /bin/sh in its place with the
    // environment the profile set up.
    return {shell, QStringLiteral("-lc"), QStringLiteral("exec /bin/sh -c '") + inner + QLatin1Char('\'')};
}

QString EnvironmentCheck::pathScript()
{
    // The leading newline starts a fresh line even when the profile's output ended in the middle
    // of one, and the closing newline lets parsePath() tell a whole line from a cut one. PATH is
    // an argument, not part of the format, so a percent sign in it prints as it is.
    return QStringLiteral("printf '\\n%s%s\\n' ") + QLatin1String(kPathMark) + QStringLiteral(" \"$PATH\"");
}

std::optional<QString> EnvironmentCheck::parsePath(const QByteArray& output)
{
    // The last marked line: a profile could print the mark itself, never after our line.
    const QByteArray mark = QByteArray("\n") + kPathMark;
    const qsizetype at = output.lastIndexOf(mark);
    if (at < 0)
        return std::nullopt;
    // For "hi", a newline, "QUORBEL_LOGIN_PATH=/bin" and a newline, the mark is found at 2 and is
    // 20 long, so the PATH runs from 22 to 26: "/bin".
    const qsizetype from = at + mark.size();
    const qsizetype end = output.indexOf('\n', from);
    if (end < 0)
        return std::nullopt; // cut short
    return QString::fromUtf8(output.mid(from, end - from));
}

std::optional<QString> EnvironmentCheck::loginPath(const QString& shell)
{
    const QStringList argv = posixInLoginShell(shell, pathScript());
    ChildProcess::Spec spec;
    spec.program = argv.first();
    spec.arguments = argv.mid(1);
    spec.timeoutMs = 8000;
    spec.maxOutput = kMaxShellOutput;
    spec.endDescendants = true;
    const ChildProcess::Result r = ChildProcess::run(spec);
    // A shell ended by a signal may have printed the marked line already, so its output is still
    // read; other ends give none. The exit code is not consulted, as parsePath() decides.
    if (r.end != ChildProcess::Result::End::exited && r.end != ChildProcess::Result::End::signalled)
        return std::nullopt;
    return parsePath(r.output);
}

QMap<QString, QString> EnvironmentCheck::lookUp(
    const QStringList& commands, const std::optional<QString>& loginPath, const ProgramEnvironment& process)
{
    QMap<QString, QString> found;
    // A command that is not found gets no entry, which is why detect() tests with contains().
    for (const QString& command : commands)
        if (const auto path = ToolLookup::lookUp(command, loginPath, process))
            found.insert(command, *path);
    return found;
}

QMap<QString, QString> EnvironmentCheck::resolve(const ProgramEnvironment& process, const QStringList& commands)
{
    return lookUp(commands, loginPath(process.shell), process);
}

DevEnvironment EnvironmentCheck::detect(Workspace& workspace, const ProgramEnvironment& process)
{
    const ToolLookup lookup(process);
    return detect(workspace, lookup, lookup.loginPath());
}

DevEnvironment EnvironmentCheck::detect(
    Workspace& workspace, const ToolLookup& lookup, const std::optional<QString>& loginPath)
{
    const ProgramEnvironment& process = lookup.program();
    QStringList commands;
    for (const CatalogRow& row : agentCatalog())
        commands.append(row.command);
    commands << QStringLiteral("gh") << QStringLiteral("brew") << QStringLiteral("apt-get") << QStringLiteral("sudo");
    const QMap<QString, QString> found = lookUp(commands, loginPath, process);
    const QString& home = process.home;

    DevEnvironment env;
    for (const CatalogRow& row : agentCatalog()) {
        DevEnvironment::Tool tool {row.id, row.name, std::nullopt, row.supported};
        // What the lookup found comes first; only Codex and Claude have a second place to be
        // found.
        if (found.contains(row.command)) {
            tool.path = found.value(row.command);
        } else if (row.command == QLatin1String("codex")) {
            if (workspace.isInstalled(QStringLiteral("com.openai.codex")))
                tool.path = QStringLiteral("Codex app");
        } else if (row.command == QLatin1String("claude")) {
            // A file here counts even when the lookup missed it. isFile() is needed because a
            // folder can carry the executable permission too.
            const QFileInfo local(home + QStringLiteral("/.local/bin/claude"));
            if (local.isFile() && local.isExecutable())
                tool.path = local.filePath();
        }
        env.agents.append(tool);
    }
    for (const QString& dir : ClaudeHooks::configDirs(home)) {
        const QString name = QFileInfo(dir).fileName();
        // The 8 characters cut off are ".claude-", so ".claude-work" becomes "work".
        env.claudeProfiles.append(name == QLatin1String(".claude") ? QStringLiteral("default") : name.mid(8));
    }
    // gh is set even when it was not found, then without a path; the code below relies on that
    // when it reads env.gh->path.
    env.gh = DevEnvironment::Tool {QStringLiteral("gh"), QStringLiteral("GitHub CLI"),
        found.contains(QStringLiteral("gh")) ? std::optional(found.value(QStringLiteral("gh"))) : std::nullopt, true};
    // A hosts file that gives no content is treated as empty text, not as a failed detection.
    const QString hostsText
        = QString::fromUtf8(RegularFile::read(GhHosts::standardFile(process), 1024 * 1024).value_or(QByteArray()));
    // Must be filled before ghKnowsUser, which reads it.
    env.ghLogins = GhHosts::logins(hostsText);
    // What it knows matters for tokens only: a gh signed in to nothing is not run.
    env.ghKnowsUser = env.gh->path && !env.ghLogins.isEmpty() && lookup.gh(*env.gh->path).knowsUser;
    env.hasHomebrew = found.contains(QStringLiteral("brew"));
    env.hasApt = found.contains(QStringLiteral("apt-get"));
    env.isRoot = process.isRoot;
    env.hasSudo = found.contains(QStringLiteral("sudo"));
    for (LaunchHosts::Host host : LaunchHosts::installedHosts(workspace, process))
        env.terminals.append(LaunchHosts::title(host));
    return env;
}

// The lookup is built from m_process because `process` has been moved from by then, so m_process
// has to stay declared before m_lookup.
EnvironmentCheck::EnvironmentCheck(Workspace& workspace, ProgramEnvironment process)
    : m_workspace(workspace)
    , m_process(std::move(process))
    , m_lookup(std::make_shared<ToolLookup>(m_process))
{
}

EnvironmentCheck::~EnvironmentCheck()
{
    // The background work holds a plain pointer to the workspace, so it must not outlive this
    // object's owner; the lookup it shares needs no such wait. With no detection ever started this
    // returns at once.
    m_detection.waitForFinished();
}

void EnvironmentCheck::refresh()
{
    check(true);
}

void EnvironmentCheck::check(bool readLoginPath)
{
    if (m_isChecking) {
        // Requests merge so that a wish to read the login PATH is not lost: false then true gives
        // true, and true then false stays true.
        m_checkAgain = m_checkAgain.value_or(false) || readLoginPath;
        return;
    }
    // Set before the signal, so a slot that asks for a refresh is queued instead of starting a
    // second detection.
    m_isChecking = true;
    Q_EMIT checkingChanged();
    Workspace* workspace = &m_workspace;
    // The work captures no `this` and returns a Found, so the members are changed only in the
    // continuation below.
    m_detection = Dispatch::run(Dispatch::userInitiated(), [workspace, lookup = m_lookup, readLoginPath] {
        Found found;
        found.readLoginPath = readLoginPath;
        // Without a read, the PATH that the last one gave: no shell.
        found.loginPath = readLoginPath ? lookup->readLoginPath() : lookup->loginPath();
        found.environment = detect(*workspace, *lookup, found.loginPath);
        return found;
    });
    Dispatch::then(m_detection, this, [this](const Found& found) {
        // Cleared before the signals, so their slots already see the check as finished.
        m_isChecking = false;
        if (found.environment != m_environment) {
            m_environment = found.environment;
            Q_EMIT environmentChanged();
        }
        Q_EMIT checkingChanged();
        // The request is taken out before check() runs; left in place, it would start another
        // check after every one.
        if (const auto again = std::exchange(m_checkAgain, std::nullopt))
            check(*again);
    });
}

void EnvironmentCheck::watch(bool on)
{
    // The old timer goes first in either case, so calling watch(true) twice leaves one timer with
    // a fresh interval.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    if (!on)
        return;
    // Once per opening: a check already running for it reads the login PATH.
    if (!m_isChecking)
        refresh();
    m_timer = new QTimer(this);
    m_timer->setInterval(3000);
    // A tick that comes while a detection is still running adds at most the one follow-up, so slow
    // checks do not pile up.
    connect(m_timer, &QTimer::timeout, this, [this] { check(false); });
    m_timer->start();
}
