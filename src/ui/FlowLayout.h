#pragma once

#include <QLayout>
#include <QList>
#include <QSize>

// Items at their ideal size, left to right, breaking into a new row when the
// next item would pass the width; one spacing between items and between rows.
// An item wider than the whole width gets a row of its own and is not shrunk.
// Nothing is cached: the rows are worked out afresh for every query (they hold
// a handful of chips).
class FlowLayout final : public QLayout
{
    Q_OBJECT
public:
    // Where an item sits in a row taller than itself.
    enum class RowAlignment { center, top };

    struct Row
    {
        QList<int> items; // indices, in order
        int width = 0;
        int height = 0;
        bool operator==(const Row&) const = default;
    };

    // The rows of items of these ideal sizes in a width (negative: unbounded).
    static QList<Row> arrange(const QList<QSize>& sizes, int width, int spacing);
    // The height of those rows: their heights and the spacing between them.
    static int height(const QList<Row>& rows, int spacing);

    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 0, RowAlignment alignment = RowAlignment::center);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // One row of everything (no width proposed).
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> shown() const;
    static QList<QSize> sizes(const QList<QLayoutItem*>& items);

    QList<QLayoutItem*> m_items;
    RowAlignment m_alignment;
};
