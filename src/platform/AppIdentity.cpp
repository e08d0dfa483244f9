#include "platform/AppIdentity.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace AppIdentity {

const QList<App>& table()
{
    static const QList<App> apps = [] {
        const auto s = [](const char* text) { return QString::fromUtf8(text); };
        const auto list = [](std::initializer_list<const char*> names) {
            QStringList out;
            for (const char* n : names)
                out.append(QString::fromUtf8(n));
            return out;
        };
        return QList<App> {
            // Terminals.
            {s("com.stablyai.orca"), s("Orca"), list({"orca", "Orca", "orca-app"}), s("Orca")},
            {s("com.apple.Terminal"), s("Terminal"), list({"x-terminal-emulator"}), s("Apple_Terminal")},
            {s("com.googlecode.iterm2"), s("iTerm"), {}, s("iTerm.app")},
            {s("com.mitchellh.ghostty"), s("Ghostty"), list({"ghostty"}), s("ghostty")},
            {s("com.github.wez.wezterm"), s("WezTerm"), list({"wezterm-gui", "wezterm"}), s("WezTerm")},
            {s("net.kovidgoyal.kitty"), s("kitty"), list({"kitty"}), {}},
            {s("dev.warp.Warp-Stable"), s("Warp"), list({"warp-terminal", "warp"}), s("WarpTerminal")},
            {s("org.gnome.Terminal"), s("GNOME Terminal"), list({"gnome-terminal-server", "gnome-terminal"}), {}},
            {s("org.gnome.Console"), s("Console"), list({"kgx"}), {}},
            {s("org.kde.konsole"), s("Konsole"), list({"konsole"}), {}},
            {s("org.xfce.terminal"), s("Xfce Terminal"), list({"xfce4-terminal"}), {}},
            {s("org.lxde.terminal"), s("LXTerminal"), list({"lxterminal"}), {}},
            {s("org.mate.terminal"), s("MATE Terminal"), list({"mate-terminal"}), {}},
            {s("com.gexperts.Tilix"), s("Tilix"), list({"tilix"}), {}},
            {s("net.tenshu.Terminator"), s("Terminator"), list({"terminator"}), {}},
            {s("org.alacritty"), s("Alacritty"), list({"alacritty"}), {}},
            {s("org.codeberg.dnkl.foot"), s("foot"), list({"foot", "footclient"}), {}},
            {s("org.x.xterm"), s("XTerm"), list({"xterm", "uxterm"}), {}},
            {s("org.rxvt.urxvt"), s("URxvt"), list({"urxvt", "rxvt", "urxvtd"}), {}},
            // Editors.
            {s("com.microsoft.VSCode"), s("Visual Studio Code"), list({"code"}), s("vscode")},
            {s("com.microsoft.VSCodeInsiders"), s("Visual Studio Code - Insiders"), list({"code-insiders"}), {}},
            {s("com.vscodium"), s("VSCodium"), list({"codium", "vscodium"}), {}},
            {s("com.todesktop.230313mzl4w4u92"), s("Cursor"), list({"cursor"}), {}},
            {s("com.exafunction.windsurf"), s("Windsurf"), list({"windsurf"}), {}},
            {s("dev.zed.Zed"), s("Zed"), list({"zed", "zeditor", "zed-editor"}), {}},
            // Apps that open links of their own.
            {s("com.openai.codex"), s("Codex"), {}, {}},
        };
    }();
    return apps;
}

const App* find(const QString& bundleID)
{
    for (const App& app : table()) {
        if (app.bundleID == bundleID)
            return &app;
    }
    return nullptr;
}

std::optional<QString> bundleIDForTermProgram(const QString& termProgram)
{
    if (termProgram.isEmpty())
        return std::nullopt;
    for (const App& app : table()) {
        if (app.termProgram == termProgram)
            return app.bundleID;
    }
    return std::nullopt;
}

std::optional<QString> bundleIDForExecutable(const QString& executable)
{
    const QString name = QFileInfo(executable).fileName();
    if (name.isEmpty())
        return std::nullopt;
    for (const App& app : table()) {
        if (app.executables.contains(name))
            return app.bundleID;
    }
    return std::nullopt;
}

std::optional<QString> installedExecutable(const QString& bundleID)
{
    const App* app = find(bundleID);
    if (!app)
        return std::nullopt;
    if (bundleID == QLatin1String("com.apple.Terminal"))
        return defaultTerminal();
    for (const QString& exe : app->executables) {
        const QString path = QStandardPaths::findExecutable(exe);
        if (!path.isEmpty())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> defaultTerminal()
{
    const QString chosen = qEnvironmentVariable("TERMINAL").trimmed();
    if (!chosen.isEmpty()) {
        const QFileInfo info(chosen);
        if (info.isAbsolute() && info.isFile() && info.isExecutable())
            return chosen;
        const QString onPath = QStandardPaths::findExecutable(chosen);
        if (!onPath.isEmpty())
            return onPath;
    }
    const QString fallback = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (!fallback.isEmpty())
        return fallback;
    return std::nullopt;
}

} // namespace AppIdentity
