/*
 * Chooses how to put text into an agent's terminal and then delivers paths and a prompt through
 * that choice. typist() reads the process's environment and returns a pair of functions, paste and
 * type, bound to the host it found. deliver() knows only these two functions, so the order of
 * spaces, pastes and the final Return is the same for every host.
 */
#include "terminals/PaneTyping.h"

#include "terminals/OrcaCLI.h"
#include "terminals/OrcaTerminal.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalPanes.h"

#include <QThread>

namespace PaneTyping {

QString bracketed(const QString& text)
{
    // These escape sequences let a program that supports bracketed paste tell pasted text from
    // typed keys, so that a line break inside it need not act as Return.
    return QStringLiteral("\x1b[200~") + text + QStringLiteral("\x1b[201~");
}

std::optional<Typist> typist(const ProgramEnvironment& program, qint32 pid, OrcaTerminal::TerminalList* orcaList)
{
    return typist(program, pid, SessionFocus::environment(pid), orcaList);
}

std::optional<Typist> typist(
    const ProgramEnvironment& program, qint32 pid, const Environment& env, OrcaTerminal::TerminalList* orcaList)
{
    if (env.isEmpty())
        return std::nullopt;
    // Tested before the terminals because a process inside tmux can also carry the variables of
    // the terminal around it; the text has to go to the tmux pane.
    if (env.contains(QStringLiteral("TMUX_PANE")) && env.contains(QStringLiteral("TMUX"))) {
        const QString pane = env.value(QStringLiteral("TMUX_PANE"));
        const QString tmux = env.value(QStringLiteral("TMUX"));
        return Typist {QStringLiteral("tmux"),
            [pane, tmux](const QString& text) { return TerminalPanes::tmuxPaste(text, pane, tmux); },
            [pane, tmux](const QString& text) { return TerminalPanes::tmuxType(text, pane, tmux); }};
    }
    if (env.contains(QStringLiteral("ORCA_TERMINAL_HANDLE")) || env.contains(QStringLiteral("ORCA_AGENT_PANE"))) {
        // Orca's send takes plain text, so the paste markers are added here; WezTerm and kitty get
        // a flag instead. `orcaList` is captured as a bare pointer and must outlive the Typist,
        // whereas the other hosts' lambdas hold copies.
        return Typist {QStringLiteral("orca"),
            [pid, orcaList](const QString& text) { return OrcaTerminal::type(bracketed(text), pid, orcaList); },
            [pid, orcaList](const QString& text) {
                // The handle is looked up at each call, not when the typist is chosen.
                const auto handle = OrcaTerminal::handle(pid, orcaList);
                if (!handle)
                    return false;
                const auto result
                    = OrcaCLI::run({QStringLiteral("terminal"), QStringLiteral("send"), QStringLiteral("--terminal"),
                                       handle->handle, QStringLiteral("--text"), text, QStringLiteral("--json")},
                        handle->cli);
                return result && result->ok;
            }};
    }
    if (env.contains(QStringLiteral("WEZTERM_PANE"))) {
        return Typist {QStringLiteral("wezterm"),
            [program, env](const QString& text) { return TerminalPanes::wezTermSend(program, text, env, true); },
            [program, env](const QString& text) { return TerminalPanes::wezTermSend(program, text, env, false); }};
    }
    // The window id alone does not select kitty: KITTY_LISTEN_ON must be set as well.
    if (env.contains(QStringLiteral("KITTY_WINDOW_ID")) && env.contains(QStringLiteral("KITTY_LISTEN_ON"))) {
        return Typist {QStringLiteral("kitty"),
            [program, env](const QString& text) { return TerminalPanes::kittySend(program, text, env, true); },
            [program, env](const QString& text) { return TerminalPanes::kittySend(program, text, env, false); }};
    }
    // iTerm takes typing from others through Apple Events alone: none here.
    return std::nullopt;
}

bool deliver(const ProgramEnvironment& program, const QStringList& paths, const QString& prompt, qint32 pid,
    OrcaTerminal::TerminalList* orcaList)
{
    const auto chosen = typist(program, pid, orcaList);
    return chosen && deliver(paths, prompt, *chosen);
}

// For the paths /a.png and /b.png and the prompt "look" the calls are: paste /a.png, type a space,
// paste /b.png, type a space, paste "look", wait, type Return. The first call that fails ends the
// delivery with false; what was sent before it is not taken back, and Return is not sent.
bool deliver(const QStringList& paths, const QString& prompt, const Typist& typist)
{
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (i > 0 && !typist.type(QStringLiteral(" ")))
            return false;
        if (!typist.paste(paths[i]))
            return false;
    }
    if (prompt.isEmpty())
        return true;
    if (!typist.type(QStringLiteral(" ")) || !typist.paste(prompt))
        return false;
    // The agent's input line takes the paste before the Return that submits it.
    QThread::msleep(500);
    return typist.type(QStringLiteral("\r"));
}

} // namespace PaneTyping
