/*
 * Turns a held left button into a file drag: the press stores a point and later moves are measured
 * from it, so pressed() has to come before moved().
 */
#include "ui/FileDragOut.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>

void FileDragOut::pressed(const QMouseEvent* event)
{
    m_pressAt = event->position().toPoint();
}

void FileDragOut::moved(
    QWidget* source, const QMouseEvent* event, const QUrl& file, const std::function<QPixmap()>& pixmap)
{
    // Manhattan length adds both axes: 6 across and 5 down counts as 11.
    if (!(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    auto* drag = new QDrag(source);
    auto* mime = new QMimeData;
    if (QFileInfo::exists(file.toLocalFile()))
        mime->setUrls({file});
    drag->setMimeData(mime);
    drag->setPixmap(pixmap());
    drag->exec(Qt::CopyAction);
}
