#pragma once

// The outside text a user may meet at its worst, on the application's real
// paths: three live Claude Code sessions whose transcripts hold pasted logs,
// endless words, piles of combining marks, mixed scripts, emoji sequences and
// nested Markdown (each message as large as the transcript readers' windows
// let through), a hook message of a megabyte, and pull requests on the fake
// GitHub with titles of a megabyte or of 5,000 marks on one letter.
#include "agents/ClaudeHooks.h"

#include "AgentProcess.h"
#include "AgentsTestUtil.h"
#include "GitHubRoadKit.h"
#include "HookTestUtil.h"
#include "HugeTexts.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace HugeTexts {

class Scene
{
public:
    // `huge`: the shapes above; else ordinary text on the same road, for comparison.
    explicit Scene(bool huge = true)
        : m_huge(huge)
    {
    }

    static constexpr int sessionCount = 3;
    static constexpr int pullRequestCount = 3;
    static inline const QString folder = QStringLiteral("/home/me/src/site");

    // A session's transcript as Claude Code writes it: its AI title, the user's
    // request and the reply.
    struct SessionText
    {
        const char* name;
        QString title;
        QString request;
        QString reply;
    };

    static QString pileOfMarks() { return markedLetters(1, 5000); }

    // The pull requests GitHub lists, each with a detail (bob's, so the list
    // must show others' pull requests too) and a failed check named as it is
    // titled: a check's name is a stranger's text as well.
    void listPullRequests(GitHubRoad::Kit& road) const
    {
        const QStringList titles = m_huge
            ? QStringList {words(1 << 20), pileOfMarks(), bidiMix(1 << 20) + emojiSequences(2000)}
            : QStringList {QStringLiteral("Retry the upload"), QStringLiteral("Fix the parser on empty input"),
                QStringLiteral("Bump the cache key")};
        QList<FakeGitHub::PRSpec> specs;
        for (int i = 0; i < titles.size(); ++i) {
            specs.append(GitHubRoad::pullRequest(QStringLiteral("PR_H%1").arg(i), 20 + i, titles[i],
                QStringLiteral("topic-%1").arg(i), QStringLiteral("bob"),
                QDateTime::currentDateTimeUtc().addSecs(-60 - i)));
            const FakeGitHub::CheckSpec check {m_huge ? titles[i] : QStringLiteral("build"),
                QStringLiteral("COMPLETED"), QStringLiteral("FAILURE"),
                QStringLiteral("https://github.com/acme/app/actions/runs/%1").arg(100 + i)};
            road.kit.setDetail(specs.last().id, {QStringLiteral("main"), 40, 2, 1, {check}});
        }
        road.kit.setPullRequests(specs);
        road.kit.runs(QStringLiteral("acme/app"), {});
    }

    // The live sessions, their transcripts written; false when one could not be.
    bool addSessions()
    {
        return addSessions(m_huge
            ? std::vector<SessionText> {
                {"words", words(20'000), oneWord(200'000), words(1 << 20)},
                {"marks", pileOfMarks(), markedLetters(2000, 40),
                    pileOfMarks() + QStringLiteral(" and ") + markedLetters(3000, 20)},
                {"scripts", bidiMix(20'000), bidiMix(100'000) + emojiSequences(3000),
                    shortLines(50'000) + QLatin1Char('\n') + nestedMarkdown(3000)},
            }
            : std::vector<SessionText> {
                {"words", QStringLiteral("Fix the flaky parser test"), QStringLiteral("Why does it fail on CI?"),
                    QStringLiteral("The fixture reads the **locale**; `make test` passes with LANG=C.")},
                {"marks", QStringLiteral("Tidy the site"), QStringLiteral("Move the styles into one file"),
                    QStringLiteral("Done: styles live in `site.css` now.\n- header\n- footer")},
                {"scripts", QStringLiteral("Translate the landing page"), QStringLiteral("שלום, make it Hebrew"),
                    QStringLiteral("The page is in Hebrew now: שלום עולם.")},
            });
    }
    // A live session for each of these texts.
    bool addSessions(const std::vector<SessionText>& texts)
    {
        const QString projects = TestSupport::homeDir() + QStringLiteral("/.claude/projects/-home-me-src-site/");
        for (const SessionText& text : texts) {
            agents.push_back(std::make_unique<TestSupport::HostedAgent>(QStringList {}));
            const QString id = AgentsTest::freshID(text.name);
            ids.append(id);
            const double now = double(QDateTime::currentMSecsSinceEpoch());
            if (agents.back()->pid <= 0
                || !TestSupport::writeFile(projects + id + QStringLiteral(".jsonl"), transcript(text))
                || !TestSupport::writeClaudeSession(
                    {agents.back()->pid, id, folder, QStringLiteral("idle"), now - 1000, now - 600'000.0}))
                return false;
        }
        return true;
    }

    // A megabyte of words as a Notification hook's message: the first session needs you.
    QString message() const
    {
        return m_huge ? words(1 << 20) : QStringLiteral("Claude needs your input on the schema");
    }
    std::unique_ptr<HookTest::HookCall> needsYou(const ClaudeHooks::Endpoint& endpoint) const
    {
        const QJsonObject body {{QStringLiteral("session_id"), ids.first()}, {QStringLiteral("cwd"), folder},
            {QStringLiteral("hook_event_name"), QStringLiteral("Notification")},
            {QStringLiteral("notification_type"), QStringLiteral("agent_needs_input")},
            {QStringLiteral("message"), message()}};
        return std::make_unique<HookTest::HookCall>(
            ClaudeHooks::command(QStringLiteral("/claude/notification"), 60, endpoint),
            QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    std::vector<std::unique_ptr<TestSupport::HostedAgent>> agents;
    QStringList ids;

private:
    bool m_huge;

    static QByteArray transcript(const SessionText& s)
    {
        const QJsonObject title {
            {QStringLiteral("type"), QStringLiteral("ai-title")}, {QStringLiteral("aiTitle"), s.title}};
        // The messages' keys in the order Claude Code writes them: a message
        // longer than the readers' tails is shown from its start.
        return AgentsTest::jsonLine(title) + AgentsTest::claudeCodeLine(QStringLiteral("user"), s.request)
            + AgentsTest::claudeCodeLine(QStringLiteral("assistant"), s.reply);
    }
};

} // namespace HugeTexts
