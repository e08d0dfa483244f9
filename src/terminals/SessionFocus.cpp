#include "terminals/SessionFocus.h"

#include "platform/AppIdentity.h"
#include "platform/AppleEvents.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "terminals/AppleScriptQueue.h"

#include <QThreadPool>

namespace {

// The line that matches a terminal device inside the select and type scripts.
QString ttyTest(const char* object, const QString& tty)
{
    return QStringLiteral("if tty of %1 is \"%2\" then\n").arg(QLatin1String(object), tty);
}

QString itermSessionLoop(const QString& tty, const QString& body)
{
    return QStringLiteral("tell application id \"com.googlecode.iterm2\"\n"
                          "    repeat with w in windows\n"
                          "        repeat with t in tabs of w\n"
                          "            repeat with s in sessions of t\n"
                          "                ")
        + ttyTest("s", tty) + body
        + QStringLiteral("                end if\n"
                         "            end repeat\n"
                         "        end repeat\n"
                         "    end repeat\n"
                         "end tell");
}

} // namespace

SessionFocus::SessionFocus(Workspace& workspace, Notifier& notifier, QObject* parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_notifier(notifier)
    , m_pool(std::make_unique<QThreadPool>())
{
}

SessionFocus::~SessionFocus()
{
    // Work in flight uses the workspace: it ends first.
    m_pool->waitForDone();
}

std::optional<SessionFocus::ProcessArgs> SessionFocus::processArgs(qint32 pid)
{
    return ProcessTable::args(pid);
}

SessionFocus::Environment SessionFocus::environment(qint32 pid)
{
    return ProcessTable::environment(pid);
}

std::optional<QString> SessionFocus::ttyPath(qint32 pid)
{
    return ProcessTable::ttyPath(pid);
}

std::optional<qint32> SessionFocus::parentPID(qint32 pid)
{
    return ProcessTable::parent(pid);
}

std::optional<SessionFocus::RunningApp> SessionFocus::hostingApp(Workspace& workspace, qint32 pid)
{
    // A known program (the table names the hosts that need special handling),
    // or else the first process that owns a window: any terminal at all.
    const QSet<qint32> owners = workspace.windowOwners();
    qint32 current = pid;
    for (int examined = 0; examined < 16; ++examined) {
        if (auto app = workspace.runningApplication(current))
            return app;
        if (owners.contains(current))
            return RunningApp {current, QString()};
        const auto parent = ProcessTable::parent(current);
        if (!parent || *parent < 2)
            return std::nullopt;
        current = *parent;
    }
    return std::nullopt;
}

std::optional<QString> SessionFocus::raiseNote(const AgentSession& session) const
{
    if (m_workspace.seesEveryWindow() || session.tool != AgentSession::Tool::claude || !session.pid)
        return std::nullopt;
    const Environment env = environment(*session.pid);
    const QString cannot = QStringLiteral("Under Wayland its terminal's window cannot be brought forward");
    // A tmux pane is shown by a client in some terminal: raised only when that is an X11 window.
    if (env.contains(QStringLiteral("TMUX_PANE")))
        return QStringLiteral("Its tmux pane is selected; under Wayland its terminal's window comes forward only "
                              "when it is an X11 window");
    const QSet<qint32> owners = m_workspace.windowOwners();
    qint32 current = *session.pid;
    for (int examined = 0; examined < 16; ++examined) {
        if (owners.contains(current))
            return std::nullopt; // an X11 window: it comes forward
        const auto parent = ProcessTable::parent(current);
        if (!parent || *parent < 2)
            break;
        current = *parent;
    }
    if (env.contains(QStringLiteral("KITTY_WINDOW_ID")))
        return cannot + QStringLiteral("; its kitty window is selected");
    if (env.contains(QStringLiteral("WEZTERM_PANE")))
        return cannot + QStringLiteral("; its WezTerm pane is selected");
    return cannot;
}

std::optional<QString> SessionFocus::appIDForTermProgram(const QString& termProgram)
{
    return AppIdentity::appIDForTermProgram(termProgram);
}

std::optional<SessionFocus::RunningApp> SessionFocus::app(const std::optional<QString>& termProgram) const
{
    if (!termProgram)
        return std::nullopt;
    const auto id = appIDForTermProgram(*termProgram);
    if (!id)
        return std::nullopt;
    const auto running = m_workspace.runningApplications(*id);
    if (running.isEmpty())
        return std::nullopt;
    return running.first();
}

std::optional<QString> SessionFocus::terminalAppID(const Environment& env)
{
    if (env.contains(QStringLiteral("ORCA_TERMINAL_HANDLE")) || env.contains(QStringLiteral("ORCA_AGENT_PANE")))
        return QStringLiteral("com.stablyai.orca");
    const auto term = env.constFind(QStringLiteral("TERM_PROGRAM"));
    if (term != env.cend()) {
        if (auto id = appIDForTermProgram(*term))
            return id;
    }
    const auto bundle = env.constFind(QStringLiteral("__CFBundleIdentifier"));
    if (bundle != env.cend())
        return *bundle;
    return std::nullopt;
}

std::optional<QString> SessionFocus::terminalAppID(qint32 pid)
{
    return terminalAppID(environment(pid));
}

SessionFocus::ScriptResult SessionFocus::runAppleScript(const QString& source)
{
    AppleEvents::Result r;
    AppleScriptQueue::shared().sync([&] { r = AppleEvents::run(source); });
    return {r.value, r.error};
}

QString SessionFocus::terminalSelectScript(const QString& tty)
{
    return QStringLiteral("tell application \"Terminal\"\n"
                          "    repeat with w in windows\n"
                          "        repeat with t in tabs of w\n"
                          "            ")
        + ttyTest("t", tty)
        + QStringLiteral("                set selected of t to true\n"
                         "                set index of w to 1\n"
                         "                activate\n"
                         "                return \"ok\"\n"
                         "            end if\n"
                         "        end repeat\n"
                         "    end repeat\n"
                         "end tell");
}

QString SessionFocus::itermSelectScript(const QString& tty)
{
    return itermSessionLoop(tty,
        QStringLiteral("                    select w\n"
                       "                    select t\n"
                       "                    select s\n"
                       "                    activate\n"
                       "                    return \"ok\"\n"));
}

QString SessionFocus::itermTypeScript(const QString& text, const QString& tty)
{
    QStringList items;
    for (char32_t scalar : text.toUcs4())
        items.append(QStringLiteral("(character id %1)").arg(quint32(scalar)));
    return itermSessionLoop(tty,
        QStringLiteral("                    tell s to write text (\"\" & ") + items.join(QStringLiteral(" & "))
            + QStringLiteral(") newline false\n"
                             "                    return \"ok\"\n"));
}

bool SessionFocus::selectTab(const QString& appName, const QString& appID, const QString& script)
{
    const ScriptResult r = runAppleScript(script);
    if (r.value == QLatin1String("ok"))
        return true;
    if (!r.error) {
        qCInfo(lcFocus, "focus: no %s tab has that tty", qUtf8Printable(appName));
        return false;
    }
    qCCritical(lcFocus, "focus: couldn't select the tab in %s: AppleScript error %ld", qUtf8Printable(appName),
        long(*r.error));
    if (*r.error == AppleEvents::notPermitted)
        askToAllowAutomation(appName, appID);
    return false;
}

void SessionFocus::askToAllowAutomation(const QString& appName, const QString& appID)
{
    {
        QMutexLocker lock(&m_askedMutex);
        if (m_asked.contains(appID))
            return;
        m_asked.insert(appID);
    }
    const QString id = QStringLiteral("automation-") + appID;
    const QString title = QStringLiteral("Allow Quorbel to control ") + appName;
    const QString body = QStringLiteral("To open a session's own tab, turn on ") + appName
        + QStringLiteral(" under Quorbel in System Settings → Privacy & Security → Automation.");
    Notifier::Request request;
    request.identifier = id;
    request.title = title;
    request.body = body;
    m_notifier.deliver(request);
    // The settings page that grants it exists only where Apple Events do; there is
    // nothing to open here.
}

bool SessionFocus::typeInITerm(const QString& text, const QString& tty)
{
    if (text.isEmpty())
        return true;
    return runAppleScript(itermTypeScript(text, tty)).value == QLatin1String("ok");
}
