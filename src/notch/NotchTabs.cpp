/*
 * Picks the tab for an opening notch from a state passed in, and tells whether that state holds
 * news since the last close. Nothing is kept between calls, so they can come in any order. A tab's
 * title doubles as its text form.
 */
#include "notch/NotchTabs.h"

namespace NotchTabs {

QString title(NotchTab tab)
{
    switch (tab) {
    case NotchTab::nowPlaying:
        return QStringLiteral("Music");
    case NotchTab::agents:
        return QStringLiteral("Agents");
    case NotchTab::prs:
        return QStringLiteral("PRs");
    case NotchTab::ci:
        return QStringLiteral("CI");
    case NotchTab::shelf:
        return QStringLiteral("Shelf");
    }
    return {};
}

std::optional<NotchTab> fromText(const QString& text)
{
    // A tab missing from this list would still have a title but could not be read back from it.
    for (NotchTab t : {NotchTab::nowPlaying, NotchTab::agents, NotchTab::prs, NotchTab::ci, NotchTab::shelf})
        if (title(t) == text)
            return t;
    return std::nullopt;
}

std::optional<bool> githubEventsShown(bool expanded, NotchTab tab)
{
    if (!expanded || (tab != NotchTab::prs && tab != NotchTab::ci))
        return std::nullopt;
    return tab == NotchTab::prs;
}

NotchTab choose(const NotchOpeningState& s)
{
    // The first match wins, so the order of these tests is the priority; a waiting session beats
    // even a later push, as no dates are compared.
    if (!s.needsAttention.isEmpty())
        return NotchTab::agents;
    if (s.lastCompletion)
        return NotchTab::agents;
    std::optional<GitHubEvent> e = s.latest;
    if (!e && !s.unseen.isEmpty())
        e = s.unseen.first();
    if (e)
        return GitHubEvent::isPushKind(e->kind) ? NotchTab::ci : NotchTab::prs;
    // With music playing too, work falls through to the tests below.
    if (s.working && !s.isPlaying)
        return NotchTab::agents;
    if (s.hasContent)
        return NotchTab::nowPlaying;
    if (s.hasSessions)
        return NotchTab::agents;
    if (s.shelfHasItems)
        return NotchTab::shelf;
    return NotchTab::nowPlaying;
}

bool somethingNew(const NotchLeftOff& leftOff, const NotchOpeningState& s)
{
    // An id already waiting at the close is not news.
    for (const QString& id : s.needsAttention) {
        if (!leftOff.waiting.contains(id))
            return true;
    }
    // Strictly later; a missing date is the distant past.
    if (s.lastCompletion && *s.lastCompletion > leftOff.at)
        return true;
    if (s.latest && s.latest->date > leftOff.at)
        return true;
    for (const GitHubEvent& e : s.unseen) {
        if (e.date > leftOff.at)
            return true;
    }
    return false;
}

} // namespace NotchTabs
