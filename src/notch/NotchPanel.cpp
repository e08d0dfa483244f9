#include "notch/NotchPanel.h"

#include "platform/Screens.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QShowEvent>
#include <QWindow>

NotchPanel::NotchPanel(Screens& screens, QWidget* parent)
    : QWidget(parent,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint
            | Qt::WindowDoesNotAcceptFocus)
    , m_screens(screens)
    , m_translucent(screens.hasCompositor())
{
    setObjectName(QStringLiteral("NotchPanel"));
    setWindowTitle(QStringLiteral("Quorbel notch"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The panel takes the keyboard only when asked (the shortcut, a text field):
    // its tooltips show whatever opened it.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_TranslucentBackground, m_translucent);
    setAttribute(Qt::WA_NoSystemBackground, m_translucent);
    if (!m_translucent)
        setStyleSheet(QStringLiteral("NotchPanel { background: black; }"));
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    winId(); // the native window exists from now on, so its flags can switch live
    windowHandle()->installEventFilter(this);
    applyWindowState();
}

void NotchPanel::showEvent(QShowEvent* event)
{
    // Sent before the native window is shown: the window manager reads the marks as it takes it on.
    m_screens.markAsOverlay(windowHandle());
    QWidget::showEvent(event);
}

void NotchPanel::hideEvent(QHideEvent* event)
{
    m_markedOnScreen = false;
    QWidget::hideEvent(event);
}

bool NotchPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Once on the screen, asked again: a window manager that handled the last
    // hide late has dropped the marks set before this show.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()
        && !m_markedOnScreen) {
        m_markedOnScreen = true;
        m_screens.markAsOverlay(windowHandle());
    }
    return QWidget::eventFilter(watched, event);
}

QRectF NotchPanel::frameInScreen() const
{
    return m_screens.fromNative(QRectF(geometry()));
}

void NotchPanel::setFrameInScreen(const QRectF& frame)
{
    setGeometry(m_screens.toNative(frame).toAlignedRect());
}

void NotchPanel::orderFront()
{
    if (!isVisible())
        show();
    raise();
    applyWindowState();
}

void NotchPanel::orderOut()
{
    hide();
}

void NotchPanel::setIgnoresMouseEvents(bool on)
{
    if (on == m_ignoresMouse)
        return;
    m_ignoresMouse = on;
    applyWindowState();
}

bool NotchPanel::isKey() const
{
    return windowHandle() && QGuiApplication::focusWindow() == windowHandle();
}

void NotchPanel::makeKey()
{
    m_acceptsFocus = true;
    applyWindowState();
    if (isVisible()) {
        raise();
        activateWindow();
        if (windowHandle())
            windowHandle()->requestActivate();
    }
}

void NotchPanel::resignKey()
{
    // A panel that asked for the keyboard may hold it though Qt doesn't say so
    // yet: a menu of the panel just closed gives it back only with the server's
    // next focus event.
    const bool wasKey = isKey() || m_acceptsFocus;
    m_acceptsFocus = false;
    if (wasKey && isVisible()) {
        // Ordering out and in again hands the keyboard back to the window
        // manager's choice without activating the application.
        hide();
        show();
        raise();
    }
    applyWindowState();
}

void NotchPanel::setShapeMask(const QRegion& region)
{
    // Under XWayland the closed notch takes the pointer (see applyWindowState),
    // so it is shaped to the notch even where it is translucent.
    if (m_translucent && !m_screens.pointerOnlyOverOwnWindows())
        return;
    if (region.isEmpty())
        setMask(QRegion(-1, -1, 1, 1)); // an empty mask would mean "no mask": show nothing instead
    else
        setMask(region);
}

void NotchPanel::setContent(QWidget* content)
{
    m_content = content;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
}

void NotchPanel::resizeEvent(QResizeEvent* event)
{
    if (m_content)
        m_content->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void NotchPanel::applyWindowState()
{
    // Switched on the native window: QWidget::setWindowFlags would hide it.
    QWindow* window = windowHandle();
    if (!window)
        return;
    // Under XWayland a click-through window would never see the pointer come:
    // the closed notch keeps its shape's input so that hovering reaches it.
    window->setFlag(Qt::WindowTransparentForInput, m_ignoresMouse && !m_screens.pointerOnlyOverOwnWindows());
    window->setFlag(Qt::WindowDoesNotAcceptFocus, !m_acceptsFocus);
}
