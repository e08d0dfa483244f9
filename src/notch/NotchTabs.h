#pragma once

#include "notch/NotchFeed.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

// The expanded notch's tabs; the text is also the title.
enum class NotchTab { nowPlaying, agents, prs, ci, shelf };

// When the notch last closed and which sessions then needed the user.
struct NotchLeftOff
{
    QDateTime at;
    QSet<QString> waiting;
};

// The tabs' titles and the rules of which one an opening notch shows.
namespace NotchTabs {

QString title(NotchTab tab);
std::optional<NotchTab> fromText(const QString& text);
// The GitHub events the user sees now, which count as seen: the pull
// requests' (true) while the notch is open on its PRs tab, the pushes'
// (false) on its CI tab; none otherwise.
std::optional<bool> githubEventsShown(bool expanded, NotchTab tab);
// The tab that shows what is newest of `state`.
NotchTab choose(const NotchOpeningState& state);
// Whether anything in `state` came after the close that left `leftOff`.
bool somethingNew(const NotchLeftOff& leftOff, const NotchOpeningState& state);

} // namespace NotchTabs
