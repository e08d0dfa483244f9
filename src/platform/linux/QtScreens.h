#pragma once

#include "platform/Screens.h"

#include <QHash>

#include <memory>

class OverlayStacking;

// Qt's screens (QScreen). Display numbers are given per screen name, from 1
// on, and kept for the run, so a display that comes back keeps its number.
class QtScreens final : public Screens
{
    Q_OBJECT
public:
    explicit QtScreens(QObject* parent = nullptr);
    ~QtScreens() override;

    QList<ScreenInfo> screens() const override;
    std::optional<ScreenInfo> mainScreen() const override;
    double statusBarThickness() const override;
    QPointF pointerLocation() const override;
    bool hasCompositor() const override;
    void markAsOverlay(QWindow* window) const override;
    bool pointerOnlyOverOwnWindows() const override;

    static constexpr double kStatusBarThickness = 32;

protected:
    QRectF primaryNativeFrame() const override;

private:
    void watch();
    void scheduleChanged();
    quint32 numberFor(const QString& name) const;

    mutable QHash<QString, quint32> m_numbers;
    mutable std::unique_ptr<OverlayStacking> m_stacking;
    bool m_changePending = false;
};
