#pragma once

// What the engine's tests share: the GitHub model on the fake GitHub with real
// repositories (their origins serve pull/<N>/head), the session registry, and
// a fake claude that runs inside the real sandbox. The fake records its
// arguments, environment and folder in its Claude Code folder (the one place
// the sandbox lets it write that the test can read; its arguments last, so a
// test that sees them finds the rest) and answers from files the
// test puts there: <N>.out is printed, <N>.sh is run first (a gate, a child).
#include "github/GitHubClient.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewProfiles.h"
#include "terminals/ProcessRunner.h"

#include "PrTabsKit.h"

#include <QDir>
#include <QSignalSpy>

namespace Reviews {

using Review = PRReviews::Review;
using State = Review::State;

inline QString fakeClaudeScript()
{
    return QStringLiteral(R"(#!/bin/sh
dir="${CLAUDE_CONFIG_DIR:-$HOME/.claude}/fake"
mkdir -p "$dir"
n=$(printf '%s\n' "$2" | sed -n '1s/^Review pull request #\([0-9]*\) .*/\1/p')
env > "$dir/$n.env"
pwd > "$dir/$n.pwd"
{ us=$(printf '\037'); r=; for a in "$@"; do r="$r$a$us"; done; printf '%s\036' "$r"; } >> "$dir/$n.args"
touch "$dir/alive.$n"
trap 'rm -f "$dir/alive.$n"' EXIT
trap 'exit 143' TERM
ls "$dir" | grep -c '^alive\.' >> "$dir/concurrency"
[ -f "$dir/$n.sh" ] && . "$dir/$n.sh"
[ -f "$dir/$n.out" ] && cat "$dir/$n.out"
exit ${status:-0}
)");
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
    }
    ~EngineKit()
    {
        reviews.reset();
        // Whatever a test left gated ends.
        QDir(fakeDir()).removeRecursively();
    }

    PRReviews::Services services()
    {
        PRReviews::Services s;
        s.defaults = &tabs.kit.defaults;
        s.notifier = &tabs.kit.notifier;
        s.profiles = &profiles;
        s.clock = &tabs.kit.timers.clock;
        s.environment = [this] { return environment; };
        s.folder = ReviewFolders::defaultFolder();
        s.home = TestSupport::homeDir();
        s.bubblewrap = [this] { return bubblewrap; };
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
    void make() { reviews = std::make_unique<PRReviews>(tabs.ci.get(), tabs.agents.agents.get(), services()); }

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

    // The fake's folder in an account's Claude Code folder.
    static QString fakeDir(const std::optional<QString>& account = std::nullopt)
    {
        return TestSupport::homeDir() + QLatin1Char('/') + account.value_or(QStringLiteral(".claude"))
            + QStringLiteral("/fake");
    }
    // What claude prints for pull request `number`, and shell text run before.
    void answer(qint64 number, const QByteArray& output, const QString& shell = {},
        const std::optional<QString>& account = std::nullopt)
    {
        QDir().mkpath(fakeDir(account));
        TestSupport::writeFile(fakeDir(account) + QStringLiteral("/%1.out").arg(number), output);
        if (!shell.isEmpty())
            TestSupport::writeFile(fakeDir(account) + QStringLiteral("/%1.sh").arg(number), shell.toUtf8());
    }
    // Claude for `number` waits until open(number).
    void gate(qint64 number, const QByteArray& output)
    {
        answer(number, output, QStringLiteral("while [ ! -f \"$dir/%1.go\" ]; do sleep 0.02; done").arg(number));
    }
    void open(qint64 number) { TestSupport::writeFile(fakeDir() + QStringLiteral("/%1.go").arg(number), "go"); }

    QList<QStringList> calls(qint64 number, const std::optional<QString>& account = std::nullopt) const
    {
        return TestSupport::readRecords(fakeDir(account) + QStringLiteral("/%1.args").arg(number));
    }
    QStringList environmentOf(qint64 number, const std::optional<QString>& account = std::nullopt) const
    {
        return QString::fromUtf8(TestSupport::readFile(fakeDir(account) + QStringLiteral("/%1.env").arg(number)))
            .split(u'\n', Qt::SkipEmptyParts);
    }
    QString folderOf(qint64 number) const
    {
        return QString::fromUtf8(TestSupport::readFile(fakeDir() + QStringLiteral("/%1.pwd").arg(number))).trimmed();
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
    bool waitFinished(const QString& key, int ms = 20000)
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
    ReviewProfiles profiles;
    QString claude;
    DevEnvironment environment;
    std::optional<QString> bubblewrap = ProcessRunner::findExecutable(QStringLiteral("bwrap"));
    int timeoutMs = 900'000;
    std::unique_ptr<PRReviews> reviews;
};

} // namespace Reviews
