/*
 * Picks the ring's colour and tests key events for a plain press.
 */
#include "ui/FocusRing.h"

#include "ui/Palette.h"

#include <QKeyEvent>

namespace FocusRing {

QColor color()
{
    return Palette::blue();
}

bool isActivation(const QKeyEvent* event)
{
    const auto key = event->key();
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    // The keypad's Enter carries KeypadModifier, so that flag is masked out first.
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace FocusRing
