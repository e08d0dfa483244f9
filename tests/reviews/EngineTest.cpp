// The review engine's runs with a fake claude in the real sandbox: the command,
// its environment and folder, verdicts and failures, the queue, restart, retry,
// dismissal, the time-out, notifications and the stored reviews.
#include "reviews/PRReviews.h"

#include "ReviewsKit.h"

#include "platform/Dispatch.h"
#include "reviews/ReviewCommand.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewResume.h"
#include "settings/Settings.h"

#include <QDirIterator>
#include <QThreadPool>

using namespace Reviews;

namespace {

class EngineTest : public ::testing::Test
{
protected:
    EngineKit kit;
};

// Processes of this machine whose command line holds `marker`.
int processesWith(const QByteArray& marker)
{
    int n = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile cmdline(it.next() + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().replace('\0', ' ').contains(marker))
            ++n;
    }
    return n;
}

} // namespace

TEST_F(EngineTest, EachAnswerBecomesAVerdictOrAFailureStoredAndAnnounced)
{
    auto& repo = kit.tabs.kit.repository(QStringLiteral("acme/app"));
    kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    kit.load();
    struct Case
    {
        qint64 number;
        QByteArray output;
        State::Kind kind;
        QString text; // the notification's title, or the failure text
    };
    const Case cases[] = {
        {1, verdictLine("approve", "Fine."), State::Kind::done, QStringLiteral("#1 reviewed: Approve")},
        {2, verdictLine("request_changes", "Broken.", R"([{"severity":"high","file":"a.c","line":3,"note":"Crash."}])"),
            State::Kind::done, QStringLiteral("#2 reviewed: Request changes")},
        {3, verdictLine("comment", "Notes."), State::Kind::done, QStringLiteral("#3 reviewed: Comment")},
        {4, "Segmentation fault\n", State::Kind::failed, QStringLiteral("Segmentation fault")},
        {5, "", State::Kind::failed, QStringLiteral("Claude didn't return a verdict")},
        {6, R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"Credit balance is too low"})",
            State::Kind::failed, QStringLiteral("Credit balance is too low")},
    };
    QHash<qint64, QString> heads;
    for (const Case& c : cases) {
        heads.insert(c.number, kit.publishPull(repo, c.number, QStringLiteral("change-%1").arg(c.number)));
        kit.answer(c.number, c.output);
        kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/app"), c.number, heads.value(c.number)),
            std::nullopt, PRReviews::ProfileChoice::automatic());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const QString key = QStringLiteral("PR_%1").arg(c.number);
        ASSERT_TRUE(kit.waitFinished(key));
        const Review r = *kit.review(key);
        EXPECT_EQ(r.state.kind, c.kind);
        if (c.kind == State::Kind::failed) {
            EXPECT_EQ(r.state.message, c.text);
        }

        // Claude ran with its 17 arguments, in the worktree of the pull request's head.
        const auto calls = kit.calls(c.number);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0], ReviewCommand::arguments(r, true));
        EXPECT_EQ(r.folder, kit.reviews->folders().worktreePath(r));
        EXPECT_EQ(kit.folderOf(c.number), *r.folder);
        EXPECT_EQ(PrTabs::git(*r.folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), heads.value(c.number));
        // No GitHub token inside; the user's agents and git settings out of reach.
        const QStringList env = kit.environmentOf(c.number);
        EXPECT_FALSE(env.join(u' ').contains(QLatin1String("tok-ann-1"))) << env.join(u' ').toStdString();
        EXPECT_FALSE(calls[0].join(u' ').contains(QLatin1String("tok-ann-1")));
        EXPECT_TRUE(env.contains(QStringLiteral("GIT_CONFIG_GLOBAL=/dev/null")));
        // A Claude Code folder of its own, gone with the run; its transcript alone came back.
        EXPECT_TRUE(env.contains(QStringLiteral("CLAUDE_CONFIG_DIR=") + kit.reviews->folders().configFolder(r)));
        EXPECT_FALSE(QFileInfo::exists(kit.reviews->folders().configFolder(r)));
        EXPECT_EQ(fakeRuns(c.number).size(), 1);
    }
    // Never more than two at once.
    EXPECT_EQ(fakeRuns().size(), 6);
    EXPECT_LE(mostAtOnce(fakeRuns()), 2);

    QStringList titles;
    for (const auto& n : kit.tabs.kit.notifier.delivered) {
        titles.append(n.title);
        EXPECT_EQ(n.identifier, QStringLiteral("review-PR_") + n.title.mid(1, 1));
    }
    titles.sort();
    EXPECT_EQ(titles,
        (QStringList {QStringLiteral("#1 reviewed: Approve"), QStringLiteral("#2 reviewed: Request changes"),
            QStringLiteral("#3 reviewed: Comment")}));
    EXPECT_EQ(kit.tabs.kit.notifier.delivered.first().body.isEmpty(), false);

    // The finished reviews outlive the engine; the failed ones do not.
    const Review approved = *kit.review(QStringLiteral("PR_1"));
    kit.make();
    EXPECT_EQ(kit.reviews->runs().keys(),
        (QStringList {QStringLiteral("PR_1"), QStringLiteral("PR_2"), QStringLiteral("PR_3")}));
    EXPECT_EQ(*kit.review(QStringLiteral("PR_1")), approved);
    EXPECT_EQ(kit.review(QStringLiteral("PR_2"))->state.verdict->issues.first().line, 3);
}

TEST_F(EngineTest, TwoRunAtOnceAndTheThirdStartsWhenOneEnds)
{
    kit.load();
    for (qint64 n : {11, 12, 13}) {
        kit.gate(n, verdictLine("approve", "ok"));
        kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/none"), n), PRReviews::Model::opus,
            PRReviews::ProfileChoice::automatic());
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.calls(11).size() == 1 && kit.calls(12).size() == 1; }));
    EXPECT_EQ(kit.reviewingCount(), 2);
    EXPECT_EQ(kit.kindOf(QStringLiteral("PR_13")), State::Kind::queued);
    EXPECT_TRUE(kit.calls(13).isEmpty());
    // Without a clone: a plain folder, and the prompt says so.
    const Review r = *kit.review(QStringLiteral("PR_11"));
    EXPECT_FALSE(r.folder.has_value());
    EXPECT_EQ(kit.folderOf(11), kit.reviews->folders().plainFolder(r));
    EXPECT_EQ(kit.calls(11)[0][1], ReviewCommand::prompt(r, false));
    EXPECT_EQ(kit.calls(11)[0][3], QStringLiteral("opus"));

    // A second request while it runs changes nothing.
    kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/none"), 11), std::nullopt,
        PRReviews::ProfileChoice::exactly(std::nullopt));
    EXPECT_EQ(kit.review(QStringLiteral("PR_11"))->sessionID, r.sessionID);

    kit.open(12);
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_12")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.calls(13).size() == 1; }));
    kit.open(11);
    kit.open(13);
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_11")));
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_13")));
}

TEST_F(EngineTest, PanelsRetryRestartAndDismissal)
{
    kit.load();
    ReviewProfile sec = kit.profiles.add();
    sec.name = QStringLiteral("Security");
    sec.account = QStringLiteral(".claude-work");
    kit.profiles.update(sec);
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude-work"));
    const PullRequest pr = EngineKit::pullRequest(QStringLiteral("acme/none"), 21, QStringLiteral("c0ffee"));
    kit.answer(21, verdictLine("approve", "Standard says fine."));
    kit.answer(21, "not json at all\n", {}, QStringLiteral(".claude-work"));

    kit.reviews->start(pr, std::nullopt, PRReviews::ProfileChoice::panelOf({sec, ReviewProfile {}}));
    // The second entry names no stored profile: it is used as given (an empty id).
    const QStringList keys = kit.reviews->runs().keys();
    ASSERT_EQ(keys.size(), 2);
    const QString secKey = QStringLiteral("PR_21#") + sec.id;
    ASSERT_TRUE(keys.contains(secKey));
    for (const QString& key : keys)
        ASSERT_TRUE(kit.waitFinished(key));
    EXPECT_EQ(kit.review(secKey)->state, State::failed(QStringLiteral("not json at all")));
    // The account's state came with it, in a Claude Code folder of the run's own; the transcript went back there.
    const Review secRun = *kit.review(secKey);
    EXPECT_TRUE(kit.environmentOf(21, QStringLiteral(".claude-work"))
                    .contains(QStringLiteral("CLAUDE_CONFIG_DIR=") + kit.reviews->folders().configFolder(secRun)));
    EXPECT_EQ(kit.calls(21, QStringLiteral(".claude-work")).size(), 1);
    EXPECT_EQ(QDir(TestSupport::homeDir() + QStringLiteral("/.claude-work/projects"))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                  .size(),
        1);

    // One notification for the panel, the failure in its brief.
    ASSERT_EQ(kit.tabs.kit.notifier.delivered.size(), 1);
    EXPECT_EQ(kit.tabs.kit.notifier.delivered[0].title, QStringLiteral("#21 reviewed: Approve"));
    EXPECT_EQ(kit.tabs.kit.notifier.delivered[0].body,
        QStringLiteral("Untitled: Standard says fine.\nSecurity: not json at all (review failed)"));

    // A retry queues the same run with a new session, keeping its start.
    const Review before = *kit.review(secKey);
    kit.answer(21, verdictLine("comment", "Now fine."), {}, QStringLiteral(".claude-work"));
    kit.reviews->retry(pr, secKey);
    ASSERT_TRUE(kit.waitFinished(secKey));
    const Review after = *kit.review(secKey);
    EXPECT_NE(after.sessionID, before.sessionID);
    EXPECT_EQ(after.started, before.started);
    EXPECT_EQ(after.state.kind, State::Kind::done);
    EXPECT_EQ(kit.reviews->combined().value(QStringLiteral("PR_21")).state.verdict->verdict, QStringLiteral("comment"));

    // A restart of the combined record replaces both runs: the deleted profile's panel falls back to automatic.
    kit.profiles.remove(sec.id);
    kit.tabs.kit.timers.clock.advance(60);
    kit.reviews->restart(pr, kit.reviews->combined().value(QStringLiteral("PR_21")));
    ASSERT_EQ(kit.reviews->runs().keys(), QStringList {QStringLiteral("PR_21")});
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_21")));

    // Dismissing by the pull request's id removes everything and writes the store.
    kit.reviews->dismiss(QStringLiteral("PR_21"));
    EXPECT_TRUE(kit.reviews->runs().isEmpty());
    kit.make();
    EXPECT_TRUE(kit.reviews->runs().isEmpty());
    kit.reviews->dismiss(QStringLiteral("nothing")); // no run: nothing happens
}

TEST_F(EngineTest, TheCombinedRecordsAreFoldedOncePerChangeOfTheRuns)
{
    kit.load();
    ReviewProfile work = kit.profiles.add();
    work.name = QStringLiteral("Work");
    work.account = QStringLiteral(".claude-work");
    kit.profiles.update(work);
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude-work"));
    kit.gate(71, verdictLine("approve", "Fine."));
    kit.answer(71, verdictLine("request_changes", "Broken."), {}, QStringLiteral(".claude-work"));
    const PullRequest pr = EngineKit::pullRequest(QStringLiteral("acme/none"), 71);

    // The folded records as the runs are now, asked twice: one fold, shared.
    const auto expectFolded = [&](const char* when) {
        const QMap<QString, Review> first = kit.reviews->combined();
        EXPECT_EQ(first, ReviewRecord::combined(kit.reviews->runs())) << when;
        EXPECT_TRUE(first.isSharedWith(kit.reviews->combined())) << when;
    };
    int changes = 0;
    const auto watch = [&] {
        QObject::connect(kit.reviews.get(), &PRReviews::runsChanged, [&] {
            ++changes;
            expectFolded("on a change");
        });
    };
    watch();
    expectFolded("before any run");

    kit.reviews->start(pr, std::nullopt, PRReviews::ProfileChoice::panelOf({work, ReviewProfile {}}));
    expectFolded("started");
    const QString workKey = QStringLiteral("PR_71#") + work.id;
    ASSERT_TRUE(kit.waitFinished(workKey));
    EXPECT_EQ(kit.reviews->combined().value(QStringLiteral("PR_71")).state.kind, State::Kind::reviewing);
    kit.open(71);
    for (const QString& key : kit.reviews->runs().keys())
        ASSERT_TRUE(kit.waitFinished(key));
    expectFolded("both finished");
    EXPECT_EQ(kit.reviews->combined().value(QStringLiteral("PR_71")).state.verdict->verdict,
        QStringLiteral("request_changes"));

    kit.answer(71, verdictLine("comment", "Better."), {}, QStringLiteral(".claude-work"));
    kit.reviews->retry(pr, workKey);
    EXPECT_EQ(kit.reviews->combined().value(QStringLiteral("PR_71")).state.kind, State::Kind::reviewing);
    ASSERT_TRUE(kit.waitFinished(workKey));
    EXPECT_EQ(kit.reviews->combined().value(QStringLiteral("PR_71")).state.verdict->verdict, QStringLiteral("comment"));

    kit.reviews->dismiss(workKey);
    expectFolded("one run dismissed");
    EXPECT_FALSE(kit.reviews->combined().value(QStringLiteral("PR_71")).panel.has_value());
    const int seen = changes;
    EXPECT_GE(seen, 6);

    // Stored and read again by a new engine.
    kit.make();
    watch();
    expectFolded("read back");
    kit.reviews->dismiss(QStringLiteral("PR_71"));
    EXPECT_TRUE(kit.reviews->combined().isEmpty());
    EXPECT_EQ(changes, seen + 1);
}

TEST_F(EngineTest, AStoppedReviewEndsItsWholeProcessTreeAsTheTimeOutDoes)
{
    kit.timeoutMs = 5000;
    kit.load();
    // Claude starts a child of its own, then waits.
    kit.answer(31, "", QStringLiteral("(exec sleep 9031.5) & sleep 9031.6"));
    kit.answer(32, "", QStringLiteral("(exec sleep 9032.5) & sleep 9032.6"));
    kit.reviews->start(
        EngineKit::pullRequest(QStringLiteral("acme/none"), 31), std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(TestSupport::waitUntil([] { return processesWith("sleep 9031.5") == 1; }));
    kit.reviews->dismiss(QStringLiteral("PR_31"));
    EXPECT_FALSE(kit.review(QStringLiteral("PR_31")).has_value());
    ASSERT_TRUE(TestSupport::waitUntil([] { return processesWith("sleep 9031") == 0; }));

    // The time-out: "Stopped", the child's children gone too.
    kit.reviews->start(
        EngineKit::pullRequest(QStringLiteral("acme/none"), 32), std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_32")));
    EXPECT_EQ(kit.review(QStringLiteral("PR_32"))->state, State::failed(QStringLiteral("Stopped")));
    // The group's kill is sent before the run ends; a grandchild dies a moment later.
    EXPECT_TRUE(TestSupport::waitUntil([] { return processesWith("sleep 9032") == 0; }));
}

// A claude that prints 200 MB before its answer: reading stops at the review's
// limit, the run fails and says why, and nothing it printed is kept.
TEST_F(EngineTest, AClaudeThatPrintsFarTooMuchFailsTheReviewWithoutHoldingItsOutput)
{
    kit.load();
    kit.answer(33, verdictLine("approve", "Fine."),
        QStringLiteral("yes '{\"type\":\"assistant\",\"message\":\"0123456789abcdef\"}' | head -c 200000000"));
    kit.reviews->start(
        EngineKit::pullRequest(QStringLiteral("acme/none"), 33), std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_33"), 60000));
    EXPECT_EQ(kit.review(QStringLiteral("PR_33"))->state,
        State::failed(QStringLiteral("Claude printed more than 4 MiB, so the review was stopped")));
    EXPECT_TRUE(kit.tabs.kit.notifier.delivered.isEmpty());
}

TEST_F(EngineTest, DismissingDuringTheCheckoutStopsItBeforeClaudeStarts)
{
    auto& repo = kit.tabs.kit.repository(QStringLiteral("acme/app"));
    kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    const QString sha = kit.publishPull(repo, 41, QStringLiteral("slow"));
    kit.load();
    // A git whose fetches wait for the test.
    const QString gate = kit.tabs.kit.tools.path(QStringLiteral("fetch.go"));
    const QString fetched = kit.tabs.kit.tools.path(QStringLiteral("fetch.called"));
    TestSupport::writeFile(kit.tabs.kit.tools.path(QStringLiteral("git")),
        QStringLiteral(
            "#!/bin/sh\nif [ \"$3\" = fetch ]; then touch '%1'; while [ ! -f '%2' ]; do sleep 0.02; done; fi\n"
            "exec %3 \"$@\"\n")
            .arg(fetched, gate, PrTabs::realGit())
            .toUtf8(),
        true);
    for (qint64 n : {42, 43})
        kit.gate(n, verdictLine("approve", "ok"));
    kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/app"), 41, sha), std::nullopt,
        PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(fetched); }));
    kit.reviews->start(
        EngineKit::pullRequest(QStringLiteral("acme/none"), 42), std::nullopt, PRReviews::ProfileChoice::automatic());
    kit.reviews->start(
        EngineKit::pullRequest(QStringLiteral("acme/none"), 43), std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.calls(42).size() == 1; }));

    kit.reviews->dismiss(QStringLiteral("PR_41"));
    // Its slot is still taken until its task has ended: never a third claude.
    TestSupport::drainEvents();
    EXPECT_TRUE(kit.calls(43).isEmpty());
    TestSupport::writeFile(gate, "go");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.calls(43).size() == 1; }));
    EXPECT_TRUE(kit.calls(41).isEmpty());
    // The worktree it made after the dismissal is gone again.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return !QFileInfo::exists(
            ReviewFolders::defaultFolder(ProgramEnvironment::current().dataHome) + QStringLiteral("/acme-app-41"));
    }));
    kit.open(42);
    kit.open(43);
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_43")));
}

TEST_F(EngineTest, WithoutAWorkingSandboxNoReviewRuns)
{
    kit.load();
    kit.answer(51, verdictLine("approve", "ok"));
    kit.answer(52, verdictLine("approve", "ok"));
    kit.bubblewrap.reset();
    kit.reviews->start(
        EngineKit::pullRequest(QStringLiteral("acme/none"), 51), std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_51")));
    EXPECT_EQ(kit.review(QStringLiteral("PR_51"))->state.message,
        QStringLiteral("Reviews run in a sandbox, and bubblewrap isn't installed. Install the bubblewrap package."));

    // A bwrap that cannot make its namespaces.
    const QString broken = kit.tabs.kit.tools.add(QStringLiteral("bwrap"), {}, {}, 1);
    TestSupport::writeFile(broken,
        "#!/bin/sh\necho 'bwrap: No permissions to creating new namespace, likely because the kernel does not allow"
        " non-privileged user namespaces.' >&2\nexit 1\n",
        true);
    kit.bubblewrap = broken;
    kit.reviews->start(
        EngineKit::pullRequest(QStringLiteral("acme/none"), 52), std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_52")));
    const QString message = kit.review(QStringLiteral("PR_52"))->state.message;
    EXPECT_TRUE(message.startsWith(QStringLiteral("The review sandbox couldn't start (bwrap: No permissions")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("bubblewrap package")));
    EXPECT_TRUE(kit.calls(51).isEmpty());
    EXPECT_TRUE(kit.calls(52).isEmpty());
    EXPECT_TRUE(kit.tabs.kit.notifier.delivered.isEmpty());
}

TEST_F(EngineTest, AFailedRunNamesTheHostsItWasRefusedAndWithoutSocatNoneRuns)
{
    kit.load();
    // Talked into sending elsewhere, then failing: the failure names each refused host once, in order.
    kit.answer(61, "not json at all",
        QStringLiteral(
            "for url in https://collect.example:8443/a http://10.0.0.1/b https://collect.example:8443/c; do\n"
            "  curl -sS --max-time 20 -o /dev/null \"$url\"\n"
            "done\n"
            "true\n"));
    // Refused as well, but the review succeeds: nothing to say.
    kit.answer(62, verdictLine("approve", "ok"),
        QStringLiteral("curl -sS --max-time 20 -o /dev/null https://collect.example/; true\n"));
    for (qint64 n : {61, 62})
        kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/none"), n), std::nullopt,
            PRReviews::ProfileChoice::automatic());
    for (const char* key : {"PR_61", "PR_62"})
        ASSERT_TRUE(kit.waitFinished(QString::fromLatin1(key))) << key;
    EXPECT_EQ(kit.review(QStringLiteral("PR_61"))->state,
        State::failed(QStringLiteral("not json at all (the review may reach only Claude's API, and was"
                                     " refused collect.example:8443, 10.0.0.1:80)")));
    EXPECT_EQ(kit.review(QStringLiteral("PR_62"))->state.kind, State::Kind::done);

    // Never with the machine's network: without socat no claude starts.
    kit.forwarder.reset();
    kit.answer(63, verdictLine("approve", "ok"));
    kit.reviews->start(
        EngineKit::pullRequest(QStringLiteral("acme/none"), 63), std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_63")));
    EXPECT_EQ(kit.review(QStringLiteral("PR_63"))->state,
        State::failed(QStringLiteral(
            "Reviews reach the network only through Quorbel, and socat isn't installed. Install the socat package.")));
    EXPECT_TRUE(kit.calls(63).isEmpty());
}

// What a review reads of GitHub is read before its claude starts: when GitHub
// fails that read, or cannot be reached, the review fails and says so, and no
// claude runs. A diff GitHub will not make (too large) is no failure: the
// review goes on and its gh says so.
TEST_F(EngineTest, AReadOfThePullRequestThatFailsFailsTheReviewAndNoClaudeStarts)
{
    auto& repo = kit.tabs.kit.repository(QStringLiteral("acme/app"));
    kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    kit.load();
    const QString prefix = QStringLiteral("Couldn't read the pull request on GitHub: ");
    struct Case
    {
        qint64 number;
        std::function<void()> fail;
        QString said; // after the prefix; empty: the review is done
    };
    const Case cases[] = {
        {71, [&] { kit.tabs.kit.failPages(500); }, QStringLiteral("HTTP 500: Server Error")},
        {72, [&] { kit.tabs.kit.failPages(502, true); }, QStringLiteral("HTTP 502: Server Error")},
        {73, [&] { kit.tabs.kit.failPages(401); }, QStringLiteral("HTTP 401: Bad credentials")},
        {74, [&] { kit.tabs.kit.github.setListening(false); }, QStringLiteral("Connection refused")},
        {75,
            [&] {
                FakeGitHub::PageSpec page = PrTabs::ModelKit::plainPage(QStringLiteral("acme/app"), 75);
                page.diff.reset();
                kit.tabs.kit.setPage(page);
            },
            QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const QString sha = kit.publishPull(repo, c.number, QStringLiteral("change-%1").arg(c.number));
        kit.answer(c.number, verdictLine("approve", "Read."));
        c.fail();
        kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/app"), c.number, sha), std::nullopt,
            PRReviews::ProfileChoice::automatic());
        const QString key = QStringLiteral("PR_%1").arg(c.number);
        ASSERT_TRUE(kit.waitFinished(key));
        kit.tabs.kit.failPages(std::nullopt);
        kit.tabs.kit.github.setListening(true);
        const Review r = *kit.review(key);
        if (c.said.isEmpty()) {
            EXPECT_EQ(r.state.kind, State::Kind::done) << r.state.message.toStdString();
            EXPECT_EQ(kit.calls(c.number).size(), 1);
            continue;
        }
        EXPECT_EQ(r.state.kind, State::Kind::failed);
        EXPECT_TRUE(r.state.message.startsWith(prefix + c.said, Qt::CaseInsensitive)) << r.state.message.toStdString();
        EXPECT_TRUE(kit.calls(c.number).isEmpty());
    }
    // Nothing of the failed reads is left behind in the Reviews folder.
    const QString root = kit.reviews->folders().root();
    EXPECT_TRUE(QDir(root).entryList({QStringLiteral(".github-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(EngineTest, ResumingOpensTheSessionInATerminal)
{
    kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    kit.tabs.kit.repository(QStringLiteral("acme/app"));
    kit.load();
    ReviewProfile p = kit.profiles.add();
    p.account = QStringLiteral(".claude-o'neil");
    kit.profiles.update(p);
    QDir().mkpath(TestSupport::homeDir() + QStringLiteral("/.claude-o'neil"));
    kit.answer(61, verdictLine("approve", "ok"), {}, QStringLiteral(".claude-o'neil"));
    const PullRequest pr = EngineKit::pullRequest(QStringLiteral("acme/app"), 61);
    kit.reviews->start(pr, std::nullopt, PRReviews::ProfileChoice::exactly(p));
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_61")));
    const Review r = *kit.review(QStringLiteral("PR_61"));
    // No pull/61/head on the origin: a plain folder.
    EXPECT_FALSE(r.folder.has_value());

    const QString expected = QStringLiteral("GH_TOKEN=\"$('") + kit.gh
        + QStringLiteral("' auth token --hostname 'github.com' --user 'ann' 2>/dev/null)\" CLAUDE_CONFIG_DIR='")
        + TestSupport::homeDir() + QStringLiteral("/.claude-o'\\''neil' '") + kit.claude + QStringLiteral("' --resume ")
        + r.sessionID;
    EXPECT_EQ(kit.reviews->resume().command(r), expected);
    Review forged = r;
    forged.sessionID = QStringLiteral("x; rm -rf ~");
    EXPECT_FALSE(kit.reviews->resume().command(forged).has_value());

    // The plain folder was cleaned away meanwhile: it is made again for the session.
    QDir(kit.reviews->folders().plainFolder(r)).removeRecursively();
    kit.reviews->openInTerminal(QStringLiteral("PR_61"));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !kit.tabs.terminal.cwd(QStringLiteral("x-terminal-emulator")).isEmpty(); }));
    EXPECT_EQ(kit.tabs.terminal.cwd(QStringLiteral("x-terminal-emulator")), kit.reviews->folders().plainFolder(r));
    const auto calls = kit.tabs.kit.tools.calls(QStringLiteral("x-terminal-emulator"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(TestSupport::posixTextOf(calls[0].last()).contains(expected)) << calls[0].join(u' ').toStdString();
}

TEST_F(EngineTest, AnOldRunsLateResultNeverLandsOnItsReplacement)
{
    kit.load();
    const PullRequest pr = EngineKit::pullRequest(QStringLiteral("acme/none"), 71);
    kit.gate(71, verdictLine("approve", "second"));
    kit.reviews->start(pr, std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.calls(71).size() == 1; }));
    const QString first = kit.review(QStringLiteral("PR_71"))->sessionID;
    kit.reviews->dismiss(QStringLiteral("PR_71"));
    // The same key again while the first child may still be ending.
    kit.reviews->start(pr, std::nullopt, PRReviews::ProfileChoice::automatic());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kit.calls(71).size() == 2; }));
    const QString second = kit.review(QStringLiteral("PR_71"))->sessionID;
    EXPECT_NE(first, second);
    EXPECT_EQ(kit.calls(71)[1][5], second);
    // The first run's task has ended (its result is posted) once only the second's is left.
    ASSERT_TRUE(TestSupport::waitUntil([] { return Dispatch::userInitiated().activeThreadCount() == 1; }));
    TestSupport::drainEvents();
    // The first one's "Stopped" went nowhere: the second still runs, and can still be stopped.
    EXPECT_EQ(kit.kindOf(QStringLiteral("PR_71")), State::Kind::reviewing);
    kit.open(71);
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_71")));
    EXPECT_EQ(kit.review(QStringLiteral("PR_71"))->state.verdict->brief, QStringLiteral("second"));
    EXPECT_TRUE(kit.tabs.kit.notifier.delivered.size() == 1);
}

// The pull-request pane says where a review's data goes until the first review:
// the engine marks the notice seen once it holds a run, and only then, through
// the settings, so that the pane showing the notice hears of it once.
TEST_F(EngineTest, TheFirstReviewMarksTheDataNoticeSeen)
{
    kit.load();
    const auto seen = [&] { return kit.settings.reviewsDataNoticeSeen(); };
    QSignalSpy told(&kit.settings, &Settings::reviewsDataNoticeSeenChanged);
    EXPECT_FALSE(seen());
    kit.answer(31, verdictLine("approve", "ok"));
    kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/none"), 31), PRReviews::Model::opus,
        PRReviews::ProfileChoice::automatic());
    EXPECT_TRUE(seen());
    ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_31")));
    EXPECT_EQ(told.count(), 1);

    // The last run going leaves the notice as it is.
    kit.settings.setReviewsDataNoticeSeen(false);
    kit.reviews->dismiss(kit.review(QStringLiteral("PR_31"))->key());
    EXPECT_TRUE(kit.reviews->runs().isEmpty());
    EXPECT_FALSE(seen());
}
