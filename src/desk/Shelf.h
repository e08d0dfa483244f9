#pragma once

#include "settings/Setting.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QUuid>

class UserDefaults;

// Files parked on the notch's shelf, oldest first, at most 24, kept across
// runs under "shelfBookmarks" as plain absolute paths. Main thread only; the
// stored paths are checked on the pool, so a shelf of files on a slow disk (or
// a stored list of thousands) never holds the notch up.
class Shelf final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Shelf::Item> items READ items NOTIFY itemsChanged)
public:
    struct Item
    {
        QUuid id;
        QUrl url;
        bool operator==(const Item&) const = default;
    };

    static constexpr int limit = 24;
    static inline const Setting<QVariant> stored {QStringLiteral("shelfBookmarks")};

    // Restores the stored shelf, the newest 24 entries at most; files that are
    // gone are left out. The items come a moment later (restoring()).
    explicit Shelf(UserDefaults& defaults, QObject* parent = nullptr);
    ~Shelf() override;

    const QList<Item>& items() const { return m_items; }
    // The stored paths are still being checked.
    bool restoring() const { return m_restoring; }

    // Appends the files not yet on the shelf (called after every drop, also an empty one).
    void add(const QList<QUrl>& urls);
    // Removes every item with the item's id.
    void remove(const Item& item);
    void clear();
    // Writes the stored form from the items.
    void save();

Q_SIGNALS:
    void itemsChanged();

private:
    void restored(const QStringList& existing);

    UserDefaults& m_defaults;
    QList<Item> m_items;
    // The stored paths being checked; kept in the stored form until they are back.
    QStringList m_pending;
    bool m_restoring = false;
};
