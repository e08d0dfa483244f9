#pragma once

#include "desk/Shelf.h"
#include "ui/OncePerTurn.h"
#include "ui/RightClickMenu.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class Workspace;

// The Shelf tab: the parked files as icons in a strip, with "Clear shelf"; an
// invitation to drop files while empty; lit while files are dragged over the notch.
class ShelfView final : public QWidget
{
    Q_OBJECT
public:
    // The workspace opens a parked file and shows it in the file manager.
    ShelfView(Shelf& shelf, Workspace& workspace, bool targeted, QWidget* parent = nullptr);

    void setTargeted(bool targeted);
    bool targeted() const { return m_targeted; }
    // The dashed frame's and the fill's opacity of white for a state.
    static double frameOpacity(bool targeted, bool empty);
    static double fillOpacity(bool targeted);
    // The menu of one parked file.
    QList<MenuItem> menu(const Shelf::Item& item);
    // Opens a parked file with the desktop's application for it.
    void open(const Shelf::Item& item);
    QWidget* content() const { return m_content; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    Shelf& m_shelf;
    Workspace& m_workspace;
    bool m_targeted;
    QWidget* m_content = nullptr;
    QList<QUuid> m_shown;
    OncePerTurn m_refresh {[this] { refresh(); }};
};
