/*
 * Turns the bytes of an RSS feed into a list of releases and picks the newest one above a given
 * version. parse() first gathers the raw fields of the items and, once the reader reports no
 * error, keeps those with a numeric version and a web page. newest() ranks them through compare(),
 * which rests on versionParts(). The functions work on their arguments alone and keep no state
 * between calls.
 */
#include "app/UpdateFeed.h"

#include <QXmlStreamReader>

namespace {

bool isReleasePageAddress(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

struct UpdateFeedItem
{
    QString shortVersion;
    QString version;
    QString link;
    QString notes;
};

// Reads the text of the current element (mixed content ends the element).
QString feedElementText(QXmlStreamReader& xml)
{
    return xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
}

void readFeedEnclosure(QXmlStreamReader& xml, UpdateFeedItem& item)
{
    // The version may also ride on the enclosure; its download address is never used.
    for (const QXmlStreamAttribute& a : xml.attributes()) {
        // Attributes fill a field only while it is empty, whereas readFeedItem() assigns elements
        // unconditionally. A version element with text therefore wins whether it comes before or
        // after the enclosure.
        if (a.name() == QLatin1String("shortVersionString") && item.shortVersion.isEmpty())
            item.shortVersion = a.value().toString().trimmed();
        else if (a.name() == QLatin1String("version") && item.version.isEmpty())
            item.version = a.value().toString().trimmed();
    }
    xml.skipCurrentElement();
}

UpdateFeedItem readFeedItem(QXmlStreamReader& xml)
{
    UpdateFeedItem item;
    while (xml.readNextStartElement()) {
        // This is the name without its prefix, so the namespace is checked separately for "link":
        // a prefixed one such as atom:link is skipped. Each branch must read its element to the
        // end tag, or the loop would descend into it.
        const auto name = xml.name();
        if (name == QLatin1String("shortVersionString"))
            item.shortVersion = feedElementText(xml);
        else if (name == QLatin1String("version"))
            item.version = feedElementText(xml);
        else if (name == QLatin1String("link") && xml.namespaceUri().isEmpty())
            item.link = feedElementText(xml);
        else if (name == QLatin1String("releaseNotesLink"))
            item.notes = feedElementText(xml);
        else if (name == QLatin1String("enclosure"))
            readFeedEnclosure(xml, item);
        else
            xml.skipCurrentElement();
    }
    return item;
}

} // namespace

namespace UpdateFeed {

std::optional<QList<quint64>> versionParts(const QString& version)
{
    QString text = version.trimmed();
    if (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    if (text.isEmpty())
        return std::nullopt;
    QList<quint64> parts;
    for (const QString& part : text.split(QLatin1Char('.'))) {
        // "1..2" has an empty part and is refused. Nine digits at most keep the conversion below
        // far from overflowing.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        parts << part.toULongLong();
    }
    return parts;
}

int compare(const QString& a, const QString& b)
{
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    // Two versions that don't parse count as equal.
    if (!pa || !pb)
        return pa ? 1 : (pb ? -1 : 0);
    // Numbers are compared, not text: for "1.2" and "1.10" the first parts tie, then 2 < 10 gives
    // -1.
    for (qsizetype i = 0; i < qMax(pa->size(), pb->size()); ++i) {
        const quint64 x = i < pa->size() ? pa->at(i) : 0;
        const quint64 y = i < pb->size() ? pb->at(i) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<QList<Release>> parse(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss"))
        return std::nullopt;
    // Raw items wait here until the channel is read through, because its link, the last choice for
    // a page, may come after them.
    QList<UpdateFeedItem> items;
    QString channelLink;
    bool sawChannel = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("item"))
                items << readFeedItem(xml);
            else if (xml.name() == QLatin1String("link") && xml.namespaceUri().isEmpty())
                channelLink = feedElementText(xml);
            else
                xml.skipCurrentElement();
        }
    }
    // The loops above also end on malformed XML, so the error shows only here. A feed cut off
    // midway gives nothing rather than its first items.
    if (xml.hasError() || !sawChannel)
        return std::nullopt;

    QList<Release> releases;
    for (const UpdateFeedItem& item : items) {
        const QString version = !item.shortVersion.isEmpty() ? item.shortVersion : item.version;
        if (!versionParts(version))
            continue;
        QUrl page;
        // The first usable address wins; an empty or relative one, or another scheme, falls
        // through to the next.
        for (const QString& candidate : {item.link, item.notes, channelLink}) {
            const QUrl url(candidate, QUrl::StrictMode);
            if (isReleasePageAddress(url)) {
                page = url;
                break;
            }
        }
        if (page.isEmpty())
            continue;
        QString shown = version.trimmed();
        if (shown.startsWith(QLatin1Char('v')))
            shown.remove(0, 1);
        releases << Release {shown, page};
    }
    return releases;
}

std::optional<Release> newest(const QList<Release>& releases, const QString& current)
{
    std::optional<Release> best;
    for (const Release& r : releases) {
        // An equal version is not newer. If `current` doesn't parse, it ranks below every numeric
        // version, so the newest release is returned.
        if (compare(r.version, current) <= 0)
            continue;
        // Strictly greater, so of two equal versions the first in the list stays.
        if (!best || compare(r.version, best->version) > 0)
            best = r;
    }
    return best;
}

} // namespace UpdateFeed
