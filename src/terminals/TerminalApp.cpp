#include "terminals/TerminalApp.h"

#include "platform/Dispatch.h"
#include "platform/Permissions.h"
#include "platform/Workspace.h"

#include <utility>

const QList<TerminalApp>& TerminalApp::catalog()
{
    static const QList<TerminalApp> rows {
        {QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal"),
            QStringLiteral("Starts agents and sign-ins · brings its window forward"), true},
        {QStringLiteral("com.googlecode.iterm2"), QStringLiteral("iTerm2"),
            QStringLiteral("Starts agents · brings its window forward"), true},
        {QStringLiteral("com.stablyai.orca"), QStringLiteral("Orca"),
            QStringLiteral("Starts agents · exact pane · peek and reply from the notch"), false},
        {QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("Ghostty"),
            QStringLiteral("Starts agents · brings its window forward"), false},
        {QStringLiteral("com.github.wez.wezterm"), QStringLiteral("WezTerm"),
            QStringLiteral("Opens the session's exact pane"), false},
        {QStringLiteral("net.kovidgoyal.kitty"), QStringLiteral("kitty"),
            QStringLiteral("Opens the exact window with remote control on (allow_remote_control)"), false},
        {QStringLiteral("dev.warp.Warp-Stable"), QStringLiteral("Warp"), QStringLiteral("Brings its window forward"),
            false},
        {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("VS Code"),
            QStringLiteral("Opens the project's window"), false},
        {QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("Cursor"),
            QStringLiteral("Opens the project's window"), false},
        {QStringLiteral("com.exafunction.windsurf"), QStringLiteral("Windsurf"),
            QStringLiteral("Opens the project's window"), false},
        {QStringLiteral("dev.zed.Zed"), QStringLiteral("Zed"), QStringLiteral("Opens the project's window"), false},
    };
    return rows;
}

QString TerminalApp::automationSettings()
{
    return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
}

QList<TerminalApp> TerminalApp::installed(Workspace& workspace)
{
    QList<TerminalApp> out;
    for (const TerminalApp& app : catalog()) {
        if (workspace.isInstalled(app.id))
            out.append(app);
    }
    return out;
}

TerminalApp::Permission TerminalApp::automation(const QString& appID, bool ask)
{
    if (!Permissions::hasAutomationGate())
        return Permission::notNeeded;
    switch (Permissions::automation(appID, ask)) {
    case Permissions::Automation::allowed:
        return Permission::allowed;
    case Permissions::Automation::denied:
        return Permission::denied;
    case Permissions::Automation::notAsked:
        return Permission::notAsked;
    case Permissions::Automation::unknown:
        return Permission::unknown;
    }
    return Permission::unknown;
}

void TerminalApp::requestAutomation(const TerminalApp& app, std::function<void(Permission)> done)
{
    // The permissions layer answers without a consent prompt here, so the
    // target need not be started first for one to appear.
    Dispatch::async(Dispatch::userInitiated(), [id = app.id, done = std::move(done)]() mutable {
        const Permission result = automation(id, true);
        Dispatch::mainAsync([result, done = std::move(done)] { done(result); });
    });
}
