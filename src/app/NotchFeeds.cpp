/*
 * Derives four snapshots from the feature models and pushes them into the NotchFeed. A signal
 * carries no data here: it makes the slot rebuild its whole snapshot through a static function
 * that reads nothing but the Models it is given. Which signals reach which slot follows from what
 * each snapshot reads, so a new field may need a new connection in the constructor.
 */
#include "app/NotchFeeds.h"

#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "desk/NowPlaying.h"
#include "desk/Shelf.h"
#include "github/GitHubActions.h"

NotchFeeds::NotchFeeds(Models models, NotchFeed& feed, QObject* parent)
    : QObject(parent)
    , m_models(models)
    , m_feed(feed)
{
    const Agents* agents = &m_models.agents;
    const AgentBridge* bridge = &m_models.bridge;
    const GitHubActions* ci = &m_models.ci;
    const NowPlaying* playing = &m_models.nowPlaying;
    for (auto signal : {&Agents::sessionsChanged, &Agents::attentionChanged}) {
        connect(agents, signal, this, &NotchFeeds::feedOpeningState);
        connect(agents, signal, this, &NotchFeeds::feedActivity);
    }
    // The prompt counts: the cards and the questions.
    for (auto signal : {&AgentBridge::approvalsChanged, &AgentBridge::questionsChanged}) {
        connect(bridge, signal, this, &NotchFeeds::feedActivity);
        connect(bridge, signal, this, &NotchFeeds::feedMarks);
    }
    // Whether something plays, and whether a track is known.
    for (auto signal : {&NowPlaying::trackChanged, &NowPlaying::playbackChanged}) {
        connect(playing, signal, this, &NotchFeeds::feedOpeningState);
        connect(playing, signal, this, &NotchFeeds::feedActivity);
        connect(playing, signal, this, &NotchFeeds::feedMusic);
    }
    // Only the opening state reads the shelf, so the other three snapshots need no update here.
    connect(&m_models.shelf, &Shelf::itemsChanged, this, &NotchFeeds::feedOpeningState);
    connect(ci, &GitHubActions::alertsChanged, this, &NotchFeeds::feedOpeningState);
    // Muted repositories change which unseen events count.
    for (auto signal :
        {&GitHubActions::alertsChanged, &GitHubActions::runningChanged, &GitHubActions::filtersChanged}) {
        connect(ci, signal, this, &NotchFeeds::feedActivity);
        connect(ci, signal, this, &NotchFeeds::feedMarks);
    }
    // The connections report later changes only; these calls give the feed its first values.
    feedOpeningState();
    feedActivity();
    feedMarks();
    feedMusic();
}

void NotchFeeds::feedOpeningState()
{
    m_feed.setOpeningState(openingState(m_models));
}

void NotchFeeds::feedActivity()
{
    m_feed.setActivity(activity(m_models));
}

void NotchFeeds::feedMarks()
{
    m_feed.setMarks(marks(m_models));
}

void NotchFeeds::feedMusic()
{
    m_feed.setMusic(music(m_models));
}

NotchMusic NotchFeeds::music(const Models& m)
{
    return {m.nowPlaying.artwork(), m.nowPlaying.isPlaying()};
}

NotchOpeningState NotchFeeds::openingState(const Models& m)
{
    NotchOpeningState s;
    for (const AgentSession& session : m.agents.needsAttention())
        s.needsAttention.insert(session.id);
    // Without a completion the field keeps its default.
    if (const auto& completion = m.agents.lastCompletion())
        s.lastCompletion = completion->date;
    s.latest = m.ci.latest();
    s.unseen = m.ci.unseen();
    s.working = !m.agents.working().isEmpty();
    s.isPlaying = m.nowPlaying.isPlaying();
    s.hasContent = m.nowPlaying.hasContent();
    s.hasSessions = !m.agents.sessions().isEmpty();
    s.shelfHasItems = !m.shelf.items().isEmpty();
    return s;
}

ActivityInputs NotchFeeds::activity(const Models& m)
{
    ActivityInputs in;
    if (const auto& completion = m.agents.lastCompletion())
        in.lastCompletion = completion->session;
    in.latest = m.ci.latest();
    in.needsAttention = int(m.agents.needsAttention().size());
    in.pendingPrompts = int(m.bridge.approvals().size() + m.bridge.questions().size());
    // Every tool other than claude counts as codex: three working sessions, one of them claude,
    // give 1 and 2.
    for (const AgentSession& s : m.agents.working()) {
        if (s.tool == AgentSession::Tool::claude)
            ++in.claudeWorking;
        else
            ++in.codexWorking;
    }
    // Goes through all sessions, not just the working ones counted above.
    for (const AgentSession& s : m.agents.sessions()) {
        if (s.status == AgentSession::Status::yourTurn)
            ++in.yourTurn;
    }
    in.isPlaying = m.nowPlaying.isPlaying();
    // Narrower than the field of the same name in the opening state: a paused track that is still
    // known gives true there and false here.
    in.hasContent = in.isPlaying && m.nowPlaying.hasContent();
    in.unseenTone = m.ci.unseenTone();
    // Tone and count go together: without a tone the count is 0, even if the unseen list has
    // entries.
    in.unseenCount = in.unseenTone ? int(m.ci.unseen().size()) : 0;
    in.myRunningCount = m.ci.myRunningCount();
    in.runningLabel = m.ci.runningLabel();
    in.runningLabelIsFresh = m.ci.runningLabelIsFresh();
    return in;
}

NotchTabMarks NotchFeeds::marks(const Models& m)
{
    NotchTabMarks marks;
    // The same sum as pendingPrompts in activity(); keep the two alike so that the tab and the
    // closed notch agree.
    marks.prompts = int(m.bridge.approvals().size() + m.bridge.questions().size());
    // The flag picks the kind: true asks for the pull requests' tone, false for that of the
    // pushes.
    marks.pullRequestsTone = m.ci.unseenTone(true);
    marks.pushesTone = m.ci.unseenTone(false);
    marks.pullRequestChecksRunning = m.ci.pullRequestChecksRunning();
    marks.myPushesRunning = m.ci.myRunningPushes();
    marks.alert = m.ci.unseenAlert();
    return marks;
}
