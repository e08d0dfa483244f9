/*
 * Finds the Orca pane that hosts an agent process and drives it by running the orca tool. handle()
 * turns a pid into a terminal handle and the path of the tool, and act() and screen() both begin
 * with it; focus, close, send and type differ only in the arguments they give act(). Whether a
 * pane is in front is worked out from the worktree list and the terminal list together. Terminal
 * lists go through the caller's TerminalList, or straight to the tool when that pointer is null.
 * Where no tool, handle or answer is to be had, the result is none or false.
 */
#include "terminals/OrcaTerminal.h"

#include "platform/Clock.h"
#include "terminals/OrcaCLI.h"
#include "terminals/SessionFocus.h"

#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <functional>

namespace OrcaTerminal {
namespace {

// One entry that is not an object rejects the whole value. An empty array passes, since all_of
// over nothing is true.
bool isListOfObjects(const QJsonValue& v)
{
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    return std::all_of(a.begin(), a.end(), [](const QJsonValue& e) { return e.isObject(); });
}

// A failed run and an answer without a proper list both come back as an empty array, so callers
// see "no terminals" and not an error.
QJsonArray listTerminals(const QString& cli)
{
    QJsonArray list;
    const auto r = OrcaCLI::run({QStringLiteral("terminal"), QStringLiteral("list"), QStringLiteral("--json")}, cli);
    if (r) {
        const QJsonValue v = r->result.value(QLatin1String("terminals"));
        if (isListOfObjects(v))
            list = v.toArray();
    }
    return list;
}

QJsonArray terminals(const QString& cli, TerminalList* list)
{
    return list ? list->terminals(cli) : listTerminals(cli);
}

std::optional<QString> envValue(const SessionFocus::Environment& env, const char* name)
{
    const auto it = env.constFind(QLatin1String(name));
    if (it == env.cend())
        return std::nullopt;
    return *it;
}

// `args` is called only once the handle is known. A run that gives an answer is not enough for
// true: the answer must also be marked ok.
bool act(qint32 pid, TerminalList* list, const std::function<QStringList(const QString& handle)>& args)
{
    const auto h = handle(pid, list);
    if (!h)
        return false;
    const auto r = OrcaCLI::run(args(h->handle), h->cli);
    return r && r->ok;
}

} // namespace

QJsonArray TerminalList::terminals(const QString& cli)
{
    {
        // The lock covers the look at the kept list and the store below, not the run of the tool
        // between them, so a slow tool does not hold up a thread that finds a fresh list. Two
        // threads that both find the list stale each run the tool, and the later store stands.
        QMutexLocker lock(&m_lock);
        // A list kept at 10:00:00.000 still serves at 10:00:04.999; at 10:00:05.000 the tool is
        // run again.
        if (m_kept && m_kept->first.msecsTo(m_clock.now()) < 5000)
            return m_kept->second;
    }
    const QJsonArray list = listTerminals(cli);
    QMutexLocker lock(&m_lock);
    // The time is read after the run, so the age counts from when the answer arrived, not from
    // when it was asked for.
    m_kept = std::pair {m_clock.now(), list};
    return list;
}

std::optional<std::pair<QString, QString>> splitPane(const QString& pane)
{
    // Colons at the front are passed over before the separator is sought, and only the first one
    // after them separates: "::t1:l1" gives "t1" and "l1", "t1:l1:x" gives "t1" and "l1:x", "t1:"
    // gives none.
    qsizetype start = 0;
    while (start < pane.size() && pane.at(start) == u':')
        ++start;
    const qsizetype colon = pane.indexOf(u':', start);
    if (colon < 0)
        return std::nullopt;
    const QString tab = pane.mid(start, colon - start);
    const QString leaf = pane.mid(colon + 1);
    if (tab.isEmpty() || leaf.isEmpty())
        return std::nullopt;
    return std::pair {tab, leaf};
}

namespace {

// The first terminal entry of the pane, or none.
std::optional<QJsonObject> findPane(const QString& pane, const QJsonArray& terminals)
{
    const auto parts = splitPane(pane);
    if (!parts)
        return std::nullopt;
    for (const QJsonValue& v : terminals) {
        const QJsonObject t = v.toObject();
        const QJsonValue tab = t.value(QLatin1String("tabId"));
        const QJsonValue leaf = t.value(QLatin1String("leafId"));
        if (tab.isString() && leaf.isString() && tab.toString() == parts->first && leaf.toString() == parts->second)
            return t;
    }
    return std::nullopt;
}

// The tool to use for an agent: found as Orca's tool is, with the agent's
// $ORCA_CLI_BIN_DIR in place of the program's own.
std::optional<QString> cliPath(const std::optional<QString>& binDir, const TerminalList* list)
{
    ProgramEnvironment program = list ? list->program() : ProgramEnvironment {};
    // Removed even when the agent has no such variable; otherwise the directory from this
    // program's own environment would decide which tool the agent's pane is asked through.
    program.variables.remove(QStringLiteral("ORCA_CLI_BIN_DIR"));
    if (binDir)
        program.variables.insert(QStringLiteral("ORCA_CLI_BIN_DIR"), *binDir);
    return OrcaCLI::path(program);
}

} // namespace

// The result pairs the handle with the tool's path, so that the command that follows is run with
// the same tool the handle was looked up for.
std::optional<Handle> handle(qint32 pid, TerminalList* list)
{
    const auto env = SessionFocus::environment(pid);
    const auto cli = cliPath(envValue(env, "ORCA_CLI_BIN_DIR"), list);
    if (!cli)
        return std::nullopt;
    // The pane's entry in Orca's list goes first. If the pane's name does not split, is not
    // listed, or its entry has no string handle, control falls through to the handle from the
    // environment.
    if (const auto pane = envValue(env, "ORCA_AGENT_PANE")) {
        if (const auto entry = findPane(*pane, terminals(*cli, list))) {
            const QJsonValue h = entry->value(QLatin1String("handle"));
            if (h.isString())
                return Handle {h.toString(), *cli};
        }
    }
    if (const auto h = envValue(env, "ORCA_TERMINAL_HANDLE"))
        return Handle {*h, *cli};
    return std::nullopt;
}

bool focus(qint32 pid, TerminalList* list)
{
    return act(pid, list, [](const QString& h) {
        return QStringList {QStringLiteral("terminal"), QStringLiteral("switch"), QStringLiteral("--terminal"), h,
            QStringLiteral("--json")};
    });
}

bool close(qint32 pid, TerminalList* list)
{
    return act(pid, list, [](const QString& h) {
        return QStringList {QStringLiteral("terminal"), QStringLiteral("close"), QStringLiteral("--terminal"), h,
            QStringLiteral("--json")};
    });
}

bool send(const QString& text, qint32 pid, TerminalList* list)
{
    // The lambda holds `text` by reference, which lasts long enough because act() calls it before
    // returning.
    return act(pid, list, [&](const QString& h) {
        return QStringList {QStringLiteral("terminal"), QStringLiteral("send"), QStringLiteral("--terminal"), h,
            OrcaCLI::option(QStringLiteral("text"), text), QStringLiteral("--enter"), QStringLiteral("--json")};
    });
}

bool type(const QString& text, qint32 pid, TerminalList* list)
{
    return act(pid, list, [&](const QString& h) {
        return QStringList {QStringLiteral("terminal"), QStringLiteral("send"), QStringLiteral("--terminal"), h,
            OrcaCLI::option(QStringLiteral("text"), text), QStringLiteral("--json")};
    });
}

// None only when "terminal" is not an object; a missing "tail" gives a screen without lines.
std::optional<Screen> parseScreen(const QJsonObject& result, int maxLines)
{
    const QJsonValue terminal = result.value(QLatin1String("terminal"));
    if (!terminal.isObject())
        return std::nullopt;
    const QJsonObject t = terminal.toObject();
    Screen s;
    for (const QJsonValue& line : t.value(QLatin1String("tail")).toArray()) {
        if (line.isString())
            s.lines.append(line.toString());
    }
    const auto blank = [](const QString& line) {
        return std::all_of(line.begin(), line.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
    };
    // Blank lines at the end go before the cut, so that maxLines counts back from the last line
    // with text: the tail "a", "b", "", " " with maxLines 1 gives "b", not " ". Blank lines
    // further up stay.
    while (!s.lines.isEmpty() && blank(s.lines.last()))
        s.lines.removeLast();
    // A negative maxLines counts as 0: no lines are kept, but isLive is still worked out.
    const qsizetype keep = qMax(0, maxLines);
    if (s.lines.size() > keep)
        s.lines = s.lines.mid(s.lines.size() - keep);
    const QJsonValue status = t.value(QLatin1String("status"));
    const QJsonValue source = t.value(QLatin1String("source"));
    // Live unless the answer says otherwise: a status or source that is missing or not a string
    // counts as live.
    s.isLive = !(status.isString() && status.toString() == QLatin1String("exited"))
        && !(source.isString() && source.toString() == QLatin1String("screen-unavailable"));
    return s;
}

std::optional<Screen> screen(qint32 pid, int maxLines, TerminalList* list)
{
    const auto h = handle(pid, list);
    if (!h)
        return std::nullopt;
    const auto r = OrcaCLI::run({QStringLiteral("terminal"), QStringLiteral("read"), QStringLiteral("--terminal"),
                                    h->handle, QStringLiteral("--screen"), QStringLiteral("--json")},
        h->cli);
    if (!r)
        return std::nullopt;
    return parseScreen(r->result, maxLines);
}

std::optional<PaneFocus::State> focusState(
    const QString& pane, const QJsonArray& terminals, const QJsonArray& worktrees)
{
    const auto entry = findPane(pane, terminals);
    if (!entry)
        return std::nullopt;
    const QJsonValue own = entry->value(QLatin1String("worktreeId"));
    if (!own.isString())
        return std::nullopt;
    std::optional<QJsonObject> active;
    // The first entry marked active decides; one whose "isActive" is missing or not a boolean is
    // passed over.
    for (const QJsonValue& v : worktrees) {
        const QJsonValue isActive = v.toObject().value(QLatin1String("isActive"));
        if (isActive.isBool() && isActive.toBool()) {
            active = v.toObject();
            break;
        }
    }
    if (!active)
        return std::nullopt;
    const QJsonValue activeID = active->value(QLatin1String("worktreeId"));
    if (!activeID.isString())
        return std::nullopt;
    // A pane in a worktree other than the active one cannot be on show, whatever its tab.
    if (own.toString() != activeID.toString())
        return PaneFocus::State::elsewhere;
    QSet<QString> tabs;
    for (const QJsonValue& v : terminals) {
        const QJsonObject t = v.toObject();
        const QJsonValue wt = t.value(QLatin1String("worktreeId"));
        const QJsonValue tab = t.value(QLatin1String("tabId"));
        if (wt.isString() && wt.toString() == activeID.toString() && tab.isString())
            tabs.insert(tab.toString());
    }
    // The pane's own tab is in the set by now, as its worktree is the active one, so the set is
    // not empty. Panes t1:l1 and t1:l2 make one tab and give inFront; t1:l1 and t2:l3 make two and
    // give none.
    if (tabs.size() == 1)
        return PaneFocus::State::inFront;
    // The worktree's terminals lie in several tabs: Orca cannot say which is shown.
    return std::nullopt;
}

std::optional<PaneFocus::State> focusState(qint32 pid, TerminalList* list)
{
    const auto env = SessionFocus::environment(pid);
    const auto pane = envValue(env, "ORCA_AGENT_PANE");
    if (!pane)
        return std::nullopt;
    const auto cli = cliPath(envValue(env, "ORCA_CLI_BIN_DIR"), list);
    if (!cli)
        return std::nullopt;
    // The worktrees are asked for first: without a usable answer here the terminal list is not
    // needed and not fetched.
    const auto r = OrcaCLI::run({QStringLiteral("worktree"), QStringLiteral("ps"), QStringLiteral("--json")}, *cli);
    if (!r)
        return std::nullopt;
    const QJsonValue worktrees = r->result.value(QLatin1String("worktrees"));
    if (!isListOfObjects(worktrees))
        return std::nullopt;
    return focusState(*pane, terminals(*cli, list), worktrees.toArray());
}

} // namespace OrcaTerminal
