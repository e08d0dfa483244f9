/*
 * Drives tmux, WezTerm and kitty through their command line tools: selects an agent's pane, finds
 * the pane in focus and puts text into one. It also finds a Codex process by its folder and opens
 * a project in an editor. The agent's own environment says which server and pane are meant, and
 * the caller waits while a tool runs. Reading a tool's reply is kept apart from running it, so the
 * parsers work on plain text or JSON. A tool that is missing or fails gives none or false, which
 * lets the caller go on to its next way.
 */
#include "terminals/TerminalPanes.h"

#include "platform/ProgramEnvironment.h"

#include "platform/FileSystem.h"
#include "platform/ProcessTable.h"
#include "platform/WholeNumber.h"
#include "platform/Workspace.h"
#include "terminals/ProcessRunner.h"
#include "terminals/SessionFocus.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace TerminalPanes {
namespace {

// Runs a tool; its trimmed output when it exits with status 0.
std::optional<QString> output(const QString& path, const QStringList& args, const Environment& env = {})
{
    const ProcessRunner::Output out = ProcessRunner::run(path, args, toolTimeout, false, env);
    if (out.status != 0)
        return std::nullopt;
    // Empty text is still a success: commands such as select-window print nothing, so callers test
    // for a value, not for text.
    return out.text.trimmed();
}

// The tool of a terminal application: on the program's PATH.
std::optional<QString> bundledTool(const ProgramEnvironment& program, const QString& name)
{
    return ProcessRunner::findExecutable(program, name);
}

// Only the digits 0 to 9 pass: toLongLong alone would also take a sign or surrounding spaces. A
// number too large for 64 bits passes the digit test and is refused through `ok`.
std::optional<qint64> decimal(const QString& s)
{
    if (s.isEmpty() || !std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

// decimal() lets no minus sign through, so the upper bound is the only one to check: 2147483647
// passes, 2147483648 gives none.
std::optional<qint32> decimal32(const QString& s)
{
    const auto v = decimal(s);
    if (!v || *v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*v);
}

std::optional<QString> envValue(const Environment& env, const char* name)
{
    const auto it = env.constFind(QLatin1String(name));
    return it == env.cend() ? std::nullopt : std::optional(*it);
}

// The tmux that runs the server, with "-S" and its socket.
struct TmuxServer
{
    QString executable;
    QString socket;

    std::optional<QString> run(const QStringList& args) const
    {
        // The socket option stands before the command, where tmux reads its own options. Without
        // it the command could reach another server than the one that holds the pane.
        return output(executable, QStringList {QStringLiteral("-S"), socket} + args);
    }
};

std::optional<TmuxServer> tmuxServer(const QString& tmuxVariable)
{
    const auto parsed = parseTmuxVariable(tmuxVariable);
    if (!parsed)
        return std::nullopt;
    // The server's own file, and only from a server of this user: a program
    // named by someone else's process is never run.
    const auto executable = ProcessTable::ownExecutable(parsed->second);
    if (!executable)
        return std::nullopt;
    return TmuxServer {*executable, parsed->first};
}

// JSON numbers written in decimal: whole numbers without a fraction.
QString numberText(double v)
{
    // Whole numbers as integers; beyond 64 bits the cast would be undefined.
    if (const auto whole = wholeNumber(v); whole && v == double(*whole))
        return QString::number(*whole);
    // 17 significant digits are enough to read a double back unchanged.
    return QString::number(v, 'g', 17);
}

// Text that is not JSON gives a null document, which is no array either. One element that is not
// an object refuses the whole array, while an empty array passes: what that means is left to the
// caller.
std::optional<QJsonArray> arrayOfObjects(const QByteArray& json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isArray())
        return std::nullopt;
    const QJsonArray a = doc.array();
    if (!std::all_of(a.begin(), a.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return std::nullopt;
    return a;
}

// The first object marked as focused wins. A mark that is missing or not a boolean counts as not
// focused.
std::optional<QJsonObject> focusedIn(const QJsonValue& list)
{
    if (!list.isArray())
        return std::nullopt;
    const QJsonArray a = list.toArray();
    if (!std::all_of(a.begin(), a.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return std::nullopt;
    for (const QJsonValue& v : a) {
        const QJsonValue f = v.toObject().value(QLatin1String("is_focused"));
        if (f.isBool() && f.toBool())
            return v.toObject();
    }
    return std::nullopt;
}

// Of the agent's environment only the socket is handed on: it leads the tool to the WezTerm
// instance the agent runs under, where the pane's number has its meaning.
Environment wezTermEnvironment(const Environment& env)
{
    Environment out;
    if (const auto socket = envValue(env, "WEZTERM_UNIX_SOCKET"))
        out.insert(QStringLiteral("WEZTERM_UNIX_SOCKET"), *socket);
    return out;
}

// Both the executable and the first argument are looked at, since a script's executable is its
// interpreter. "node /opt/bin/codex.js" is recognised by its second argument; "node
// /opt/codex/server.js" is not, because the path must end in the script's name. An empty argument
// list gives an empty name, which matches nothing.
bool isCodexExecutable(const ProcessTable::Args& a)
{
    for (const QString& path : {a.executable, a.arguments.value(0)}) {
        const QString name = QFileInfo(path).fileName();
        if (name == QLatin1String("codex") || name.startsWith(QLatin1String("codex-")))
            return true;
        if (name == QLatin1String("node") && a.arguments.size() >= 2
            && (a.arguments[1].endsWith(QLatin1String("/codex"))
                || a.arguments[1].endsWith(QLatin1String("/codex.js"))))
            return true;
    }
    return false;
}

} // namespace

// openInEditor refuses ids outside this set, and SessionFocus::editorOf uses it to tell editors
// from other applications among a process's ancestors.
const QSet<QString>& editors()
{
    static const QSet<QString> ids {
        QStringLiteral("com.microsoft.VSCode"),
        QStringLiteral("com.microsoft.VSCodeInsiders"),
        QStringLiteral("com.vscodium"),
        QStringLiteral("com.todesktop.230313mzl4w4u92"),
        QStringLiteral("com.exafunction.windsurf"),
        QStringLiteral("dev.zed.Zed"),
    };
    return ids;
}

// TMUX holds the socket, the server's process id and a session number, divided by commas:
// "/tmp/tmux-1000/default,4242,0" gives the path and 4242. The third field is not needed and may
// be absent.
std::optional<std::pair<QString, qint32>> parseTmuxVariable(const QString& value)
{
    const QStringList fields = value.split(u',', Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return std::nullopt;
    const auto pid = decimal32(fields[1]);
    if (!pid)
        return std::nullopt;
    return std::pair {fields[0], *pid};
}

// Reads lines of activity, process id, tty and session name; a line that does not fit is passed
// over. With "100 11 /dev/pts/1 a" and "200 12 /dev/pts/2 b", session "a" gives client 11 although
// 12 is more recent, and session "c", which nobody shows, gives 12.
std::optional<TmuxClient> bestClient(const QString& listing, const QString& session)
{
    QList<TmuxClient> clients;
    for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        QStringList fields;
        qsizetype start = 0;
        // Only the first three spaces divide the line: the session's name comes last and may hold
        // spaces itself, so the whole rest belongs to it.
        for (int i = 0; i < 3; ++i) {
            const qsizetype space = line.indexOf(u' ', start);
            if (space < 0)
                break;
            fields.append(line.mid(start, space - start));
            start = space + 1;
        }
        if (fields.size() < 3)
            continue;
        fields.append(line.mid(start));
        const auto activity = decimal(fields[0]);
        const auto pid = decimal32(fields[1]);
        if (!activity || !pid)
            continue;
        clients.append({*activity, *pid, fields[2], fields[3]});
    }
    const auto newest = [](const QList<TmuxClient>& list) -> std::optional<TmuxClient> {
        std::optional<TmuxClient> best;
        for (const TmuxClient& c : list) {
            // Strictly greater, so of two clients with equal activity the one listed first stays.
            if (!best || c.activity > best->activity)
                best = c;
        }
        return best;
    };
    QList<TmuxClient> onSession;
    std::copy_if(clients.begin(), clients.end(), std::back_inserter(onSession),
        [&](const TmuxClient& c) { return c.session == session; });
    if (auto c = newest(onSession))
        return c;
    // No client is on the session: the most recent of all is taken, and tmux() switches it over.
    return newest(clients);
}

// Chooses one client first and compares its pane only then, so a pane shown by some other client
// gives none. With "attached 300 11 %1" and "attached,focused 100 12 %2" client 12 is chosen: pane
// %2 gives 12, pane %1 gives none.
std::optional<qint32> showingClient(const QString& listing, const QString& pane)
{
    struct Entry
    {
        bool focused;
        qint64 activity;
        qint32 pid;
        QString pane;
    };
    QList<Entry> entries;
    for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
        // None of the four values holds a space, so another count means a line of another form. A
        // client with empty flags leaves three fields and is passed over.
        if (f.size() != 4)
            continue;
        const auto activity = decimal(f[1]);
        const auto pid = decimal32(f[2]);
        if (!activity || !pid)
            continue;
        entries.append(
            {f[0].split(u',', Qt::SkipEmptyParts).contains(QLatin1String("focused")), *activity, *pid, f[3]});
    }
    if (entries.isEmpty())
        return std::nullopt;
    // Points into `entries`, which must not change from here on. The first client with the focused
    // flag wins at once; activity decides only when no client has it.
    const Entry* chosen = nullptr;
    for (const Entry& e : entries) {
        if (e.focused) {
            chosen = &e;
            break;
        }
    }
    if (!chosen) {
        for (const Entry& e : entries) {
            if (!chosen || e.activity > chosen->activity)
                chosen = &e;
        }
    }
    // `entries` is not empty here, so one of the two loops has set `chosen`.
    return chosen->pane == pane ? std::optional(chosen->pid) : std::nullopt;
}

// The session's name is asked for first because bestClient needs it to prefer a client already
// there. The process id returned is the client's, from which SessionFocus goes on to the terminal
// that shows it; it does not depend on the outcome of the selecting commands.
std::optional<qint32> tmux(const QString& pane, const QString& tmuxVariable)
{
    const auto server = tmuxServer(tmuxVariable);
    if (!server)
        return std::nullopt;
    const auto session = server->run({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"),
        pane, QStringLiteral("#{session_name}")});
    if (!session)
        return std::nullopt;
    const auto listing = server->run({QStringLiteral("list-clients"), QStringLiteral("-F"),
        QStringLiteral("#{client_activity} #{client_pid} #{client_tty} #{session_name}")});
    if (!listing)
        return std::nullopt;
    const auto client = bestClient(*listing, *session);
    if (!client)
        return std::nullopt;
    // A client on another session is moved to the pane's session; one already there needs only its
    // window and pane selected.
    if (client->session != *session)
        server->run({QStringLiteral("switch-client"), QStringLiteral("-c"), client->tty, QStringLiteral("-t"), pane});
    // Both commands are needed: select-pane makes the pane the active one of its window but does
    // not bring that window up in the session.
    server->run({QStringLiteral("select-window"), QStringLiteral("-t"), pane});
    server->run({QStringLiteral("select-pane"), QStringLiteral("-t"), pane});
    return client->pid;
}

// Unlike tmux(), this selects nothing: it only asks whether the pane is the one being looked at,
// and through which client.
std::optional<qint32> tmuxClient(const QString& pane, const QString& tmuxVariable)
{
    const auto server = tmuxServer(tmuxVariable);
    if (!server)
        return std::nullopt;
    const auto listing = server->run({QStringLiteral("list-clients"), QStringLiteral("-F"),
        QStringLiteral("#{client_flags} #{client_activity} #{client_pid} #{pane_id}")});
    if (!listing)
        return std::nullopt;
    return showingClient(*listing, pane);
}

// Goes in two steps through a named buffer, which keeps the text apart from the buffers the user
// has made by copying. If storing the text fails, nothing is pasted.
bool tmuxPaste(const QString& text, const QString& pane, const QString& tmuxVariable)
{
    const auto server = tmuxServer(tmuxVariable);
    if (!server)
        return false;
    // "--": text that begins with "-" is text, not an option.
    if (!server->run({QStringLiteral("set-buffer"), QStringLiteral("-b"), QStringLiteral("quorbel"),
            QStringLiteral("--"), text}))
        return false;
    // "-p" puts paste marks around the text when the program in the pane has asked for them, so
    // that it can tell a paste from typing; "-d" deletes the buffer once it is pasted.
    return server
        ->run({QStringLiteral("paste-buffer"), QStringLiteral("-p"), QStringLiteral("-d"), QStringLiteral("-b"),
            QStringLiteral("quorbel"), QStringLiteral("-t"), pane})
        .has_value();
}

// "-l" sends the text literally. Without it a text such as "Enter" would be read as the name of a
// key and pressed.
bool tmuxType(const QString& text, const QString& pane, const QString& tmuxVariable)
{
    const auto server = tmuxServer(tmuxVariable);
    if (!server)
        return false;
    return server
        ->run(
            {QStringLiteral("send-keys"), QStringLiteral("-t"), pane, QStringLiteral("-l"), QStringLiteral("--"), text})
        .has_value();
}

bool wezTerm(const ProgramEnvironment& program, const Environment& env)
{
    const auto tool = bundledTool(program, QStringLiteral("wezterm"));
    const auto pane = envValue(env, "WEZTERM_PANE");
    if (!tool || !pane)
        return false;
    return output(*tool, {QStringLiteral("cli"), QStringLiteral("activate-pane"), QStringLiteral("--pane-id"), *pane},
        wezTermEnvironment(env))
        .has_value();
}

// Takes the client that has been idle for the shortest time as the one the user is at, and gives
// the pane that client has in focus.
std::optional<QString> wezTermFocusedPane(const QByteArray& clientsJson)
{
    const auto clients = arrayOfObjects(clientsJson);
    if (!clients || clients->isEmpty())
        return std::nullopt;
    std::optional<QJsonObject> chosen;
    double chosenIdle = 0;
    for (const QJsonValue& v : *clients) {
        const QJsonObject c = v.toObject();
        const QJsonObject idle = c.value(QLatin1String("idle_time")).toObject();
        const QJsonValue secs = idle.value(QLatin1String("secs"));
        const QJsonValue nanos = idle.value(QLatin1String("nanos"));
        // 2 secs and 500000000 nanos count as 2.5 seconds. A client without a numeric "secs"
        // counts as idle without end, so it stays chosen only when no client gives a time.
        const double t = secs.isDouble() ? secs.toDouble() + (nanos.isDouble() ? nanos.toDouble() : 0) / 1e9
                                         : std::numeric_limits<double>::infinity();
        if (!chosen || t < chosenIdle) {
            chosen = c;
            chosenIdle = t;
        }
    }
    // The list was not empty and its first client is taken whatever its time, so `chosen` is set.
    const QJsonValue pane = chosen->value(QLatin1String("focused_pane_id"));
    if (!pane.isDouble())
        return std::nullopt;
    // JSON numbers arrive as doubles: pane 7 has to come out as "7", the form WEZTERM_PANE has.
    return numberText(pane.toDouble());
}

// Of `env` only the socket matters here, not its WEZTERM_PANE: the answer is the pane in focus,
// which may be another than the agent's.
std::optional<QString> wezTermFocusedPane(const ProgramEnvironment& program, const Environment& env)
{
    const auto tool = bundledTool(program, QStringLiteral("wezterm"));
    if (!tool)
        return std::nullopt;
    const auto out = output(*tool,
        {QStringLiteral("cli"), QStringLiteral("list-clients"), QStringLiteral("--format"), QStringLiteral("json")},
        wezTermEnvironment(env));
    if (!out)
        return std::nullopt;
    return wezTermFocusedPane(out->toUtf8());
}

bool wezTermSend(const ProgramEnvironment& program, const QString& text, const Environment& env, bool asPaste)
{
    const auto tool = bundledTool(program, QStringLiteral("wezterm"));
    const auto pane = envValue(env, "WEZTERM_PANE");
    if (!tool || !pane)
        return false;
    QStringList args {QStringLiteral("cli"), QStringLiteral("send-text"), QStringLiteral("--pane-id"), *pane};
    // send-text pastes unless told otherwise, so typing is the case that needs an option.
    if (!asPaste)
        args << QStringLiteral("--no-paste");
    args << QStringLiteral("--") << text;
    return output(*tool, args, wezTermEnvironment(env)).has_value();
}

namespace {

// kitty's remote control: its kitten, else "kitty @" itself (Debian 12's
// kitty ships no kitten); both take the same arguments after "@".
std::optional<QString> kittyTool(const ProgramEnvironment& program)
{
    if (auto kitten = bundledTool(program, QStringLiteral("kitten")))
        return kitten;
    return bundledTool(program, QStringLiteral("kitty"));
}

} // namespace

// KITTY_LISTEN_ON is the address on which kitty takes remote commands. Without it there is no way
// to reach the window from outside, and the caller has to fall back to something else.
bool kitty(const ProgramEnvironment& program, const Environment& env)
{
    const auto tool = kittyTool(program);
    const auto listen = envValue(env, "KITTY_LISTEN_ON");
    const auto window = envValue(env, "KITTY_WINDOW_ID");
    if (!tool || !listen || !window)
        return false;
    return output(*tool,
        {QStringLiteral("@"), QStringLiteral("--to"), *listen, QStringLiteral("focus-window"),
            QStringLiteral("--match"), QStringLiteral("id:") + *window})
        .has_value();
}

namespace {

// kitten's send-text reads escapes in its text: a backslash goes doubled.
QString kittyEscaped(const QString& text)
{
    QString out = text;
    // A backslash followed by "n" in the text goes out as two backslashes and "n", which send-text
    // turns back into the two characters instead of a line break.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return out;
}

} // namespace

// The paste option is stated in both cases instead of being left to a default. Enabled, it wraps
// the text in paste marks, so a program that knows them takes line breaks inside as text and not
// as Enter.
bool kittySend(const ProgramEnvironment& program, const QString& text, const Environment& env, bool asPaste)
{
    const auto tool = kittyTool(program);
    const auto listen = envValue(env, "KITTY_LISTEN_ON");
    const auto window = envValue(env, "KITTY_WINDOW_ID");
    if (!tool || !listen || !window)
        return false;
    return output(*tool,
        {QStringLiteral("@"), QStringLiteral("--to"), *listen, QStringLiteral("send-text"), QStringLiteral("--match"),
            QStringLiteral("id:") + *window,
            asPaste ? QStringLiteral("--bracketed-paste=enable") : QStringLiteral("--bracketed-paste=disable"),
            QStringLiteral("--"), kittyEscaped(text)})
        .has_value();
}

// Follows the focus down kitty's three levels: system window, tab, window. A level with no focused
// entry ends the search with none, as when another application has the focus.
std::optional<QString> kittyFocusedWindow(const QJsonArray& osWindows)
{
    const auto os = focusedIn(osWindows);
    if (!os)
        return std::nullopt;
    const auto tab = focusedIn(os->value(QLatin1String("tabs")));
    if (!tab)
        return std::nullopt;
    const auto window = focusedIn(tab->value(QLatin1String("windows")));
    if (!window)
        return std::nullopt;
    const QJsonValue id = window->value(QLatin1String("id"));
    if (!id.isDouble())
        return std::nullopt;
    return numberText(id.toDouble());
}

// Needs the address but no KITTY_WINDOW_ID, since the question is which window has the focus, not
// where the agent runs.
std::optional<QString> kittyFocusedWindow(const ProgramEnvironment& program, const Environment& env)
{
    const auto tool = kittyTool(program);
    const auto listen = envValue(env, "KITTY_LISTEN_ON");
    if (!tool || !listen)
        return std::nullopt;
    const auto out = output(*tool, {QStringLiteral("@"), QStringLiteral("--to"), *listen, QStringLiteral("ls")});
    if (!out)
        return std::nullopt;
    const auto windows = arrayOfObjects(out->toUtf8());
    if (!windows)
        return std::nullopt;
    return kittyFocusedWindow(*windows);
}

// A process counts when it looks like Codex, has a controlling terminal and works in exactly this
// folder, not in one below it. Both paths are cleaned first, so "/work/app/" and "/work/app"
// agree.
std::optional<qint32> codexCLI(const QString& folder)
{
    const QString target = QDir::cleanPath(folder);
    std::optional<qint32> found;
    for (qint32 pid : ProcessTable::allPIDs()) {
        const auto a = ProcessTable::args(pid);
        if (!a || !isCodexExecutable(*a))
            continue;
        if (!ProcessTable::ttyPath(pid))
            continue;
        const auto cwd = ProcessTable::workingDirectory(pid);
        if (!cwd || QDir::cleanPath(*cwd) != target)
            continue;
        // Of several matches the highest process id is kept: the one started last, as long as the
        // numbers have not wrapped around.
        if (!found || pid > *found)
            found = pid;
    }
    return found;
}

// A Claude session brings its own process id, which may be none. For other sessions the folder is
// the only lead, so the search passed in, which may be costly, runs for them alone.
std::optional<qint32> processOf(
    const AgentSession& session, const std::function<std::optional<qint32>(const QString& folder)>& findCodexCLI)
{
    if (session.tool == AgentSession::Tool::claude)
        return session.pid;
    return findCodexCLI(session.cwd);
}

std::optional<QString> repositoryRoot(const QString& folder)
{
    // The path must be absolute for the walk to end: going up from a relative one would arrive at
    // "." and stay there.
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // From "/work/app/src" the walk tries that folder, then "/work/app", then "/work", and returns
    // the first that has a ".git" entry, so the innermost repository wins. The root itself is not
    // tried.
    while (path != QLatin1String("/") && !path.isEmpty()) {
        if (FileSystem::entryStatus(path + QStringLiteral("/.git")))
            return path;
        path = QFileInfo(path).path();
    }
    return std::nullopt;
}

// Opens the root of the repository around the folder, or the folder itself when it lies in none.
// False, for an id that is no editor, an editor not installed or a folder that could not be
// opened, sends SessionFocus on to raising the host's window.
bool openInEditor(Workspace& workspace, const QString& folder, const QString& appID)
{
    if (!editors().contains(appID) || !workspace.isInstalled(appID))
        return false;
    return workspace.openFolder(repositoryRoot(folder).value_or(folder), appID);
}

} // namespace TerminalPanes
