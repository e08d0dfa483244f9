/*
 * Holds the latest value of each part of the feed. A setter ignores an equal value and otherwise
 * stores before it signals, so a slot reading the getter sees the new value.
 */
#include "notch/NotchFeed.h"

void NotchFeed::setOpeningState(const NotchOpeningState& state)
{
    if (state == m_opening)
        return;
    m_opening = state;
    Q_EMIT openingStateChanged();
}

void NotchFeed::setActivity(const ActivityInputs& inputs)
{
    if (inputs == m_activity)
        return;
    m_activity = inputs;
    Q_EMIT activityChanged();
}

void NotchFeed::setMarks(const NotchTabMarks& marks)
{
    if (marks == m_marks)
        return;
    m_marks = marks;
    Q_EMIT marksChanged();
}

void NotchFeed::setMusic(const NotchMusic& music)
{
    if (music == m_music)
        return;
    m_music = music;
    Q_EMIT musicChanged();
}
