#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>

// Files parked on the notch's shelf, oldest first.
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

    explicit Shelf(QObject* parent = nullptr);
    ~Shelf() override;

    const QList<Item>& items() const { return m_items; }

    // Appends the files not yet on the shelf (called after every drop, also an empty one).
    void add(const QList<QUrl>& urls);

Q_SIGNALS:
    void changed();

private:
    QList<Item> m_items;
};
