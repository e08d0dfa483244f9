#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>

class UserDefaults;

// Files parked on the notch's shelf, oldest first, at most 24, kept across
// runs under "shelfBookmarks" as plain absolute paths. Main thread only.
class Shelf final : public QObject
{
    Q_OBJECT
public:
    struct Item
    {
        QUuid id;
        QUrl url;
        bool operator==(const Item&) const = default;
    };

    static constexpr int limit = 24;
    static inline const QString key = QStringLiteral("shelfBookmarks");

    // Restores the stored shelf; files that are gone are left out.
    explicit Shelf(UserDefaults& defaults, QObject* parent = nullptr);
    ~Shelf() override;

    const QList<Item>& items() const { return m_items; }

    // Appends the files not yet on the shelf (called after every drop, also an empty one).
    void add(const QList<QUrl>& urls);
    // Removes every item with the item's id.
    void remove(const Item& item);
    void clear();
    // Writes the stored form from the items.
    void save();

Q_SIGNALS:
    void changed();

private:
    UserDefaults& m_defaults;
    QList<Item> m_items;
};
