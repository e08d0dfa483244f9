/*
 * Ties application ids, TERM_PROGRAM values and program names together through one constant table,
 * which the lookups scan from the top so that the first match wins. Matches by program name also
 * pass isGenuine(), which asks for proof from the path where an entry carries install marks.
 * installedExecutable() goes the other way, from an id to a program on PATH, and hands the
 * "com.apple.Terminal" id to defaultTerminal(). defaultTerminalName() follows that result back
 * through the table to a display name.
 */
#include "platform/AppIdentity.h"

#include <QFileInfo>

namespace AppIdentity {

const QList<App>& table()
{
    // Built on the first call and constant from then on, so the pointers that find() hands out
    // into it stay good as long as the list lives.
    static const QList<App> apps = [] {
        using Names = std::initializer_list<const char*>;
        const auto list = [](Names names) {
            QStringList out;
            for (const char* n : names)
                out.append(QString::fromUtf8(n));
            return out;
        };
        // The trailing parameters default to nothing, so an entry names only what sets it apart; a
        // later one can be reached only by filling those before it, hence the "" and {} in the
        // editors' entries.
        const auto app = [&](const char* id, const char* name, Names executables, const char* termProgram = "",
                             Names installMarks = {}, Names openArguments = {}) {
            return App {QString::fromUtf8(id), QString::fromUtf8(name), list(executables),
                QString::fromUtf8(termProgram), list(installMarks), list(openArguments)};
        };
        return QList<App> {
            // Terminals.
            // Debian's /usr/bin/orca is the GNOME screen reader: only Orca's own install counts.
            app("com.stablyai.orca", "Orca", {"orca", "Orca", "orca-app"}, "Orca",
                {"/Orca.app/", "/opt/Orca/", "/resources/bin/orca"}),
            app("com.apple.Terminal", "Terminal", {"x-terminal-emulator"}, "Apple_Terminal"),
            app("com.googlecode.iterm2", "iTerm", {}, "iTerm.app"),
            app("com.mitchellh.ghostty", "Ghostty", {"ghostty"}, "ghostty"),
            app("com.github.wez.wezterm", "WezTerm", {"wezterm-gui", "wezterm"}, "WezTerm"),
            app("net.kovidgoyal.kitty", "kitty", {"kitty"}),
            app("dev.warp.Warp-Stable", "Warp", {"warp-terminal", "warp"}, "WarpTerminal"),
            app("org.gnome.Terminal", "GNOME Terminal", {"gnome-terminal-server", "gnome-terminal"}),
            app("org.gnome.Console", "Console", {"kgx"}),
            app("org.kde.konsole", "Konsole", {"konsole"}),
            app("org.xfce.terminal", "Xfce Terminal", {"xfce4-terminal"}),
            app("org.lxde.terminal", "LXTerminal", {"lxterminal"}),
            app("org.mate.terminal", "MATE Terminal", {"mate-terminal"}),
            app("com.gexperts.Tilix", "Tilix", {"tilix"}),
            app("net.tenshu.Terminator", "Terminator", {"terminator"}),
            app("org.alacritty", "Alacritty", {"alacritty"}),
            app("org.codeberg.dnkl.foot", "foot", {"foot", "footclient"}),
            app("org.x.xterm", "XTerm", {"xterm", "uxterm"}),
            app("org.rxvt.urxvt", "URxvt", {"urxvt", "rxvt", "urxvtd"}),
            // Editors: their terminals say TERM_PROGRAM=vscode (Cursor's and
            // Windsurf's too) or zed; "--reuse-window" brings up the folder's own window.
            app("com.microsoft.VSCode", "Visual Studio Code", {"code"}, "vscode", {}, {"--reuse-window"}),
            app("com.microsoft.VSCodeInsiders", "Visual Studio Code - Insiders", {"code-insiders"}, "", {},
                {"--reuse-window"}),
            app("com.vscodium", "VSCodium", {"codium", "vscodium"}, "", {}, {"--reuse-window"}),
            app("com.todesktop.230313mzl4w4u92", "Cursor", {"cursor"}, "", {}, {"--reuse-window"}),
            app("com.exafunction.windsurf", "Windsurf", {"windsurf"}, "", {}, {"--reuse-window"}),
            app("dev.zed.Zed", "Zed", {"zed", "zeditor", "zed-editor"}, "zed"),
            // Apps that open links of their own.
            app("com.openai.codex", "Codex", {}),
        };
    }();
    return apps;
}

// Gives a pointer into the shared table, which the caller must not delete, or null for an unknown
// id.
const App* find(const QString& appID)
{
    for (const App& app : table()) {
        if (app.appID == appID)
            return &app;
    }
    return nullptr;
}

std::optional<QString> appIDForTermProgram(const QString& termProgram)
{
    // Entries without a TERM_PROGRAM value hold an empty one, so an empty input would otherwise
    // match the first of them.
    if (termProgram.isEmpty())
        return std::nullopt;
    for (const App& app : table()) {
        if (app.termProgram == termProgram)
            return app.appID;
    }
    return std::nullopt;
}

bool isGenuine(const App& app, const QString& executable)
{
    // Without marks the file name alone decides.
    if (app.installMarks.isEmpty())
        return true;
    // A bare name says nothing about where the program is installed, so it cannot prove a marked
    // entry.
    if (!executable.contains(u'/'))
        return false;
    // Links are resolved as well: /usr/bin/orca leading to /opt/Orca/orca passes through its real
    // path though the given one holds no mark. For a file that does not exist this is empty, and
    // only the given path can match.
    const QString real = QFileInfo(executable).canonicalFilePath();
    for (const QString& mark : app.installMarks) {
        if (executable.contains(mark, Qt::CaseInsensitive) || real.contains(mark, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QString> appIDForExecutable(const QString& executable)
{
    const QString name = QFileInfo(executable).fileName();
    // A path ending in a slash has no file name.
    if (name.isEmpty())
        return std::nullopt;
    for (const App& app : table()) {
        // A name that matches but fails the proof does not end the search; later entries are still
        // tried.
        if (app.executables.contains(name) && isGenuine(app, executable))
            return app.appID;
    }
    return std::nullopt;
}

std::optional<QString> installedExecutable(const ProgramEnvironment& program, const QString& appID)
{
    const App* app = find(appID);
    if (!app)
        return std::nullopt;
    // This id stands for whichever terminal the user chose, so $TERMINAL is asked before the
    // entry's own program name.
    if (appID == QLatin1String("com.apple.Terminal"))
        return defaultTerminal(program);
    // The order of the names is the order of preference: wezterm-gui is taken before wezterm. A
    // program found but not genuine is passed over for the next name, and an entry without names,
    // such as Codex, is never reported as installed.
    for (const QString& exe : app->executables) {
        const QString path = program.findExecutable(exe);
        if (!path.isEmpty() && isGenuine(*app, path))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> defaultTerminal(const ProgramEnvironment& program)
{
    // Trimming makes a value of blanks alone count as unset.
    const QString chosen = program.variable(QStringLiteral("TERMINAL")).trimmed();
    if (!chosen.isEmpty()) {
        const QFileInfo info(chosen);
        // An absolute path is taken as it stands only if it is an executable file; anything else
        // is looked up on PATH before the fallback is tried.
        if (info.isAbsolute() && info.isFile() && info.isExecutable())
            return chosen;
        const QString onPath = program.findExecutable(chosen);
        if (!onPath.isEmpty())
            return onPath;
    }
    const QString fallback = program.findExecutable(QStringLiteral("x-terminal-emulator"));
    if (!fallback.isEmpty())
        return fallback;
    return std::nullopt;
}

std::optional<QString> defaultTerminalName(const ProgramEnvironment& program)
{
    const std::optional<QString> path = defaultTerminal(program);
    if (!path)
        return std::nullopt;
    // The alternatives' links are followed to the program itself, since the name
    // x-terminal-emulator would not tell which terminal it is.
    const QString real = QFileInfo(*path).canonicalFilePath();
    // An unresolvable path gives an empty canonical one; the name then comes from the path as
    // found.
    QString name = QFileInfo(real.isEmpty() ? *path : real).fileName();
    // The suffix is 8 characters long: gnome-terminal.wrapper becomes gnome-terminal, which the
    // table then shows as "GNOME Terminal".
    if (name.endsWith(QLatin1String(".wrapper")))
        name.chop(8);
    const std::optional<QString> id = appIDForExecutable(name);
    // The generic entry matches when the name is still x-terminal-emulator; the file name says
    // more than "Terminal" there. The pointer from find() needs no check, as the id has just come
    // from the same table.
    if (id && *id != QLatin1String("com.apple.Terminal"))
        return find(*id)->name;
    return name;
}

} // namespace AppIdentity
