#pragma once

#include <QPixmap>
#include <QPoint>
#include <QUrl>

#include <functional>

class QMouseEvent;
class QWidget;

// Drags a file out of a widget to another application: the widget passes on
// its press and its moves, and a move of the left button past the desktop's
// drag distance starts a copy of the file.
class FileDragOut final
{
public:
    void pressed(const QMouseEvent* event);
    // Starts the drag from `source` on a move far enough from the press,
    // showing `pixmap()`; blocks until it is dropped. A file that is gone by
    // then is dragged as nothing.
    void moved(QWidget* source, const QMouseEvent* event, const QUrl& file, const std::function<QPixmap()>& pixmap);

private:
    QPoint m_pressAt;
};
