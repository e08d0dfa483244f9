#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWindow;
struct xcb_connection_t;

// Keeps overlay windows above the desktop's panels. A panel shares the
// "above" layer with them, and a click on it raises it over them (openbox
// raises any window clicked on); once a panel covers part of an overlay, the
// overlay is raised again. Other windows that come over an overlay (menus,
// other applications' always-on-top windows) are left alone, so nothing is
// fought over. Read on a connection of its own: the X server tells each
// client only the events it asked for, so Qt's own event masks stay as they
// are. Without a compositor only: with one, the server reports every window
// as unobscured. Main thread.
class OverlayStacking final : public QObject
{
    Q_OBJECT
public:
    explicit OverlayStacking(QObject* parent = nullptr);
    ~OverlayStacking() override;

    // Watches the window from now on; false where there is no X server.
    bool watch(QWindow* window);

    // Whether a panel (a dock window) lies above the window and over it.
    static bool isBelowAPanel(xcb_connection_t* c, quint32 window);

private:
    bool connectToServer();
    void drain();
    void check(quint32 window);

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QList<QPointer<QWindow>> m_windows;
};
