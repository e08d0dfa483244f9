/*
 * Wraps layout items into rows and places them. arrange() alone decides where rows break, working
 * on plain sizes; heightForWidth(), sizeHint() and setGeometry() feed it the size hints of the
 * items that are not empty, so measuring and placing share one rule. The layout owns its items
 * until takeAt() hands them out.
 */
#include "ui/FlowLayout.h"

#include <QWidget>

QList<FlowLayout::Row> FlowLayout::arrange(const QList<QSize>& sizes, int width, int spacing)
{
    QList<Row> rows;
    Row row;
    for (int i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes[i];
        // The first item of a row adds no spacing. Widths 30, 40 and 30 with spacing 5 in a width
        // of 80 give 30, then 75, then 110, so the third item breaks.
        const int wider = row.items.isEmpty() ? size.width() : row.width + spacing + size.width();
        // Only a greater width breaks: an item that fits exactly stays on the row.
        if (!row.items.isEmpty() && width >= 0 && wider > width) {
            rows.append(row);
            row = Row {{i}, size.width(), size.height()};
            continue;
        }
        row.items.append(i);
        row.width = wider;
        row.height = qMax(row.height, size.height());
    }
    if (!row.items.isEmpty())
        rows.append(row);
    return rows;
}

int FlowLayout::height(const QList<Row>& rows, int spacing)
{
    if (rows.isEmpty())
        return 0;
    // One gap fewer than there are rows; without the return above, no rows would give minus one
    // spacing.
    int total = spacing * int(rows.size() - 1);
    for (const Row& row : rows)
        total += row.height;
    return total;
}

FlowLayout::FlowLayout(QWidget* parent, int spacing, RowAlignment alignment)
    : QLayout(parent)
    , m_alignment(alignment)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

FlowLayout::~FlowLayout()
{
    // takeAt() shortens the list, so index 0 is the next item each time, until the empty list
    // gives null.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, as QLayout asks of itemAt().
    return m_items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

QList<QLayoutItem*> FlowLayout::shown() const
{
    // Hidden widgets take no room.
    QList<QLayoutItem*> out;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            out.append(item);
    return out;
}

QList<QSize> FlowLayout::sizes(const QList<QLayoutItem*>& items)
{
    QList<QSize> out;
    out.reserve(items.size());
    for (QLayoutItem* item : items)
        out.append(item->sizeHint());
    return out;
}

int FlowLayout::heightForWidth(int width) const
{
    // The width is clamped to 0 below because arrange() reads a negative one as unbounded, and
    // margins wider than the width would then be measured as a single row.
    const QMargins m = contentsMargins();
    return height(arrange(sizes(shown()), qMax(0, width - m.left() - m.right()), spacing()), spacing()) + m.top()
        + m.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    const QList<Row> rows = arrange(sizes(shown()), -1, spacing());
    const int width = rows.isEmpty() ? 0 : rows.first().width;
    return QSize(width + m.left() + m.right(), height(rows, spacing()) + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // It wraps to any width; an item wider than the row overflows it instead of widening the parent.
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Row indices count the shown items only, so they index this list and its sizes, not m_items.
    const QList<QLayoutItem*> items = shown();
    const QList<QSize> ideal = sizes(items);
    int y = area.top();
    for (const Row& row : arrange(ideal, area.width(), spacing())) {
        int x = area.left();
        for (int i : row.items) {
            const QSize size = ideal[i];
            // When centred, an item 10 high in a row 16 high sits 3 below the row's top.
            const int top = m_alignment == RowAlignment::center ? y + (row.height - size.height()) / 2 : y;
            items[i]->setGeometry(QRect(QPoint(x, top), size));
            x += size.width() + spacing();
        }
        y += row.height + spacing();
    }
}
