#pragma once

#include <QBoxLayout>

class QScrollArea;

// Thin helpers over box layouts: stacks without margins, with a spacing and
// the cross-axis alignment of their items.
namespace Stack {

QHBoxLayout* h(QWidget* parent = nullptr, int spacing = 0);
QVBoxLayout* v(QWidget* parent = nullptr, int spacing = 0);
// A flexible space with a minimum length.
void addFlexible(QBoxLayout* layout, int minimum = 0);
// Margins as padding: left, top, right, bottom.
void pad(QBoxLayout* layout, int left, int top, int right, int bottom);
// A frameless, see-through scroll area that sizes its widget and shows no
// scroll bars: the notch's lists scroll by wheel and drag.
QScrollArea* scrollArea(QWidget* parent);

} // namespace Stack
