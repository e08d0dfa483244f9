#pragma once

#include "github/GitHubEvent.h"
#include "notch/NotchActivity.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// What decides the tab of an opening notch and whether anything is new since
// it last closed.
struct NotchOpeningState
{
    QSet<QString> needsAttention; // ids of the sessions waiting for the user
    std::optional<QDateTime> lastCompletion; // when the last finished turn ended
    std::optional<GitHubEvent> latest;
    QList<GitHubEvent> unseen;
    bool working = false;
    bool isPlaying = false;
    bool hasContent = false;
    bool hasSessions = false;
    bool shelfHasItems = false;

    bool operator==(const NotchOpeningState&) const = default;
};

// The marks on the expanded notch's tab buttons and the closed notch's glow.
struct NotchTabMarks
{
    int prompts = 0; // the Agents tab's badge: approvals and questions
    std::optional<GitHubEvent::Tone> pullRequestsTone; // of the unseen events of each tab
    std::optional<GitHubEvent::Tone> pushesTone;
    bool pullRequestChecksRunning = false;
    bool myPushesRunning = false;
    std::optional<GitHubEvent> alert; // the unseen event the glow shows

    bool operator==(const NotchTabMarks&) const = default;
};

// The closed notch's music: the cover, and whether the equalizer moves.
struct NotchMusic
{
    std::optional<QImage> artwork;
    bool playing = false;

    bool operator==(const NotchMusic&) const = default;
};

// What the notch shows of the feature models. The application feeds it; each
// part sends its signal only when its value changed. Main thread only.
class NotchFeed final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const NotchOpeningState& openingState() const { return m_opening; }
    // The models' part of what the closed notch shows: the notch adds its own
    // measures and the names setting.
    const ActivityInputs& activity() const { return m_activity; }
    const NotchTabMarks& marks() const { return m_marks; }
    const NotchMusic& music() const { return m_music; }

    void setOpeningState(const NotchOpeningState& state);
    void setActivity(const ActivityInputs& inputs);
    void setMarks(const NotchTabMarks& marks);
    void setMusic(const NotchMusic& music);

Q_SIGNALS:
    void openingStateChanged();
    void activityChanged();
    void marksChanged();
    void musicChanged();

private:
    NotchOpeningState m_opening;
    ActivityInputs m_activity;
    NotchTabMarks m_marks;
    NotchMusic m_music;
};
