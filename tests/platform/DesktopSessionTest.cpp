#include "platform/DesktopSession.h"

#include <gtest/gtest.h>

TEST(DesktopSession, ChoosesThePlatformFromTheSession)
{
    struct Case
    {
        const char* name;
        DesktopSession::Variables session;
        QByteArray platform;
        bool notice;
        bool headless;
    } cases[] = {
        {"X11", {{}, ":0", {}}, {}, false, false},
        {"Wayland with XWayland", {{}, ":0", "wayland-0"}, "xcb", true, false},
        {"Wayland without XWayland", {{}, {}, "wayland-0"}, {}, true, false},
        {"the user's choice stands", {"wayland", ":0", "wayland-0"}, {}, false, false},
        {"the user's choice without a display", {"offscreen", {}, {}}, {}, false, false},
        {"no display at all", {{}, {}, {}}, "offscreen", true, true},
    };
    for (const Case& c : cases) {
        const auto choice = DesktopSession::choosePlatform(c.session);
        EXPECT_EQ(choice.platform, c.platform) << c.name;
        EXPECT_EQ(!choice.notice.isEmpty(), c.notice) << c.name;
        EXPECT_EQ(choice.headless, c.headless) << c.name;
    }
    // What a headless run says: what still works, what does not, how to stop it.
    const QString headless = DesktopSession::choosePlatform({}).notice;
    for (const char* part : {"headless", "hook server", "not held", "asks in its terminal", "Ctrl+C"})
        EXPECT_TRUE(headless.contains(QLatin1String(part))) << part;
    EXPECT_TRUE(DesktopSession::choosePlatform({{}, ":1", "wayland-1"}).notice.contains(QLatin1String("XWayland")));
}
