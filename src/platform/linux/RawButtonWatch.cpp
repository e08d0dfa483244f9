/*
 * Selects raw button events on the first screen's root window over a private xcb connection and
 * emits buttonEvent for each press and release. start() sets the connection up and gives its
 * descriptor to a socket notifier, which calls drain() when data arrives. drain() empties xcb's
 * queue and calls stop() once the connection is broken.
 */
#include "platform/linux/RawButtonWatch.h"

#include "platform/linux/X11.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

RawButtonWatch::RawButtonWatch(QObject* parent)
    : QObject(parent)
{
}

RawButtonWatch::~RawButtonWatch()
{
    stop();
}

bool RawButtonWatch::start(const QByteArray& display)
{
    // Starting again drops the former connection first. The members are set only after every check
    // below has passed, so a failed start leaves the watch inactive.
    stop();
    xcb_connection_t* c = X11::openConnection(display);
    if (!c)
        return false;
    const auto fail = [c] {
        xcb_disconnect(c);
        return false;
    };
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present)
        return fail();
    // Raw events on the root window need XInput 2.0; ask for 2.2, the server answers what it has.
    xcb_input_xi_query_version_reply_t* version
        = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    // A failed query gives a null reply, which counts as unusable; free() accepts null.
    const bool usable = version && version->major_version >= 2;
    free(version);
    if (!usable)
        return fail();
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!screens.rem)
        return fail();
    // The request wants the mask bits directly behind the header, hence one struct for both.
    // mask_len counts 32-bit words, so one word is 1.
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask {};
    // Master devices only: asking for all devices would also report the physical device behind the
    // master, and one click would count twice.
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
    if (xcb_generic_error_t* error
        = xcb_request_check(c, xcb_input_xi_select_events_checked(c, screens.data->root, 1, &mask.head))) {
        free(error);
        return fail();
    }
    m_connection = c;
    m_opcode = extension->major_opcode;
    m_notifier = new QSocketNotifier(qintptr(xcb_get_file_descriptor(c)), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &RawButtonWatch::drain);
    drain(); // events read while waiting for the replies above sit in the queue already
    return true;
}

void RawButtonWatch::stop()
{
    if (m_notifier) {
        // May run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    // This closes the descriptor, so the notifier watching it has to be off by now.
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

void RawButtonWatch::drain()
{
    if (!m_connection)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit only marks events sent by another client, so it is masked off. XInput 2
        // events come as generic events, told apart by the opcode the server gave the extension.
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (generic->extension == m_opcode
                && (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS
                    || generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE)) {
                // Presses and releases share one layout, so the press struct reads both.
                const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
                Q_EMIT buttonEvent(int(raw->detail), generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS);
            }
        }
        free(event);
    }
    // The poll returns null for an empty queue and for a broken connection alike. A broken one
    // left open would keep waking the notifier.
    if (xcb_connection_has_error(m_connection)) {
        // The server went away: the poll is all that is left.
        stop();
    }
}
