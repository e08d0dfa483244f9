#pragma once

#include <QColor>

class QKeyEvent;

// How the application's windows show which control has the keyboard: a ring
// in the accent blue, bright on their dark backgrounds; and which keys press
// the focused button.
namespace FocusRing {

constexpr double width = 2;
QColor color();
// Space, Return or Enter, alone (the keypad's Enter too).
bool isActivation(const QKeyEvent* event);

} // namespace FocusRing
