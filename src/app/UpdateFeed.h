#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The update feed: an RSS channel whose items are releases, each with a
// version and a release page (the common appcast form). Pure; never throws.
namespace UpdateFeed {

struct Release
{
    QString version; // as shown to the user: "1.5.0"
    QUrl page; // where the release is described and offered
    bool operator==(const Release&) const = default;
};

// The releases of a feed, in feed order; none when the text is no RSS
// channel. Items without a numeric version or without an http(s) page (their
// own link, their release-notes link, else the channel's link) are left out.
std::optional<QList<Release>> parse(const QByteArray& xml);

// "1.10.2" → {1, 10, 2}; a leading "v" is allowed; none for anything else.
std::optional<QList<quint64>> versionParts(const QString& version);
// Numeric order, missing parts counting as 0: "1.2" == "1.2.0" < "1.10".
// Versions that do not parse sort below every other.
int compare(const QString& a, const QString& b);

// The newest release above `current`, if any.
std::optional<Release> newest(const QList<Release>& releases, const QString& current);

} // namespace UpdateFeed
