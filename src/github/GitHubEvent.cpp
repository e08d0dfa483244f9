#include "github/GitHubEvent.h"

#include <QStringList>

GitHubEvent::Tone GitHubEvent::tone(Kind kind)
{
    switch (kind) {
    case Kind::checksPassed:
    case Kind::approved:
    case Kind::merged:
    case Kind::pushPassed:
        return Tone::good;
    case Kind::closed:
        return Tone::neutral;
    case Kind::changesRequested:
    case Kind::reviewed:
    case Kind::reviewRequested:
    case Kind::conflicts:
        return Tone::warning;
    case Kind::checksFailed:
    case Kind::pushFailed:
        return Tone::bad;
    }
    return Tone::neutral;
}

std::optional<GitHubEvent::Tone> GitHubEvent::toneFromRaw(int raw)
{
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return Tone(raw);
}

QString GitHubEvent::headline() const
{
    switch (kind) {
    case Kind::checksPassed:
        return QStringLiteral("Checks passed");
    case Kind::checksFailed:
        return QStringLiteral("Checks failed");
    case Kind::approved:
        return by ? QStringLiteral("Approved by ") + *by : QStringLiteral("Approved");
    case Kind::changesRequested:
        return by ? *by + QStringLiteral(" requested changes") : QStringLiteral("Changes requested");
    case Kind::reviewed:
        return by ? *by + QStringLiteral(" reviewed") : QStringLiteral("New review");
    case Kind::reviewRequested:
        return by ? *by + QStringLiteral(" asked for your review") : QStringLiteral("Review requested");
    case Kind::conflicts:
        return QStringLiteral("Merge conflicts");
    case Kind::merged:
        return by ? QStringLiteral("Merged by ") + *by : QStringLiteral("Merged");
    case Kind::closed:
        return QStringLiteral("Closed");
    case Kind::pushPassed:
        return QStringLiteral("CI passed");
    case Kind::pushFailed:
        return QStringLiteral("CI failed");
    }
    return {};
}

QString GitHubEvent::repoName() const
{
    const QStringList pieces = repo.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? repo : pieces.last();
}

QString GitHubEvent::shortContext() const
{
    switch (kind) {
    case Kind::approved:
    case Kind::changesRequested:
    case Kind::reviewed:
    case Kind::reviewRequested:
    case Kind::merged:
        if (by) {
            const QString word = kind == Kind::reviewRequested ? QStringLiteral("from") : QStringLiteral("by");
            return word + QLatin1Char(' ') + *by + QStringLiteral(" · ") + repoName();
        }
        break;
    default:
        break;
    }
    return context;
}
