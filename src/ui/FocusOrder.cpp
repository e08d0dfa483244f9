/*
 * Works out the tab order from where widgets are shown and moves the keyboard along it. stops()
 * walks the tree through collect(), which considers a widget before its children; step() finds the
 * current place in such a list and tries the following or preceding entries until one takes the
 * keyboard. Movement among a KeyedList's rows is left to its moveFocus().
 */
#include "ui/FocusOrder.h"

#include "ui/KeyedList.h"

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace {

void addLaidOut(QLayout* layout, QList<QWidget*>& out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            out.append(w);
        else if (QLayout* inner = item->layout())
            addLaidOut(inner, out);
    }
}

// The widget's children as they are shown: in its layout's order, then those
// placed by hand (a list's rows) from the top, each row from the left.
QList<QWidget*> shownChildren(QWidget* widget)
{
    QList<QWidget*> laidOut;
    if (QLayout* layout = widget->layout())
        addLaidOut(layout, laidOut);
    QList<QWidget*> placed;
    for (QObject* o : widget->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (child && !child->isWindow() && !laidOut.contains(child))
            placed.append(child);
    }
    // The stable sort keeps children at the same position in the order children() gives them.
    std::stable_sort(placed.begin(), placed.end(),
        [](const QWidget* a, const QWidget* b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
    QList<QWidget*> out;
    for (QWidget* w : laidOut)
        if (w->parentWidget() == widget)
            out.append(w);
    return out + placed;
}

void collect(QWidget* widget, QList<QWidget*>& out)
{
    if (!widget->isVisible())
        return;
    // A list is taken without asking isStop(), and its rows are not walked, since step() treats it
    // as one entry.
    if (auto* list = qobject_cast<KeyedList*>(widget)) {
        out.append(list);
        return;
    }
    if (FocusOrder::isStop(widget))
        out.append(widget);
    for (QWidget* child : shownChildren(widget))
        collect(child, out);
}

// The entry of `stops` that is `from` or holds it; -1 when none does.
qsizetype placeOf(const QList<QWidget*>& stops, QWidget* from)
{
    if (!from)
        return -1;
    // An exact match goes first: an ancestor that is itself a stop comes earlier in the list and
    // would otherwise be taken for the widget inside it.
    if (const qsizetype exact = stops.indexOf(from); exact >= 0)
        return exact;
    for (qsizetype i = 0; i < stops.size(); ++i)
        if (stops[i]->isAncestorOf(from))
            return i;
    return -1;
}

} // namespace

namespace FocusOrder {

bool isStop(const QWidget* widget)
{
    return widget && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
        && !widget->focusProxy();
}

QList<QWidget*> stops(QWidget* root)
{
    QList<QWidget*> out;
    if (root)
        collect(root, out);
    return out;
}

bool step(const QList<QWidget*>& stops, QWidget* from, bool forward)
{
    const qsizetype n = stops.size();
    if (n == 0)
        return false;
    qsizetype at = placeOf(stops, from);
    if (at >= 0) {
        if (auto* list = qobject_cast<KeyedList*>(stops[at]); list && list->moveFocus(from, forward))
            return true;
    } else {
        // Just outside the list, so the first try is entry 0 going forward and n - 1 going back.
        at = forward ? -1 : n;
    }
    for (qsizetype k = 1; k <= n; ++k) {
        // A remainder can be negative in C++, hence the added n: from entry 0 of 3 going back, -1
        // becomes 2. From a known place, k = n returns to the starting entry.
        const qsizetype i = ((at + (forward ? k : -k)) % n + n) % n;
        QWidget* next = stops[i];
        if (auto* list = qobject_cast<KeyedList*>(next)) {
            // Null because the keyboard comes from outside this list; one that does not take it is
            // passed over.
            if (list->moveFocus(nullptr, forward))
                return true;
            continue;
        }
        focus(next, forward);
        return true;
    }
    return false;
}

void focus(QWidget* widget, bool forward)
{
    widget->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Walks outwards through every holder below the window, so nested scroll areas each bring the
    // widget into view.
    for (QWidget* holder = widget->parentWidget(); holder && !holder->isWindow(); holder = holder->parentWidget()) {
        if (auto* list = qobject_cast<KeyedList*>(holder))
            list->ensureWidgetVisible(widget);
        else if (auto* area = qobject_cast<QScrollArea*>(holder))
            area->ensureWidgetVisible(widget, 0, 0);
    }
}

} // namespace FocusOrder
