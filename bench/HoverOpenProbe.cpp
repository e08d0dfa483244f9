// The probe of bench/hover-open.sh: moves the pointer onto the closed notch with
// xdotool and watches the screen until the open notch is painted there, then
// prints the time from the move to that in milliseconds.
//
//   hover_open_probe absolute|relative FROM_X FROM_Y TO_X TO_Y PIXEL_X PIXEL_Y
//
// The pointer must rest at FROM; `absolute` puts it at TO (xdotool mousemove:
// the pointer placed, as tablets, touch screens, virtual machines and remote
// desktops place it), `relative` moves it there by the difference (xdotool
// mousemove_relative: as a mouse moves it). Prints two times: when the black
// shape first grows below the closed notch in the column at PIXEL_X, and when
// it reaches PIXEL_Y (inside the open shape, outside the closed one): the
// painted open notch. The times start when the server has moved the pointer.
// Exit status 1 when the notch is not painted within 10 s.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

bool isBlack(const uint8_t* p)
{
    return p[0] < 16 && p[1] < 16 && p[2] < 16;
}

// The lowest black row of the column at x from the top down to `height`, or -1
// when none is: the bottom edge of the shape (the root window is white, the
// panel blue; what the shape holds may be any colour).
int bottomOfBlack(xcb_connection_t* c, xcb_window_t root, int x, int height)
{
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), 0, 1, uint16_t(height), ~0u), nullptr);
    if (!image)
        return -1;
    const int length = xcb_get_image_data_length(image);
    const uint8_t* data = xcb_get_image_data(image);
    // 24-bit depth comes as 4 bytes a pixel.
    const int stride = length >= height * 4 ? 4 : 3;
    int bottom = -1;
    for (int y = 0; y < height && (y + 1) * stride <= length; ++y)
        if (isBlack(data + y * stride))
            bottom = y;
    free(image);
    return bottom;
}

bool pointerAt(xcb_connection_t* c, xcb_window_t root, const int at[2])
{
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    const bool there = reply && reply->root_x == at[0] && reply->root_y == at[1];
    free(reply);
    return there;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8 || (std::strcmp(argv[1], "absolute") != 0 && std::strcmp(argv[1], "relative") != 0)) {
        std::fprintf(stderr, "usage: %s absolute|relative FROM_X FROM_Y TO_X TO_Y PIXEL_X PIXEL_Y\n", argv[0]);
        return 2;
    }
    const bool absolute = std::strcmp(argv[1], "absolute") == 0;
    const int from[2] = {std::atoi(argv[2]), std::atoi(argv[3])};
    const int to[2] = {std::atoi(argv[4]), std::atoi(argv[5])};
    const int pixel[2] = {std::atoi(argv[6]), std::atoi(argv[7])};
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "hover_open_probe: no display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const int closedBottom = bottomOfBlack(c, root, pixel[0], pixel[1] + 1);
    if (closedBottom >= pixel[1]) {
        std::fprintf(stderr, "hover_open_probe: the notch is open already\n");
        return 2;
    }
    const std::string x = std::to_string(absolute ? to[0] : to[0] - from[0]);
    const std::string y = std::to_string(absolute ? to[1] : to[1] - from[1]);
    const char* const moveTo[] = {"xdotool", "mousemove", x.c_str(), y.c_str(), nullptr};
    const char* const moveBy[] = {"xdotool", "mousemove_relative", "--", x.c_str(), y.c_str(), nullptr};

    using Clock = std::chrono::steady_clock;
    pid_t mover = 0;
    if (posix_spawnp(&mover, "xdotool", nullptr, nullptr, const_cast<char* const*>(absolute ? moveTo : moveBy), environ)
        != 0) {
        std::fprintf(stderr, "hover_open_probe: no xdotool\n");
        return 2;
    }
    // The clock starts when the server has moved the pointer, not when xdotool
    // starts: its own start-up is no part of the application's answer.
    const auto spawned = Clock::now();
    while (pointerAt(c, root, from)) {
        if (Clock::now() > spawned + std::chrono::seconds(10)) {
            std::fprintf(stderr, "hover_open_probe: the pointer did not move\n");
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto start = Clock::now();
    int status = 0;
    waitpid(mover, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "hover_open_probe: xdotool failed\n");
        return 2;
    }
    const auto deadline = start + std::chrono::seconds(10);
    std::optional<Clock::time_point> grows;
    for (;;) {
        const int bottom = bottomOfBlack(c, root, pixel[0], pixel[1] + 1);
        const auto now = Clock::now();
        if (!grows && bottom > closedBottom + 2)
            grows = now;
        if (bottom >= pixel[1])
            break;
        if (now > deadline) {
            std::fprintf(stderr, "hover_open_probe: not open after 10 s\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    std::printf("%.1f %.1f\n", ms(*grows), ms(Clock::now()));
    xcb_disconnect(c);
    return 0;
}
