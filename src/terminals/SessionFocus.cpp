#include "terminals/SessionFocus.h"

#include <QHash>

namespace SessionFocus {

std::optional<ProcessArgs> processArgs(qint32 pid)
{
    return ProcessTable::args(pid);
}

Environment environment(qint32 pid)
{
    return ProcessTable::environment(pid);
}

std::optional<QString> ttyPath(qint32 pid)
{
    return ProcessTable::ttyPath(pid);
}

std::optional<qint32> parentPID(qint32 pid)
{
    return ProcessTable::parent(pid);
}

std::optional<QString> bundleIDForTermProgram(const QString& termProgram)
{
    static const QHash<QString, QString> termPrograms {
        {QStringLiteral("Orca"), QStringLiteral("com.stablyai.orca")},
        {QStringLiteral("ghostty"), QStringLiteral("com.mitchellh.ghostty")},
        {QStringLiteral("vscode"), QStringLiteral("com.microsoft.VSCode")},
        {QStringLiteral("WezTerm"), QStringLiteral("com.github.wez.wezterm")},
        {QStringLiteral("WarpTerminal"), QStringLiteral("dev.warp.Warp-Stable")},
        {QStringLiteral("iTerm.app"), QStringLiteral("com.googlecode.iterm2")},
        {QStringLiteral("Apple_Terminal"), QStringLiteral("com.apple.Terminal")},
    };
    const auto it = termPrograms.constFind(termProgram);
    if (it == termPrograms.cend())
        return std::nullopt;
    return *it;
}

std::optional<QString> terminalBundleID(const Environment& env)
{
    if (env.contains(QStringLiteral("ORCA_TERMINAL_HANDLE")) || env.contains(QStringLiteral("ORCA_AGENT_PANE")))
        return QStringLiteral("com.stablyai.orca");
    const auto term = env.constFind(QStringLiteral("TERM_PROGRAM"));
    if (term != env.cend()) {
        if (auto id = bundleIDForTermProgram(*term))
            return id;
    }
    const auto bundle = env.constFind(QStringLiteral("__CFBundleIdentifier"));
    if (bundle != env.cend())
        return *bundle;
    return std::nullopt;
}

std::optional<QString> terminalBundleID(qint32 pid)
{
    return terminalBundleID(environment(pid));
}

} // namespace SessionFocus
