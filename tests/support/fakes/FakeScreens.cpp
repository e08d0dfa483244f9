/*
 * Answers screen queries from the list a test sets; its first entry counts as primary.
 */
#include "fakes/FakeScreens.h"

std::optional<ScreenInfo> FakeScreens::mainScreen() const
{
    if (m_screens.isEmpty())
        return std::nullopt;
    // An index outside the list falls back to the first display.
    return m_screens.value(m_main, m_screens.first());
}

void FakeScreens::setScreens(const QList<ScreenInfo>& screens)
{
    m_screens = screens;
    Q_EMIT screensChanged();
}

QRectF FakeScreens::primaryNativeFrame() const
{
    if (m_screens.isEmpty())
        return {};
    const QRectF f = m_screens.first().frame;
    return QRectF(0, 0, f.width(), f.height());
}

ScreenInfo FakeScreens::display(quint32 number, double x, double y, double width, double height, double reservedTop)
{
    ScreenInfo info;
    info.number = number;
    info.name = QStringLiteral("display-%1").arg(number);
    info.frame = QRectF(x, y, width, height);
    // y is the bottom edge, so a smaller height trims the top: 1080 less 30 leaves 1050.
    info.visibleFrame = QRectF(x, y, width, height - reservedTop);
    return info;
}
