#pragma once

#include "notch/NotchFeed.h"

#include <QObject>

class AgentBridge;
class Agents;
class GitHubActions;
class NowPlaying;
class Shelf;

// Feeds the notch what it shows of the feature models: its opening state, the
// closed notch's activity and the tabs' marks, each recomputed when a model it
// reads changes (the feed passes on only real changes).
class NotchFeeds final : public QObject
{
    Q_OBJECT
public:
    struct Models
    {
        const Agents& agents;
        const AgentBridge& bridge;
        const GitHubActions& ci;
        const NowPlaying& nowPlaying;
        const Shelf& shelf;
    };

    NotchFeeds(Models models, NotchFeed& feed, QObject* parent = nullptr);

    static NotchOpeningState openingState(const Models& m);
    static ActivityInputs activity(const Models& m);
    static NotchTabMarks marks(const Models& m);
    static NotchMusic music(const Models& m);

private:
    void feedOpeningState();
    void feedActivity();
    void feedMarks();
    void feedMusic();

    Models m_models;
    NotchFeed& m_feed;
};
