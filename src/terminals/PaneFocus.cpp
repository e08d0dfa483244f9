/*
 * Decides whether a process's pane is the one the user sees, going from direct evidence to
 * indirect. The session overload finds the pid and hands over to the pid overload, which first
 * follows tmux outwards to its client. It then tries WezTerm, kitty, Orca and the terminal named
 * by TERM_PROGRAM, in that order; a step that has an answer returns it, and one that has none lets
 * control fall to the next. The front window's title is compared with session titles last, and
 * unknown is left when that settles nothing either.
 */
#include "terminals/PaneFocus.h"

#include "platform/Permissions.h"
#include "platform/Words.h"
#include "platform/Workspace.h"
#include "terminals/OrcaTerminal.h"
#include "terminals/SessionFocus.h"
#include "terminals/TerminalPanes.h"

namespace {

using State = PaneFocus::State;

std::optional<QString> envValue(const SessionFocus::Environment& env, const char* name)
{
    const auto it = env.constFind(QLatin1String(name));
    return it == env.cend() ? std::nullopt : std::optional(*it);
}

// Terminal's and iTerm's front tab is read through Apple Events alone, which this
// system lacks: what is known is whether the application is in front.
std::optional<State> frontApp(const QString& appID, const std::optional<QString>& front)
{
    // An empty `front` also compares unequal, so a front application that is not known counts as
    // elsewhere.
    if (front != appID)
        return State::elsewhere;
    return std::nullopt;
}

} // namespace

std::optional<QString> PaneFocus::frontWindowTitle() const
{
    if (!Permissions::accessibilityTrusted())
        return std::nullopt;
    return m_workspace.frontWindowTitle();
}

QString PaneFocus::words(const QString& title)
{
    return Words::alphanumericRuns(title.toLower()).join(u' ');
}

// The session title must appear as one run inside the window title: "Fix: login-bug" becomes "fix
// login bug" and is found in "Fix login bug - zsh". Titles under four characters once normalised,
// such as "Fix", never match, as they would turn up in too many windows.
bool PaneFocus::titlesMatch(const QString& sessionTitle, const QString& windowTitle)
{
    const QString a = words(sessionTitle);
    if (a.size() < 4)
        return false;
    return words(windowTitle).contains(a);
}

PaneFocus::State PaneFocus::state(
    const AgentSession& session, const std::optional<QString>& front, const QStringList& otherTitles) const
{
    std::optional<qint32> pid;
    // A codex session's process is looked up by its working directory; the others bring their own
    // pid.
    if (session.tool == AgentSession::Tool::codex)
        pid = TerminalPanes::codexCLI(session.cwd);
    else
        pid = session.pid;
    if (!pid)
        return State::unknown;
    QStringList others = otherTitles;
    // A title that another session shares with this one cannot tell the two apart, so it is no
    // sign of elsewhere.
    if (session.title)
        others.removeAll(*session.title);
    return state(*pid, front, session.title, others);
}

PaneFocus::State PaneFocus::state(qint32 pid, const std::optional<QString>& front, const std::optional<QString>& title,
    const QStringList& otherTitles) const
{
    qint32 process = pid;
    SessionFocus::Environment env = SessionFocus::environment(process);
    std::optional<QString> ownTitle = title;
    QStringList others = otherTitles;

    // tmux: the client the user sees decides; a client inside another tmux is
    // followed outwards. A window title says nothing about a pane inside tmux.
    for (int level = 0; level < 8; ++level) {
        // Both variables are needed to ask tmux for the client. The bound of eight levels ends the
        // walk even if clients should lead back to one another.
        const auto pane = envValue(env, "TMUX_PANE");
        const auto tmuxVariable = envValue(env, "TMUX");
        if (!pane || !tmuxVariable)
            break;
        const auto client = TerminalPanes::tmuxClient(*pane, *tmuxVariable);
        if (!client)
            return State::elsewhere;
        process = *client;
        // `process` and `env` move together: the checks below, the Orca query and the tty
        // included, then concern the client's terminal and not the pane inside tmux.
        env = SessionFocus::environment(process);
        ownTitle.reset();
        others.clear();
    }

    if (const auto wezPane = envValue(env, "WEZTERM_PANE")) {
        // With no focused pane to compare, the checks below still get their turn. With one, the
        // answer is final: another application in front means elsewhere, whichever pane has the
        // focus.
        if (const auto focused = TerminalPanes::wezTermFocusedPane(m_program, env)) {
            if (front == QLatin1String("com.github.wez.wezterm"))
                return *focused == *wezPane ? State::inFront : State::elsewhere;
            return State::elsewhere;
        }
    }
    if (const auto window = envValue(env, "KITTY_WINDOW_ID")) {
        if (const auto focused = TerminalPanes::kittyFocusedWindow(m_program, env)) {
            if (front == QLatin1String("net.kovidgoyal.kitty"))
                return *focused == *window ? State::inFront : State::elsewhere;
            return State::elsewhere;
        }
    }
    if (env.contains(QStringLiteral("ORCA_AGENT_PANE"))) {
        if (front != QLatin1String("com.stablyai.orca"))
            return State::elsewhere;
        // None here, as when the worktree's terminals lie in several tabs, leaves the decision to
        // the window title.
        if (const auto orca = OrcaTerminal::focusState(process, m_orcaList))
            return *orca;
    }
    const auto tty = SessionFocus::ttyPath(process);
    const auto termProgram = envValue(env, "TERM_PROGRAM");
    if (tty && termProgram) {
        std::optional<State> byTab;
        if (*termProgram == QLatin1String("Apple_Terminal"))
            byTab = frontApp(QStringLiteral("com.apple.Terminal"), front);
        else if (*termProgram == QLatin1String("iTerm.app"))
            byTab = frontApp(QStringLiteral("com.googlecode.iterm2"), front);
        if (byTab)
            return *byTab;
    }

    const auto windowTitle = frontWindowTitle();
    if (!windowTitle)
        return State::unknown;
    // The session's own title is tried before the others, so a window title that holds both counts
    // as inFront.
    if (ownTitle && titlesMatch(*ownTitle, *windowTitle))
        return State::inFront;
    for (const QString& other : others) {
        if (titlesMatch(other, *windowTitle))
            return State::elsewhere;
    }
    return State::unknown;
}
