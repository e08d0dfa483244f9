/*
 * Holds the fixed table of terminals and editors and picks out the rows whose application is
 * installed. The table is built once, on first use, and handed out by reference; the installed
 * list is made of copies, so a name changed there leaves the table as it was.
 */
#include "terminals/TerminalApp.h"

#include "platform/AppIdentity.h"
#include "platform/Workspace.h"

const QList<TerminalApp>& TerminalApp::catalog()
{
    // Values stand in the order of the struct's fields: id, name, abilities, needsAutomation. A
    // static local is initialised once even when several threads arrive together, and the
    // reference stays valid until the program ends.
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

QList<TerminalApp> TerminalApp::installed(Workspace& workspace, const ProgramEnvironment& program)
{
    QList<TerminalApp> out;
    // Copied by value because the name may be extended below, while the catalogue is const.
    for (TerminalApp app : catalog()) {
        if (!workspace.isInstalled(app.id))
            continue;
        // "Terminal" is whatever the desktop starts: say which one that is.
        if (app.id == QLatin1String("com.apple.Terminal"))
            if (const auto found = AppIdentity::defaultTerminalName(program))
                app.name += QStringLiteral(" (") + *found + QLatin1Char(')');
        // With a default terminal called Foo the first row goes out as "Terminal (Foo)"; when none
        // is found it stays "Terminal".
        out.append(app);
    }
    return out;
}
