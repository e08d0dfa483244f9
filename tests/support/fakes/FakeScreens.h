#pragma once

#include "platform/Screens.h"

// Displays described by the test, already in the geometry's coordinates.
class FakeScreens final : public Screens
{
    Q_OBJECT
public:
    using Screens::Screens;

    QList<ScreenInfo> screens() const override { return m_screens; }
    std::optional<ScreenInfo> mainScreen() const override;
    double statusBarThickness() const override { return m_statusBar; }
    QPointF pointerLocation() const override { return m_pointer; }
    bool hasCompositor() const override { return m_compositor; }
    void markAsOverlay(QWindow*) const override { }
    bool pointerOnlyOverOwnWindows() const override { return m_pointerOnlyOverOwnWindows; }

    // Replaces the displays and sends changed().
    void setScreens(const QList<ScreenInfo>& screens);
    void setMainIndex(int index) { m_main = index; }
    void setStatusBarThickness(double thickness) { m_statusBar = thickness; }
    void setPointer(const QPointF& point) { m_pointer = point; }
    void setCompositor(bool on) { m_compositor = on; }
    void setPointerOnlyOverOwnWindows(bool on) { m_pointerOnlyOverOwnWindows = on; }

    // A display of `width` × `height` whose top `reservedTop` points are a
    // menu bar, with its bottom-left corner at (x, y).
    static ScreenInfo display(quint32 number, double x, double y, double width, double height, double reservedTop = 0);

protected:
    QRectF primaryNativeFrame() const override;

private:
    QList<ScreenInfo> m_screens;
    int m_main = 0;
    double m_statusBar = 32;
    QPointF m_pointer;
    bool m_compositor = true;
    bool m_pointerOnlyOverOwnWindows = false;
};
