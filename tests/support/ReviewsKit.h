#pragma once

// What the engine's tests share: the GitHub model on the fake GitHub with real
// repositories (their origins serve pull/<N>/head), the session registry, and
// a fake claude that runs inside the real sandbox. The fake answers from files
// beside it (claude-answers/<account>/<N>.out is printed, <N>.sh is run first:
// a gate, a child), and records what it got (its number, account, folder,
// start, arguments, environment, end) in its session's transcript, the one
// file a run hands back (JSON lines of its session, each record in base64):
// read live in the run's own Claude Code folder, where the sandbox shows that
// file at /run/quorbel-review/transcript.jsonl, and afterwards in the account's
// folder where the engine copied it. It knows its account by the "fakeAccount"
// key of the state file the run got a copy of. Run outside the sandbox as a
// sign-in refresh ("-p /cost"), it records its folder, what that folder held,
// its arguments and environment under claude-refreshes/ beside it, and runs
// claude-answers/refresh.sh, which writes the account's sign-in as claude would.
#include "app/ModelSeams.h"
#include "github/GitHubClient.h"
#include "platform/ProgramEnvironment.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewProfiles.h"
#include "reviews/ReviewProxy.h"
#include "settings/Settings.h"
#include "terminals/ProcessRunner.h"

#include "PrTabsKit.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace Reviews {

using Review = PRReviews::Review;
using State = Review::State;

inline QString fakeClaudeScript()
{
    return QStringLiteral(R"sh(#!/bin/sh
here=$(dirname "$0")
gates="$here/claude-answers"
us=$(printf '\037')
rs=$(printf '\036')
if [ "$1" = -p ] && [ "$2" = /cost ]; then
  mkdir -p "$here/claude-refreshes"
  {
    printf 'pwd%s%s%s%s' "$us" "$(pwd)" "$us" "$rs"
    printf 'files%s' "$us"
    for f in .* *; do
      [ -e "$f" ] && [ "$f" != . ] && [ "$f" != .. ] && printf '%s%s' "$f" "$us"
    done
    printf '%s' "$rs"
    printf 'args%s' "$us"; for a in "$@"; do printf '%s%s' "$a" "$us"; done; printf '%s' "$rs"
    printf 'env%s' "$us"; env -0 | tr '\000' '\037'; printf '%s' "$rs"
  } > "$here/claude-refreshes/$(date +%s%N)-$$"
  [ -f "$gates/refresh.sh" ] && . "$gates/refresh.sh"
  exit ${status:-0}
fi
n=$(printf '%s\n' "$2" | sed -n '1s/^Review pull request #\([0-9]*\) .*/\1/p')
account=$(sed -n 's/.*"fakeAccount": *"\([^"]*\)".*/\1/p' "$CLAUDE_CONFIG_DIR/.claude.json" 2>/dev/null)
[ -n "$account" ] || account=.claude
dir="$gates/$account"
t=/run/quorbel-review/transcript.jsonl
line() {
  printf '{"sessionId":"%s","fakeRun":"%s"}\n' "$session" "$(base64 -w 0)"
}
session=$6
{
  printf 'number%s%s%s%s' "$us" "$n" "$us" "$rs"
  printf 'account%s%s%s%s' "$us" "$account" "$us" "$rs"
  printf 'pwd%s%s%s%s' "$us" "$(pwd)" "$us" "$rs"
  printf 'started%s%s%s%s' "$us" "$(date +%s%N)" "$us" "$rs"
  printf 'args%s' "$us"; for a in "$@"; do printf '%s%s' "$a" "$us"; done; printf '%s' "$rs"
  printf 'env%s' "$us"; env -0 | tr '\000' '\037'; printf '%s' "$rs"
  printf 'signin%s' "$us"; cat "$CLAUDE_CONFIG_DIR/.credentials.json" 2>/dev/null; printf '%s%s' "$us" "$rs"
} | line > "$t"
trap 'printf "ended%s%s%s%s" "$us" "$(date +%s%N)" "$us" "$rs" | line >> "$t"' EXIT
trap 'exit 143' TERM
[ -f "$dir/$n.sh" ] && . "$dir/$n.sh"
[ -f "$dir/$n.out" ] && cat "$dir/$n.out"
exit ${status:-0}
)sh");
}

// The fake's answers for an account, beside the fake claude at `claude`.
inline QString fakeAnswers(const QString& claude, const std::optional<QString>& account = std::nullopt)
{
    return QFileInfo(claude).path() + QStringLiteral("/claude-answers/") + account.value_or(QStringLiteral(".claude"));
}

// What the fake claude at `claude` prints for pull request `number`, and shell text run before.
inline void fakeAnswer(const QString& claude, qint64 number, const QByteArray& output, const QString& shell = {},
    const std::optional<QString>& account = std::nullopt)
{
    const QString dir = fakeAnswers(claude, account);
    QDir().mkpath(dir);
    TestSupport::writeFile(dir + QStringLiteral("/%1.out").arg(number), output);
    if (!shell.isEmpty())
        TestSupport::writeFile(dir + QStringLiteral("/%1.sh").arg(number), shell.toUtf8());
    // The account's state file says which account it is; the run gets a copy.
    if (account) {
        const QString state = TestSupport::homeDir() + QLatin1Char('/') + *account + QStringLiteral("/.claude.json");
        if (!QFileInfo::exists(state)) {
            QDir().mkpath(QFileInfo(state).path());
            TestSupport::writeFile(state, QStringLiteral("{\"fakeAccount\": \"%1\"}\n").arg(*account).toUtf8());
        }
    }
}

// One run of the fake claude, as its transcript tells.
struct FakeRun
{
    QString session;
    qint64 number = 0;
    QString account;
    QString folder;
    qint64 started = 0;
    std::optional<qint64> ended;
    QStringList arguments;
    QStringList environment;
    QString signIn; // the copy of the sign-in it got
};

// The records of a fake's transcript: its lines' base64 parts, one after the other.
inline QList<QStringList> fakeRecords(const QString& file, QString* session)
{
    QByteArray bytes;
    for (const QByteArray& line : TestSupport::readFile(file).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains(QLatin1String("fakeRun"))) {
            *session = o.value(QLatin1String("sessionId")).toString();
            bytes += QByteArray::fromBase64(o.value(QLatin1String("fakeRun")).toString().toLatin1());
        }
    }
    QList<QStringList> out;
    QStringList records = QString::fromUtf8(bytes).split(QChar(0x1e));
    records.removeLast();
    for (const QString& record : std::as_const(records)) {
        QStringList args = record.split(QChar(0x1f));
        args.removeLast();
        out.append(args);
    }
    return out;
}

// Every run's transcript: live in the runs' own folders under the Reviews
// folder, or copied into the accounts' folders in the home; the earliest first.
inline QList<FakeRun> fakeRuns()
{
    QStringList files;
    const QString reviews = ReviewFolders::defaultFolder(ProgramEnvironment::current().dataHome);
    for (const QString& run : QDir(reviews).entryList({QStringLiteral(".claude-*")}, QDir::Dirs | QDir::Hidden))
        files.append(reviews + QLatin1Char('/') + run + QStringLiteral("/transcript.jsonl"));
    const QString home = TestSupport::homeDir();
    for (const QString& account : QDir(home).entryList({QStringLiteral(".claude*")}, QDir::Dirs | QDir::Hidden)) {
        const QString configDir = home + QLatin1Char('/') + account;
        for (const QString& project :
            QDir(configDir + QStringLiteral("/projects")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& name : QDir(configDir + QStringLiteral("/projects/") + project)
                                           .entryList({QStringLiteral("*.jsonl")}, QDir::Files))
                files.append(configDir + QStringLiteral("/projects/") + project + QLatin1Char('/') + name);
    }
    QMap<QString, FakeRun> bySession;
    for (const QString& file : files) {
        FakeRun run;
        for (const QStringList& record : fakeRecords(file, &run.session)) {
            const QString kind = record.value(0);
            const QStringList values = record.mid(1);
            if (kind == QLatin1String("number"))
                run.number = values.value(0).toLongLong();
            else if (kind == QLatin1String("account"))
                run.account = values.value(0);
            else if (kind == QLatin1String("pwd"))
                run.folder = values.value(0);
            else if (kind == QLatin1String("started"))
                run.started = values.value(0).toLongLong();
            else if (kind == QLatin1String("ended"))
                run.ended = values.value(0).toLongLong();
            else if (kind == QLatin1String("args"))
                run.arguments = values;
            else if (kind == QLatin1String("env"))
                run.environment = values;
            else if (kind == QLatin1String("signin"))
                run.signIn = values.value(0);
        }
        if (run.started != 0 && !bySession.contains(run.session))
            bySession.insert(run.session, run);
    }
    QList<FakeRun> out = bySession.values();
    std::stable_sort(out.begin(), out.end(), [](const FakeRun& a, const FakeRun& b) { return a.started < b.started; });
    return out;
}

// The fake's runs for pull request `number` as `account`, the earliest first.
inline QList<FakeRun> fakeRuns(qint64 number, const std::optional<QString>& account = std::nullopt)
{
    QList<FakeRun> out;
    for (const FakeRun& run : fakeRuns())
        if (run.number == number && run.account == account.value_or(QStringLiteral(".claude")))
            out.append(run);
    return out;
}

// One sign-in refresh of the fake claude at `claude`, as it recorded it.
struct FakeRefresh
{
    QString folder;
    QStringList files; // what its folder held
    QStringList arguments;
    QStringList environment;
};

// The fake's sign-in refreshes, the earliest first.
inline QList<FakeRefresh> fakeRefreshes(const QString& claude)
{
    const QDir dir(QFileInfo(claude).path() + QStringLiteral("/claude-refreshes"));
    QList<FakeRefresh> out;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        FakeRefresh refresh;
        QStringList records = QString::fromUtf8(TestSupport::readFile(dir.filePath(name))).split(QChar(0x1e));
        records.removeLast();
        for (const QString& record : std::as_const(records)) {
            QStringList values = record.split(QChar(0x1f));
            values.removeLast();
            const QString kind = values.takeFirst();
            if (kind == QLatin1String("pwd"))
                refresh.folder = values.value(0);
            else if (kind == QLatin1String("files"))
                refresh.files = values;
            else if (kind == QLatin1String("args"))
                refresh.arguments = values;
            else if (kind == QLatin1String("env"))
                refresh.environment = values;
        }
        out.append(refresh);
    }
    return out;
}

// The most runs that were alive at one moment.
inline int mostAtOnce(const QList<FakeRun>& runs)
{
    int most = 0;
    for (const FakeRun& at : runs) {
        int alive = 0;
        for (const FakeRun& other : runs)
            alive += other.started <= at.started && (!other.ended || *other.ended >= at.started);
        most = qMax(most, alive);
    }
    return most;
}

// A result line as Claude Code prints it with --output-format json and a schema.
inline QByteArray verdictLine(const QByteArray& verdict, const QByteArray& brief, const QByteArray& issues = "[]")
{
    return R"({"type":"result","subtype":"success","is_error":false,"result":"","session_id":"x","structured_output":{"verdict":")"
        + verdict + R"(","brief":")" + brief + R"(","issues":)" + issues + "}}\n";
}

class EngineKit
{
public:
    EngineKit()
        : profiles(tabs.kit.defaults)
    {
        claude = tabs.kit.tools.path(QStringLiteral("claude"));
        TestSupport::writeFile(claude, fakeClaudeScript().toUtf8(), true);
        environment.agents = {{QStringLiteral("claude"), QStringLiteral("Claude Code"), claude, true}};
        // The kit's gh, as the installed-tools check finds it: one that knows --user.
        gh = tabs.kit.tools.path(QStringLiteral("gh"));
        environment.gh = DevEnvironment::Tool {QStringLiteral("gh"), QStringLiteral("GitHub CLI"), gh, true};
        environment.ghKnowsUser = true;
    }
    ~EngineKit() { reviews.reset(); }

    // The proxy's sockets: a folder only the user can enter, in the runtime folder.
    static QString proxyFolder()
    {
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quorbel");
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return folder;
    }

    PRReviews::Services services()
    {
        PRReviews::Services s;
        s.defaults = &tabs.kit.defaults;
        s.settings = &settings;
        s.notifier = &tabs.kit.notifier;
        s.profiles = &profiles;
        s.clock = &tabs.kit.timers.clock;
        s.environment = [this] { return environment; };
        s.folder = ReviewFolders::defaultFolder(ProgramEnvironment::current().dataHome);
        s.program = ProgramEnvironment::current();
        s.program.home = TestSupport::homeDir();
        s.bubblewrap = [this] { return bubblewrap; };
        s.forwarder = [this] { return forwarder; };
        s.proxy = proxy;
        s.timeoutMs = timeoutMs;
        s.workspace = &tabs.workspace;
        return s;
    }

    // Loads the GitHub model and makes the engine on it.
    void load()
    {
        tabs.load();
        make();
    }
    void make()
    {
        reviews = std::make_unique<PRReviews>(ModelSeams::reviews(*tabs.ci, *tabs.agents.agents), services());
    }

    // A repository whose origin has pull/<number>/head on a new commit.
    QString publishPull(PrTabs::Repository& repo, qint64 number, const QString& branch)
    {
        const QString sha = repo.pushBranch(branch, QStringLiteral("file-") + QString::number(number));
        PrTabs::git(repo.bare, {QStringLiteral("update-ref"), QStringLiteral("refs/pull/%1/head").arg(number), sha});
        PrTabs::git(repo.bare, {QStringLiteral("update-server-info")});
        return sha;
    }

    static PullRequest pullRequest(const QString& repo, qint64 number, const QString& sha = {})
    {
        PullRequest pr;
        pr.id = QStringLiteral("PR_%1").arg(number);
        pr.repo = repo;
        pr.number = number;
        pr.title = QStringLiteral("Change %1").arg(number);
        pr.headSHA = sha;
        pr.login = QStringLiteral("ann");
        pr.author = QStringLiteral("bob");
        return pr;
    }

    // What claude prints for pull request `number`, and shell text run before.
    void answer(qint64 number, const QByteArray& output, const QString& shell = {},
        const std::optional<QString>& account = std::nullopt)
    {
        fakeAnswer(claude, number, output, shell, account);
    }
    // Claude for `number` waits until open(number).
    void gate(qint64 number, const QByteArray& output)
    {
        answer(number, output, QStringLiteral("while [ ! -f \"$gates/%1.go\" ]; do sleep 0.02; done").arg(number));
    }
    void open(qint64 number)
    {
        TestSupport::writeFile(QFileInfo(claude).path() + QStringLiteral("/claude-answers/%1.go").arg(number), "go");
    }

    QList<QStringList> calls(qint64 number, const std::optional<QString>& account = std::nullopt) const
    {
        QList<QStringList> out;
        for (const FakeRun& run : fakeRuns(number, account))
            out.append(run.arguments);
        return out;
    }
    QStringList environmentOf(qint64 number, const std::optional<QString>& account = std::nullopt) const
    {
        const QList<FakeRun> runs = fakeRuns(number, account);
        return runs.isEmpty() ? QStringList() : runs.last().environment;
    }
    QString folderOf(qint64 number) const
    {
        const QList<FakeRun> runs = fakeRuns(number);
        return runs.isEmpty() ? QString() : runs.last().folder;
    }

    std::optional<Review> review(const QString& key) const
    {
        const auto it = reviews->runs().constFind(key);
        return it == reviews->runs().cend() ? std::nullopt : std::optional(*it);
    }
    State::Kind kindOf(const QString& key) const
    {
        const auto r = review(key);
        return r ? r->state.kind : State::Kind::queued;
    }
    bool finished(const QString& key) const
    {
        const auto r = review(key);
        return r && !r->state.isRunning();
    }
    bool waitFinished(const QString& key, int ms = TestSupport::kPatienceMs)
    {
        return TestSupport::waitUntil([&] { return finished(key); }, ms);
    }
    int reviewingCount() const
    {
        int n = 0;
        for (const Review& r : reviews->runs())
            n += r.state.kind == State::Kind::reviewing;
        return n;
    }

    PrTabs::TabsKit tabs;
    Settings settings {tabs.kit.defaults};
    ReviewProfiles profiles;
    QString claude;
    QString gh;
    DevEnvironment environment;
    std::optional<QString> bubblewrap = ProcessRunner::findExecutable(
        ProgramEnvironment::current(), QStringLiteral("bwrap"), {QStringLiteral("/usr/bin/bwrap")});
    std::optional<QString> forwarder = ProcessRunner::findExecutable(
        ProgramEnvironment::current(), QStringLiteral("socat"), {QStringLiteral("/usr/bin/socat")});
    std::shared_ptr<ReviewProxy> proxy = std::make_shared<ReviewProxy>(proxyFolder());
    int timeoutMs = 900'000;
    std::unique_ptr<PRReviews> reviews;
};

} // namespace Reviews
