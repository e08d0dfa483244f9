#pragma once

#include "github/GitHubClient.h"
#include "github/GitHubEvent.h"
#include "github/GitHubRun.h"
#include "github/PullRequest.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

// What a poll's answer does to what the model knew: the pull requests to show,
// the events of their changes and of the user's pushes, and the pushes watched
// for that it has seen. Pure: state and answer in, new state and events out.
class GitHubPollApply final
{
public:
    // What the model remembers from one poll to the next.
    struct State
    {
        // The open pull requests of the last poll that listed them; none before the first.
        std::optional<QHash<QString, PullRequest>> knownPRs;
        QHash<QString, bool> knownActive; // push id -> whether it still ran
    };

    struct PullRequests
    {
        State state;
        QList<PullRequest> open;
        QList<GitHubEvent> events;
    };
    // `mergedHere`: ids merged from here lately; `showing`: those whose "merged"
    // state is on screen and so stay listed.
    static PullRequests pullRequests(State state, const GitHubClient::PullRequests& polled, const QSet<QString>& logins,
        const QHash<QString, QDateTime>& mergedHere, const QSet<QString>& showing, const QDateTime& now);

    struct Pushes
    {
        State state;
        QList<GitHubEvent> events;
    };
    // `loaded`: an earlier poll was published; `shown`: the open pull requests now.
    static Pushes pushes(State state, const QList<GitHubPush>& pushes, const QList<PullRequest>& shown,
        const QSet<QString>& logins, bool loaded, const QDateTime& now);

    using Watched = QHash<QString, std::pair<QString, QDateTime>>; // repo -> (commit, until)
    struct Watch
    {
        Watched watched;
        bool resolved = false; // a watched push showed among the runs
    };
    // Drops the watched pushes whose runs showed up or whose time ran out.
    static Watch watch(const Watched& watched, const QList<GitHubRun>& runs, const QDateTime& now);

    static QList<PullRequest> keepingUnanswered(
        const QList<PullRequest>& prs, const QList<PullRequest>& previous, const QSet<QString>& failed);
    static QList<PullRequest> withoutJustMerged(const QList<PullRequest>& prs,
        const QHash<QString, QDateTime>& mergedHere, const QSet<QString>& showing, const QDateTime& now);

private:
    static QList<GitHubEvent> changes(const QHash<QString, PullRequest>& previous, const QList<PullRequest>& open,
        const QList<PullRequest>& done, const QSet<QString>& logins, const QDateTime& now);
};
