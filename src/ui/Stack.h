#pragma once

#include <QBoxLayout>

// Thin helpers over box layouts: stacks without margins, with a spacing and
// the cross-axis alignment of their items.
namespace Stack {

QHBoxLayout* h(QWidget* parent = nullptr, int spacing = 0);
QVBoxLayout* v(QWidget* parent = nullptr, int spacing = 0);
// A flexible space with a minimum length.
void addFlexible(QBoxLayout* layout, int minimum = 0);
// Margins as padding: left, top, right, bottom.
void pad(QBoxLayout* layout, int left, int top, int right, int bottom);

} // namespace Stack
