#include "desk/Shelf.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QVariantList>

Shelf::Shelf(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    const QVariant stored = m_defaults.object(key);
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList)
        return;
    QList<Item> restored;
    for (const QVariant& value : stored.toList()) {
        // One value of another kind makes the whole stored shelf unreadable.
        if (value.typeId() != QMetaType::QString)
            return;
        const QString path = value.toString();
        if (!QDir::isAbsolutePath(path) || !QFileInfo::exists(path))
            continue;
        restored.append(Item {QUuid::createUuid(), QUrl::fromLocalFile(path)});
    }
    m_items = restored;
}

Shelf::~Shelf() = default;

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
        Q_EMIT changed();
    }
    save();
}

void Shelf::remove(const Item& item)
{
    const qsizetype before = m_items.size();
    m_items.removeIf([&](const Item& i) { return i.id == item.id; });
    if (m_items.size() != before)
        Q_EMIT changed();
    save();
}

void Shelf::clear()
{
    const bool had = !m_items.isEmpty();
    m_items.clear();
    if (had)
        Q_EMIT changed();
    save();
}

void Shelf::save()
{
    QVariantList paths;
    for (const Item& item : std::as_const(m_items)) {
        const QString path = item.url.toLocalFile();
        if (QDir::isAbsolutePath(path))
            paths << QDir::cleanPath(path);
    }
    m_defaults.set(key, paths);
}
