/*
 * Keeps a capped list of local files and writes it to the user defaults from add(), remove() and
 * clear(). Stored paths return in two steps: the constructor filters them into m_pending and a
 * pool job tests which exist, then restored() puts those before whatever was added meanwhile.
 * Until then save() writes m_pending ahead of the items, so a save during the check keeps them
 * stored.
 */
#include "desk/Shelf.h"

#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QVariantList>

namespace {

// Longer is no path of this system's.
constexpr qsizetype kShelfMaxPath = 4096;

} // namespace

Shelf::Shelf(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    const QVariant stored = Shelf::stored.read(m_defaults);
    // A missing value is neither kind of list, so a first run starts empty and without a job.
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList)
        return;
    const QVariantList values = stored.toList();
    // One value of another kind makes the whole stored shelf unreadable.
    for (const QVariant& value : values)
        if (value.typeId() != QMetaType::QString)
            return;
    // Never more than the shelf holds: the newest entries.
    for (qsizetype i = qMax<qsizetype>(0, values.size() - limit); i < values.size(); ++i) {
        // With 60 stored values the loop covers 36 to 59. Entries refused here are not replaced by
        // older ones.
        const QString path = values[i].toString();
        if (path.size() <= kShelfMaxPath && QDir::isAbsolutePath(path))
            m_pending << path;
    }
    if (m_pending.isEmpty())
        return;
    m_restoring = true;
    const QFuture<QStringList> found = Dispatch::run(Dispatch::utility(), [paths = m_pending] {
        QStringList existing;
        for (const QString& path : paths)
            if (QFileInfo::exists(path))
                existing << path;
        return existing;
    });
    Dispatch::then(found, this, [this](const QStringList& existing) { restored(existing); });
}

Shelf::~Shelf() = default;

void Shelf::restored(const QStringList& existing)
{
    if (!m_restoring)
        return; // cleared meanwhile
    m_restoring = false;
    m_pending.clear();
    // Files dropped meanwhile are newer than the stored ones.
    QSet<QString> parked;
    // Clean paths are compared, so "/a/./b" and "/a/b" count as one file.
    for (const Item& item : std::as_const(m_items))
        parked.insert(QDir::cleanPath(item.url.toLocalFile()));
    QList<Item> items;
    for (const QString& path : existing)
        if (!parked.contains(QDir::cleanPath(path)))
            items.append(Item {QUuid::createUuid(), QUrl::fromLocalFile(path)});
    if (items.isEmpty())
        return;
    m_items = items + m_items;
    // The cut takes the oldest: 24 restored and 3 dropped meanwhile make 27, so the first 3
    // restored ones go.
    if (m_items.size() > limit)
        m_items.remove(0, m_items.size() - limit);
    Q_EMIT itemsChanged();
}

void Shelf::add(const QList<QUrl>& urls)
{
    QSet<QString> parked;
    for (const Item& item : std::as_const(m_items))
        parked.insert(QDir::cleanPath(item.url.toLocalFile()));
    QList<Item> added;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            continue;
        if (parked.contains(QDir::cleanPath(url.toLocalFile())))
            continue;
        added.append(Item {QUuid::createUuid(), url});
    }
    if (!added.isEmpty()) {
        m_items += added;
        if (m_items.size() > limit)
            m_items.remove(0, m_items.size() - limit);
        Q_EMIT itemsChanged();
    }
    save();
}

void Shelf::remove(const Item& item)
{
    const qsizetype before = m_items.size();
    // Only the id counts here; Item's own comparison would include the URL.
    m_items.removeIf([&](const Item& i) { return i.id == item.id; });
    if (m_items.size() != before)
        Q_EMIT itemsChanged();
    save();
}

void Shelf::clear()
{
    // The stored entries still being checked go too.
    m_restoring = false;
    // Emptied before save() below, which would otherwise write these paths back.
    m_pending.clear();
    const bool had = !m_items.isEmpty();
    m_items.clear();
    if (had)
        Q_EMIT itemsChanged();
    save();
}

void Shelf::save()
{
    // While the stored entries are checked they stay stored, before the new ones.
    QStringList paths = m_pending;
    for (const Item& item : std::as_const(m_items)) {
        const QString path = item.url.toLocalFile();
        // The constructor accepts absolute paths only, so others are not written.
        if (QDir::isAbsolutePath(path))
            paths << QDir::cleanPath(path);
    }
    if (paths.size() > limit)
        paths.remove(0, paths.size() - limit);
    stored.write(m_defaults, QVariantList(paths.cbegin(), paths.cend()));
}
