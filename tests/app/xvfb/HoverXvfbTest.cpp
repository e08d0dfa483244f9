// Hovering the assembled application's notch on a real X server, from a fresh
// start: every kind of pointer move opens it on the server's events alone,
// with the fallback poll far beyond the test's wait, and once the pointer rests
// in the open notch nothing polls.
#include "notch/NotchPanel.h"
#include "notch/NotchPanelController.h"
#include "platform/linux/DesktopEventMonitors.h"

#include "TestSupport.h"
#include "XvfbRoads.h"

#include <QRect>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

using TestSupport::waitUntil;
using namespace XvfbRoads;

namespace {

// Far beyond any wait of these tests: a pointer found by a reading this late was not followed on events.
constexpr int kNeverMs = 600000;

// A window of another client where a desktop's top panel lies, under the notch:
// it takes the pointer's moves there, as a panel does, so the root window hears
// nothing of them.
class ForeignPanel
{
public:
    explicit ForeignPanel(const QRect& frame)
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {screen->white_pixel, 1,
            XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(frame.x()),
            int16_t(frame.y()), uint16_t(frame.width()), uint16_t(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_connection, m_window);
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~ForeignPanel() { xcb_disconnect(m_connection); }
    ForeignPanel(const ForeignPanel&) = delete;
    ForeignPanel& operator=(const ForeignPanel&) = delete;

    bool isMapped() const { return m_window != 0 && !xcb_connection_has_error(m_connection); }
    // The motion events it got: proof that the moves went to it.
    int motions()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MOTION_NOTIFY)
                ++m_motions;
            free(event);
        }
        return m_motions;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
    int m_motions = 0;
};

class HoverOnXvfb : public AppOnXvfb
{
protected:
    // A fresh start with the fallback poll out of reach, the pointer far below;
    // where the pointer must go to rest on the closed notch.
    QPoint startFresh()
    {
        startOnScreen(DesktopEventMonitors::Pacing {kNeverMs, kNeverMs});
        if (::testing::Test::HasFatalFailure())
            return {};
        const QRect frame = app().notch().panel()->geometry();
        return QPoint(frame.center().x(), frame.top() + 8);
    }

    // Waits for the notch to open under the resting pointer, then checks that nothing polls.
    void expectOpenOnEventsAlone()
    {
        ASSERT_TRUE(waitUntil([&] { return app().notch().isExpanded(); }))
            << "not open; the pointer is read every " << monitors->currentInterval() << " ms";
        EXPECT_EQ(monitors->currentInterval(), 0) << "a poll runs while the pointer rests in the open notch";
        EXPECT_GT(panel.motions(), 0) << "the move did not go to the window under the notch";
    }

    ForeignPanel panel {QRect(0, 0, 1920, 30)};
};

} // namespace

TEST_F(HoverOnXvfb, AnAbsoluteMoveOpensTheNotchOnEventsAlone)
{
    ASSERT_TRUE(panel.isMapped());
    const QPoint notch = startFresh();
    ASSERT_FALSE(HasFatalFailure());
    // Absolute: the pointer is put there (xdotool warps it), as tablets, touch
    // screens, virtual machines and remote desktops place it.
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QString::number(notch.x()), QString::number(notch.y())}), 0);
    expectOpenOnEventsAlone();
}

TEST_F(HoverOnXvfb, ARelativeMoveOpensTheNotchOnEventsAlone)
{
    ASSERT_TRUE(panel.isMapped());
    const QPoint notch = startFresh();
    ASSERT_FALSE(HasFatalFailure());
    // Relative, as a mouse moves it, from where the fixture left it.
    ASSERT_EQ(xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(notch.x() - 200),
                  QString::number(notch.y() - 800)}),
        0);
    expectOpenOnEventsAlone();
}
