#include "desk/Shelf.h"

Shelf::Shelf(QObject* parent)
    : QObject(parent)
{
}

Shelf::~Shelf() = default;

void Shelf::add(const QList<QUrl>&) { }
