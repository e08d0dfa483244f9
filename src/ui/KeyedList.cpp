/*
 * Shows a long keyed list with widgets for the rows near the visible part and the one holding the
 * keyboard, and places them by hand instead of through a layout. Setters, scrolling, resizing and
 * layout requests change the keys, heights or offset and then end in relayout(), which clamps the
 * offset, makes and drops rows and sets their geometry. m_made holds the living widgets and
 * m_heights the last measured heights, which outlive a dropped widget so that its row keeps its
 * room. Focus moves build on the same path, as scrolling to a row is what makes it.
 */
#include "ui/KeyedList.h"

#include "ui/FocusOrder.h"

#include <QApplication>
#include <QEvent>
#include <QSet>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Rows are made for at least this height, so a list that is not shown yet, or
// that an opening animation makes short for a moment, has its first screenful
// at once and keeps it.
constexpr int kKeyedLeastHeight = 600;
// Rows are made this share of that height beyond the visible part, above and
// below, and let go only another such share further away.
constexpr int kKeyedReachDivisor = 2;
constexpr int kKeyedFallbackRowHeight = 32;
// A wheel step of 120 units at 3 lines scrolls 120 * 3 * 20 / 120 = 60 pixels.
constexpr int kKeyedPixelsPerWheelLine = 20;

// A header or footer takes room only while it is not hidden.
bool keyedTakesRoom(const QWidget* w)
{
    // isHidden() and not isVisible(): the latter is false for every child while the list itself is
    // off screen.
    return w && !w->isHidden();
}

} // namespace

KeyedList::KeyedList(Rows rows, QWidget* parent)
    : QWidget(parent)
    , m_rows(std::move(rows))
{
    Q_ASSERT_X(m_rows.make && m_rows.update, "KeyedList", "rows are made and updated by the list's owner");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

KeyedList::~KeyedList() = default;

void KeyedList::setKeys(const QStringList& keys)
{
    // The first of equal keys wins: a, b, a becomes a, b, since a key can name just one widget.
    QStringList unique;
    unique.reserve(keys.size());
    QSet<QString> seen;
    for (const QString& key : keys) {
        if (!seen.contains(key)) {
            seen.insert(key);
            unique.append(key);
        }
    }
    // keys() is a copy, so drop() may take entries out of m_made during the loop.
    for (const QString& key : m_made.keys())
        if (!seen.contains(key))
            drop(key);
    for (auto it = m_heights.begin(); it != m_heights.end();)
        it = seen.contains(it.key()) ? std::next(it) : m_heights.erase(it);
    m_keys = std::move(unique);
    updateRows();
}

void KeyedList::updateRows()
{
    for (const QString& key : madeKeys()) {
        QWidget* w = m_made.value(key);
        m_rows.update(key, w);
        m_heights.insert(key, measure(w));
    }
    relayout();
}

void KeyedList::setHeader(QWidget* header)
{
    m_header = header;
    if (header) {
        header->setParent(this);
        // setParent() leaves a widget hidden, and a hidden header would get no room.
        header->show();
    }
    relayout();
}

void KeyedList::setFooter(QWidget* footer)
{
    m_footer = footer;
    if (footer) {
        footer->setParent(this);
        footer->show();
    }
    relayout();
}

void KeyedList::setSpacing(int pixels)
{
    m_spacing = qMax(0, pixels);
    relayout();
}

QStringList KeyedList::madeKeys() const
{
    QStringList out;
    for (const QString& key : m_keys)
        if (m_made.contains(key))
            out.append(key);
    return out;
}

void KeyedList::scrollTo(int offset)
{
    // May be out of range: relayout() clamps it, which is how ensureWidgetVisible() reaches the
    // footer by passing the whole content height.
    m_offset = offset;
    relayout();
}

void KeyedList::ensureVisible(const QString& key)
{
    const qsizetype index = m_keys.indexOf(key);
    if (index < 0)
        return;
    int top = keyedTakesRoom(m_header) ? measure(m_header) + m_spacing : 0;
    for (qsizetype i = 0; i < index; ++i)
        top += heightOf(m_keys[i]) + m_spacing;
    const int bottom = top + heightOf(key);
    const int viewport = viewportHeight();
    // With a viewport of 600 at offset 0, a row from 900 to 1000 scrolls to 400. One from 900 to
    // 1700 is too tall, and min(900, 1100) puts its top at the edge.
    if (top < m_offset)
        scrollTo(top);
    else if (bottom > m_offset + viewport)
        scrollTo(qMin(top, bottom - viewport));
}

void KeyedList::ensureWidgetVisible(QWidget* inside)
{
    for (auto it = m_made.cbegin(); it != m_made.cend(); ++it) {
        if (it.value() == inside || it.value()->isAncestorOf(inside)) {
            ensureVisible(it.key());
            return;
        }
    }
    // The header and the footer lie at either end.
    if (m_header && (m_header == inside || m_header->isAncestorOf(inside)))
        scrollTo(0);
    else if (m_footer && (m_footer == inside || m_footer->isAncestorOf(inside)))
        scrollTo(m_contentHeight);
}

bool KeyedList::moveFocus(QWidget* from, bool forward)
{
    // The parts in order: the header (0), the rows (1…n), the footer (n + 1).
    const qsizetype last = m_keys.size() + 1;
    const auto partWidget = [&](qsizetype part) -> QWidget* {
        if (part == 0)
            return keyedTakesRoom(m_header) ? m_header : nullptr;
        if (part == last)
            return keyedTakesRoom(m_footer) ? m_footer : nullptr;
        const QString& key = m_keys[part - 1];
        ensureVisible(key); // makes it
        return m_made.value(key);
    };
    const auto partOf = [&](QWidget* w) -> qsizetype {
        const auto holds = [w](QWidget* part) { return part && (part == w || part->isAncestorOf(w)); };
        if (holds(m_header))
            return 0;
        if (holds(m_footer))
            return last;
        for (auto it = m_made.cbegin(); it != m_made.cend(); ++it)
            if (holds(it.value()))
                return m_keys.indexOf(it.key()) + 1;
        return -1;
    };
    const int by = forward ? 1 : -1;
    // One step outside the parts, so that the first step lands on an end: with three rows the
    // parts are 0 to 4, and going back starts from 5.
    qsizetype at = forward ? -1 : last + 1;
    if (from && isAncestorOf(from)) {
        if (const qsizetype part = partOf(from); part >= 0) {
            at = part;
            // The next control within the same row first.
            const QList<QWidget*> here = FocusOrder::stops(partWidget(part));
            // `from` may sit inside a stop rather than be one; then the stop that contains it
            // counts as the place to move on from.
            qsizetype i = here.indexOf(from);
            for (qsizetype j = 0; i < 0 && j < here.size(); ++j)
                if (here[j]->isAncestorOf(from))
                    i = j;
            if (i >= 0 && i + by >= 0 && i + by < here.size()) {
                FocusOrder::focus(here[i + by], forward);
                return true;
            }
        }
    }
    // Parts without a stop are passed over, though their rows are still made and scrolled to on
    // the way.
    for (qsizetype part = at + by; part >= 0 && part <= last; part += by) {
        const QList<QWidget*> here = FocusOrder::stops(partWidget(part));
        if (here.isEmpty())
            continue;
        FocusOrder::focus(forward ? here.first() : here.last(), forward);
        return true;
    }
    return false;
}

QString KeyedList::focusedKey() const
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        return {};
    for (auto it = m_made.cbegin(); it != m_made.cend(); ++it)
        if (it.value() == focus || it.value()->isAncestorOf(focus))
            return it.key();
    return {};
}

QSize KeyedList::sizeHint() const
{
    int width = 0;
    for (QWidget* w : {m_header, m_footer})
        if (w)
            width = qMax(width, w->sizeHint().width());
    for (QWidget* w : m_made)
        width = qMax(width, w->sizeHint().width());
    // As a scroll area would ask: its content, up to a screenful of text lines.
    return {width, qMin(m_contentHeight, 36 * fontMetrics().height())};
}

QSize KeyedList::minimumSizeHint() const
{
    return {0, 0};
}

bool KeyedList::event(QEvent* event)
{
    // A row's layout changed (its content grew or shrank): measure again.
    if (event->type() == QEvent::LayoutRequest) {
        for (auto it = m_made.cbegin(); it != m_made.cend(); ++it)
            m_heights.insert(it.key(), measure(it.value()));
        relayout();
    }
    return QWidget::event(event);
}

void KeyedList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void KeyedList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Visible now, so viewportHeight() no longer applies its least height and the offset's limit
    // can change.
    relayout();
}

void KeyedList::wheelEvent(QWheelEvent* event)
{
    const int delta = !event->pixelDelta().isNull()
        ? event->pixelDelta().y()
        : event->angleDelta().y() * QApplication::wheelScrollLines() * kKeyedPixelsPerWheelLine / 120;
    const int before = m_offset;
    scrollTo(m_offset - delta);
    // At either end the wheel belongs to whoever holds the list.
    event->setAccepted(m_offset != before);
}

int KeyedList::viewportHeight() const
{
    return isVisible() ? height() : qMax(height(), kKeyedLeastHeight);
}

int KeyedList::heightOf(const QString& key) const
{
    const auto it = m_heights.constFind(key);
    if (it != m_heights.cend())
        return *it;
    // Whichever measured row the hash yields first; relayout() corrects the guess once the row is
    // made.
    return m_heights.isEmpty() ? kKeyedFallbackRowHeight : *m_heights.cbegin();
}

int KeyedList::measure(QWidget* widget) const
{
    const int h = widget->hasHeightForWidth() ? widget->heightForWidth(width()) : widget->sizeHint().height();
    // A plain widget with no layout and no hint of its own reports -1.
    return qMax(0, h);
}

void KeyedList::drop(const QString& key)
{
    QWidget* w = m_made.take(key);
    if (!w)
        return;
    if (m_rows.retire)
        m_rows.retire(key);
    // Later: the row may be the one whose click changed the list.
    w->hide();
    w->deleteLater();
}

void KeyedList::relayout()
{
    // Callbacks, or events from rows being placed, can lead back here; a nested pass would change
    // m_made and the offset under the running one.
    if (m_laying)
        return;
    m_laying = true;
    const int width = this->width();
    const int viewport = viewportHeight();
    // For a viewport of 800 the reach is 400: at offset 1000 rows are made from 600 to 2200 and
    // dropped once outside 200 to 2600. The gap keeps small scrolls back and forth from remaking
    // the same rows.
    const int reach = qMax(viewport, kKeyedLeastHeight) / kKeyedReachDivisor;
    const bool header = keyedTakesRoom(m_header);
    const bool footer = keyedTakesRoom(m_footer);
    const int headerHeight = header ? measure(m_header) : 0;
    const int footerHeight = footer ? measure(m_footer) : 0;

    // The row with the keyboard stays made, however far it scrolls away.
    const QString focused = focusedKey();
    QList<int> tops(m_keys.size());
    int footerTop = 0;
    int content = 0;
    // Rows made for the first time may measure otherwise than assumed, which
    // moves the rows below: a few passes settle it.
    for (int pass = 0; pass < 4; ++pass) {
        int y = header ? headerHeight + m_spacing : 0;
        for (qsizetype i = 0; i < m_keys.size(); ++i) {
            tops[i] = y;
            y += heightOf(m_keys[i]) + m_spacing;
        }
        // Two rows of 32 with spacing 4 start at 0 and 36, and y ends at 72. A footer starts
        // there; without one the trailing gap is taken off, leaving 68.
        footerTop = y;
        content = footer ? y + footerHeight : qMax(0, y - m_spacing);
        m_offset = std::clamp(m_offset, 0, qMax(0, content - viewport));

        const int from = m_offset - reach;
        const int to = m_offset + qMax(viewport, kKeyedLeastHeight) + reach;
        QSet<QString> kept;
        bool moved = false;
        for (qsizetype i = 0; i < m_keys.size() && tops[i] < to + reach; ++i) {
            const QString& key = m_keys[i];
            const int top = tops[i];
            const int bottom = top + heightOf(key);
            if (bottom <= from - reach)
                continue;
            const bool wanted = bottom > from && top < to;
            if (!wanted && !m_made.contains(key))
                continue;
            kept.insert(key);
            if (m_made.contains(key))
                continue;
            QWidget* w = m_rows.make(key, this);
            // Entered before update(), so that widget() finds the row if the callback asks for it.
            m_made.insert(key, w);
            m_rows.update(key, w);
            const int measured = measure(w);
            // Compared before the new height is stored; afterwards heightOf() would return the
            // measured value and no difference would show.
            moved = moved || measured != heightOf(key);
            m_heights.insert(key, measured);
        }
        if (!focused.isEmpty())
            kept.insert(focused);
        for (const QString& key : m_made.keys())
            if (!kept.contains(key))
                drop(key);
        if (!moved)
            break;
    }

    if (header)
        m_header->setGeometry(0, -m_offset, width, headerHeight);
    // A row kept for its focus may lie far outside the list's rectangle, where it is clipped but
    // still has the keyboard.
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        if (QWidget* w = m_made.value(m_keys[i])) {
            w->setGeometry(0, tops[i] - m_offset, width, heightOf(m_keys[i]));
            // A child made after its parent was shown stays hidden until asked.
            w->show();
        }
    }
    if (footer)
        m_footer->setGeometry(0, footerTop - m_offset, width, footerHeight);
    // sizeHint() depends on the content height, so the parent's layout is asked again when that
    // changes, not at each scroll.
    if (content != m_contentHeight) {
        m_contentHeight = content;
        updateGeometry();
    }
    m_laying = false;
}
