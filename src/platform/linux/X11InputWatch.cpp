#include "platform/linux/X11InputWatch.h"

#include "platform/linux/X11.h"

#include <QSocketNotifier>

#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <iterator>

namespace {

constexpr xcb_keysym_t kEscapeSym = 0xff1b;
// Caps Lock (Lock) and Num Lock (Mod2) must not stop the key: one grab with and without each.
constexpr quint16 kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The kinds of data a recording reply carries: what the server sent, and the
// marks of the recording's start and end.
constexpr quint8 kFromServer = 0;
constexpr quint8 kStartOfData = 4;
constexpr quint8 kEndOfData = 5;
// Device events are core events: 32 bytes each.
constexpr int kEventSize = 32;

} // namespace

X11InputWatch::X11InputWatch(QObject* parent)
    : QObject(parent)
{
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    connect(&m_pause, &QTimer::timeout, this, &X11InputWatch::resume);
    m_reportLater.setSingleShot(true);
    m_reportLater.setInterval(0);
    connect(&m_reportLater, &QTimer::timeout, this, &X11InputWatch::report);
}

X11InputWatch::~X11InputWatch()
{
    stop();
}

bool X11InputWatch::start(const QByteArray& display, Source source)
{
    stop();
    xcb_connection_t* c = X11::openConnection(display);
    if (!c)
        return false;
    m_connection = c;
    if (!(source == Source::best && startRecording(display)) && !selectRawEvents()) {
        stop();
        return false;
    }
    m_symbols = xcb_key_symbols_alloc(c);
    m_notifier = new QSocketNotifier(qintptr(xcb_get_file_descriptor(c)), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11InputWatch::drain);
    drain(); // events read while waiting for the replies above sit in the queue already
    return true;
}

bool X11InputWatch::startRecording(const QByteArray& display)
{
    xcb_connection_t* c = m_connection;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_record_id);
    if (!extension || !extension->present)
        return false;
    xcb_record_query_version_reply_t* version
        = xcb_record_query_version_reply(c, xcb_record_query_version(c, 1, 13), nullptr);
    const bool usable = version && version->major_version >= 1;
    free(version);
    if (!usable)
        return false;
    // Presses, releases and moves of every device; never keys.
    xcb_record_range_t range {};
    range.device_events.first = XCB_BUTTON_PRESS;
    range.device_events.last = XCB_MOTION_NOTIFY;
    const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    const xcb_record_context_t context = xcb_generate_id(c);
    if (xcb_generic_error_t* error
        = xcb_request_check(c, xcb_record_create_context_checked(c, context, 0, 1, 1, &clients, &range))) {
        free(error);
        return false;
    }
    // The server answers the enabling request with the record itself, for as
    // long as it lasts, and takes no other request on that connection meanwhile.
    xcb_connection_t* data = X11::openConnection(display);
    if (!data) {
        xcb_record_free_context(c, context);
        return false;
    }
    const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data, context);
    xcb_generic_error_t* error = nullptr;
    xcb_record_enable_context_reply_t* first = xcb_record_enable_context_reply(data, cookie, &error);
    const bool started = first && first->category == kStartOfData;
    free(first);
    free(error);
    if (!started) {
        xcb_disconnect(data);
        xcb_record_free_context(c, context);
        xcb_flush(c);
        return false;
    }
    m_record = data;
    m_recordRequest = cookie.sequence;
    m_recordNotifier = new QSocketNotifier(qintptr(xcb_get_file_descriptor(data)), QSocketNotifier::Read, this);
    connect(m_recordNotifier, &QSocketNotifier::activated, this, &X11InputWatch::drain);
    return true;
}

bool X11InputWatch::selectRawEvents()
{
    xcb_connection_t* c = m_connection;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present)
        return false;
    // Raw events on the root window need XInput 2.0; ask for 2.2, the server answers what it has.
    xcb_input_xi_query_version_reply_t* version
        = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool usable = version && version->major_version >= 2;
    free(version);
    if (!usable)
        return false;
    const xcb_window_t root = X11::rootWindow(c);
    if (root == XCB_WINDOW_NONE)
        return false;
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask {};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
        | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    if (xcb_generic_error_t* error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &mask.head))) {
        free(error);
        return false;
    }
    m_opcode = extension->major_opcode;
    return true;
}

void X11InputWatch::stop()
{
    m_pause.stop();
    m_reportLater.stop();
    m_queue.clear();
    m_motionPending = false;
    for (QSocketNotifier** notifier : {&m_notifier, &m_recordNotifier}) {
        if (!*notifier)
            continue;
        // May run inside the notifier's own signal.
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    m_symbols = nullptr;
    // Closing the record's connection ends the recording; closing the other frees the context.
    if (m_record)
        xcb_disconnect(m_record);
    m_record = nullptr;
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
    m_opcode = 0;
    m_escapeCode = 0;
}

bool X11InputWatch::grabEscape(bool on)
{
    if (!m_connection || on == escapeGrabbed())
        return on == escapeGrabbed();
    const xcb_window_t root = X11::rootWindow(m_connection);
    if (!on) {
        for (const quint16 variant : kLockVariants)
            xcb_ungrab_key(m_connection, m_escapeCode, root, variant);
        m_escapeCode = 0;
        xcb_flush(m_connection);
        return true;
    }
    xcb_keycode_t* codes = m_symbols ? xcb_key_symbols_get_keycode(m_symbols, kEscapeSym) : nullptr;
    const xcb_keycode_t code = codes ? codes[0] : XCB_NO_SYMBOL;
    free(codes);
    if (code == XCB_NO_SYMBOL)
        return false;
    xcb_void_cookie_t cookies[std::size(kLockVariants)];
    for (size_t i = 0; i < std::size(kLockVariants); ++i)
        cookies[i] = xcb_grab_key_checked(
            m_connection, 1, root, kLockVariants[i], code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool granted = true;
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            free(error);
            granted = false;
        }
    }
    if (!granted) {
        // Another client holds Escape: leave it to that one, with none of ours left.
        for (const quint16 variant : kLockVariants)
            xcb_ungrab_key(m_connection, code, root, variant);
        xcb_flush(m_connection);
        return false;
    }
    m_escapeCode = code;
    // Events that came in while the replies were awaited are queued already.
    drain();
    return true;
}

void X11InputWatch::pump(bool wait)
{
    if (!m_connection)
        return;
    if (wait) {
        // Events come before the reply of a request made after them.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    readAvailable();
    if (!m_reporting && !m_queue.isEmpty())
        m_reportLater.start();
}

void X11InputWatch::drain()
{
    readAvailable();
    report();
}

void X11InputWatch::readAvailable()
{
    readEvents();
    readRecord();
}

void X11InputWatch::readEvents()
{
    if (!m_connection)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        const quint8 type = event->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (m_opcode != 0 && generic->extension == m_opcode) {
                if (generic->event_type == XCB_INPUT_RAW_MOTION) {
                    ++m_motions;
                    queueMotion({});
                } else if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS
                    || generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
                    const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
                    m_queue.append(
                        {Input::Kind::button, int(raw->detail), generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS, {}});
                }
            }
        } else if (type == XCB_KEY_PRESS) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            if (m_escapeCode != 0 && key->detail == m_escapeCode)
                m_queue.append({Input::Kind::escape, 0, false, {}});
        } else if (type == XCB_MAPPING_NOTIFY && m_symbols) {
            xcb_refresh_keyboard_mapping(m_symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
        }
        free(event);
    }
    if (xcb_connection_has_error(m_connection))
        fail(); // the server went away
}

void X11InputWatch::readRecord()
{
    if (!m_record)
        return;
    bool ended = false;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Each reply holds what the server recorded since the last one.
    while (!ended && xcb_poll_for_reply(m_record, m_recordRequest, &reply, &error)) {
        auto* recorded = static_cast<xcb_record_enable_context_reply_t*>(reply);
        ended = !recorded || recorded->category == kEndOfData;
        if (recorded && recorded->category == kFromServer)
            takeRecorded(xcb_record_enable_context_data(recorded), xcb_record_enable_context_data_length(recorded));
        free(reply);
        free(error);
        reply = nullptr;
        error = nullptr;
    }
    if (ended || xcb_connection_has_error(m_record))
        fail(); // the server went away, or another client ended the record
}

void X11InputWatch::takeRecorded(const quint8* data, int length)
{
    for (int at = 0; at + kEventSize <= length; at += kEventSize) {
        const quint8 type = data[at] & 0x7f;
        if (type == XCB_MOTION_NOTIFY) {
            const auto* motion = reinterpret_cast<const xcb_motion_notify_event_t*>(data + at);
            ++m_motions;
            queueMotion(QPoint(motion->root_x, motion->root_y));
        } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            const auto* button = reinterpret_cast<const xcb_button_press_event_t*>(data + at);
            m_queue.append({Input::Kind::button, int(button->detail), type == XCB_BUTTON_PRESS,
                QPoint(button->root_x, button->root_y)});
        }
    }
}

void X11InputWatch::queueMotion(const QPoint& where)
{
    // Moves in a row are one move, to the last place.
    if (!m_queue.isEmpty() && m_queue.last().kind == Input::Kind::motion)
        m_queue.last().where = where;
    else
        m_queue.append({Input::Kind::motion, 0, false, where});
}

void X11InputWatch::report()
{
    if (m_reporting)
        return;
    m_reporting = true;
    // Receivers may pump more in: it joins the queue and is reported in order.
    while (!m_queue.isEmpty() && m_connection) {
        const Input input = m_queue.takeFirst();
        switch (input.kind) {
        case Input::Kind::motion:
            m_motionPending = true;
            m_pendingWhere = input.where;
            break;
        case Input::Kind::button:
            // A button after a move is reported after it, where it happened.
            if (m_motionPending) {
                m_motionPending = false;
                m_position = m_pendingWhere;
                Q_EMIT moved();
            }
            if (!m_connection)
                break;
            m_position = input.where;
            Q_EMIT buttonEvent(input.button, input.pressed);
            break;
        case Input::Kind::escape:
            Q_EMIT escapePressed();
            break;
        }
    }
    m_reporting = false;
    if (m_motionPending && !m_pause.isActive() && m_connection) {
        m_motionPending = false;
        m_position = m_pendingWhere;
        Q_EMIT moved();
        // Further motion waits in the socket until the interval has passed.
        if (m_connection) {
            setReading(false);
            m_pause.start(kMotionIntervalMs);
        }
    }
}

void X11InputWatch::fail()
{
    // The caller's fallback is all that is left; it hears so on a later turn,
    // outside whatever read the failure.
    stop();
    QMetaObject::invokeMethod(this, &X11InputWatch::stopped, Qt::QueuedConnection);
}

void X11InputWatch::setReading(bool on)
{
    for (QSocketNotifier* notifier : {m_notifier, m_recordNotifier})
        if (notifier)
            notifier->setEnabled(on);
}

void X11InputWatch::resume()
{
    if (!m_connection)
        return;
    setReading(true);
    drain();
}
