#pragma once

#include <QList>

class QWidget;

// Tab and Shift+Tab in the order the user sees the controls (each layout's
// order: top to bottom, a row left to right), not the order the widgets were
// made in, which is Qt's own: a view that rebuilds its rows would send the
// keyboard to the row made last, wherever it sits. A KeyedList stands for all
// its rows, made or not, and the control that takes the keyboard is scrolled
// into view.
namespace FocusOrder {

// Whether Tab stops at the widget: shown, enabled, taking the keyboard by Tab.
bool isStop(const QWidget* widget);
// The widgets at and under `root` that Tab stops at, in the order shown; a
// KeyedList is one entry, for its rows.
QList<QWidget*> stops(QWidget* root);
// Moves the keyboard one place along `stops` from `from` (one of them, or
// inside one; else from before the first), wrapping at either end. True when
// it moved.
bool step(const QList<QWidget*>& stops, QWidget* from, bool forward);
// Gives the widget the keyboard as Tab (or Shift+Tab) would, and scrolls it
// into view in the lists and scroll areas that hold it.
void focus(QWidget* widget, bool forward);

} // namespace FocusOrder
