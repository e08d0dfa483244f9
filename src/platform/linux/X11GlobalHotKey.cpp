/*
 * Makes system-wide shortcuts by grabbing keys on the X root window. Registration opens the
 * connection on first use, turns the Qt key into a keysym and then a key code, and grabs that code
 * once for each lock state. Presses arrive through the socket notifier in readEvents(), which
 * queues a call to the one installed handler. All registrations share that handler, and it is not
 * told which of them was pressed. Failures come back as a status that failure() puts into words.
 */
#include "platform/linux/X11GlobalHotKey.h"

#include "platform/linux/X11.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSocketNotifier>
#include <QVector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <optional>

namespace {

// The X keysym a Qt key names: printable Latin-1 keys are their own code point
// (letters in lower case), the other keys come from the table.
std::optional<quint32> keysymOf(Qt::Key key)
{
    const int k = int(key);
    // Key_A is 0x41 and becomes 0x61, the keysym of the unshifted letter.
    if ((k >= Qt::Key_Space && k <= Qt::Key_AsciiTilde) || (k >= Qt::Key_nobreakspace && k <= Qt::Key_ydiaeresis))
        return quint32(QChar(char16_t(k)).toLower().unicode());
    // Function keys are consecutive in both numberings: F5 is 0xffbe + 4 = 0xffc2.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F35)
        return quint32(0xffbe + (k - Qt::Key_F1));
    // Backtab shares Tab's entry because it is the same physical key with Shift held.
    static const QHash<int, quint32> named {
        {Qt::Key_Return, 0xff0d},
        {Qt::Key_Enter, 0xff8d},
        {Qt::Key_Tab, 0xff09},
        {Qt::Key_Backtab, 0xff09},
        {Qt::Key_Backspace, 0xff08},
        {Qt::Key_Escape, 0xff1b},
        {Qt::Key_Delete, 0xffff},
        {Qt::Key_Insert, 0xff63},
        {Qt::Key_Home, 0xff50},
        {Qt::Key_End, 0xff57},
        {Qt::Key_PageUp, 0xff55},
        {Qt::Key_PageDown, 0xff56},
        {Qt::Key_Left, 0xff51},
        {Qt::Key_Up, 0xff52},
        {Qt::Key_Right, 0xff53},
        {Qt::Key_Down, 0xff54},
        {Qt::Key_Print, 0xff61},
        {Qt::Key_Pause, 0xff13},
        {Qt::Key_Menu, 0xff67},
    };
    const auto it = named.constFind(k);
    if (it == named.cend())
        return std::nullopt;
    return *it;
}

// X11 modifier masks: Shift, Control, Mod1 (Alt), Mod4 (Super); Lock and Mod2
// (Num Lock) must not stop a combination, so each grab is made with and without them.
constexpr quint16 kXShift = 1, kXLock = 2, kXControl = 4, kXMod1 = 8, kXMod2 = 16, kXMod4 = 64;

// Modifiers without a mask here, such as the keypad flag, are ignored. Control with Alt gives 4 |
// 8 = 12.
quint16 xModifiers(Qt::KeyboardModifiers modifiers)
{
    quint16 m = 0;
    if (modifiers & Qt::ControlModifier)
        m |= kXControl;
    if (modifiers & Qt::ShiftModifier)
        m |= kXShift;
    if (modifiers & Qt::AltModifier)
        m |= kXMod1;
    if (modifiers & Qt::MetaModifier)
        m |= kXMod4;
    return m;
}

// Negative, so that they cannot collide with 0 for success or with the X server's positive error
// codes.
constexpr int kNoServer = -1;
constexpr int kNoSuchKey = -2;

// Its own connection: grabs need a connection whatever Qt platform runs, and key
// events on it are ours alone.
class X11GlobalHotKey final : public GlobalHotKey
{
public:
    explicit X11GlobalHotKey(const QString& display)
        : m_display(display)
    {
    }

    ~X11GlobalHotKey() override
    {
        // The notifier watches the connection's descriptor, so it goes before the connection is
        // closed. Disconnecting also makes the server release the remaining grabs.
        delete m_notifier;
        if (m_symbols)
            xcb_key_symbols_free(m_symbols);
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    void installHandler(std::function<void()> onPress) override { m_onPress = std::move(onPress); }

    // All or nothing: either each lock variant is grabbed and an id is returned, or none stays
    // grabbed and the status tells why.
    Registration registerHotKey(QKeyCombination keys) override
    {
        if (!connect())
            return {kNoServer, 0};
        const xcb_keycode_t code = xKeyCode(keys.key());
        if (code == 0)
            return {kNoSuchKey, 0};
        const quint16 mods = xModifiers(keys.keyboardModifiers());
        QVector<quint16> done;
        // For Control+Alt (12) the grabbed masks are 12, 14, 28 and 30.
        for (const quint16 extra : {quint16(0), kXLock, kXMod2, quint16(kXLock | kXMod2)}) {
            const auto cookie = xcb_grab_key_checked(
                m_connection, 1, m_root, mods | extra, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waiting for each request ties an error to its own grab, so that done lists just the
            // granted masks.
            if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
                const int status = error->error_code;
                std::free(error);
                // Undo the variants already granted, or the keys would stay taken with no id to
                // release them.
                for (const quint16 m : done)
                    xcb_ungrab_key(m_connection, code, m_root, m);
                xcb_flush(m_connection);
                readEvents();
                return {status, 0};
            }
            done.append(mods | extra);
        }
        xcb_flush(m_connection);
        // Waiting for the replies may have moved events from the socket into xcb's queue, where
        // the notifier does not see them.
        readEvents();
        // Ids start at 1; 0 is what failed registrations return.
        const Id id = ++m_lastId;
        m_grabs.insert(id, {code, done});
        return {0, id};
    }

    void unregisterHotKey(Id id) override
    {
        // An unknown or already released id is ignored. A stored grab implies that the connection
        // was made.
        const auto it = m_grabs.find(id);
        if (it == m_grabs.end())
            return;
        for (const quint16 m : it->modifiers)
            xcb_ungrab_key(m_connection, it->code, m_root, m);
        m_grabs.erase(it);
        xcb_flush(m_connection);
    }

private:
    // An ungrab must name the same key code and masks as the grab, so both are kept rather than
    // worked out again from a keyboard mapping that may have changed.
    struct Grab
    {
        xcb_keycode_t code;
        QVector<quint16> modifiers;
    };

    // Connects once and then just reports whether that connection still works. Members are set
    // only after a screen is found, so a failed attempt leaves them null and the next registration
    // tries again.
    bool connect()
    {
        if (m_connection)
            return !xcb_connection_has_error(m_connection);
        xcb_connection_t* c = X11::openConnection(m_display.toLocal8Bit());
        if (!c)
            return false;
        const xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        if (!it.rem) {
            xcb_disconnect(c);
            return false;
        }
        m_connection = c;
        m_root = it.data->root;
        m_symbols = xcb_key_symbols_alloc(c);
        m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
        return true;
    }

    xcb_keycode_t xKeyCode(Qt::Key key) const
    {
        const auto keysym = keysymOf(key);
        if (!keysym || !m_symbols)
            return 0;
        // Several keys may carry the keysym; the first is used. The list is allocated by xcb and
        // freed here.
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, *keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code == XCB_NO_SYMBOL ? 0 : code;
    }

    // Empties xcb's queue without blocking. Errors of unchecked requests such as ungrabs arrive
    // here with type 0, match no branch and are just freed.
    void readEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const quint8 type = event->response_type & 0x7f;
            if (type == XCB_KEY_RELEASE) {
                const auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
                // If key code 38 is released at time 5000, a press of 38 at 5000 is a repeat,
                // while one at 5120 is a new press.
                m_lastRelease = {key->detail, key->time};
            } else if (type == XCB_KEY_PRESS) {
                const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                // A held key repeats as release and press with one time stamp: one press only.
                const bool repeat = m_lastRelease.first == key->detail && m_lastRelease.second == key->time;
                // The handler in place when the press is handed on: one taken away meanwhile is not called.
                if (!repeat && m_onPress)
                    QMetaObject::invokeMethod(
                        &m_presses,
                        [this] {
                            if (m_onPress)
                                m_onPress();
                        },
                        Qt::QueuedConnection);
            } else if (type == XCB_MAPPING_NOTIFY) {
                // The symbol table is a cached copy of the mapping; a fresh one lets later
                // registrations find the new key codes.
                xcb_key_symbols_free(m_symbols);
                m_symbols = xcb_key_symbols_alloc(m_connection);
            }
            std::free(event);
        }
    }

    QString m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_key_symbols_t* m_symbols = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_onPress;
    QObject m_presses; // presses queued for the handler go with the service
    QMap<Id, Grab> m_grabs;
    Id m_lastId = 0;
    std::pair<xcb_keycode_t, xcb_timestamp_t> m_lastRelease {0, 0};
};

} // namespace

std::unique_ptr<GlobalHotKey> createX11GlobalHotKey(const QString& display)
{
    // Nothing is connected yet, so an unreachable display shows only when a key is registered.
    return std::make_unique<X11GlobalHotKey>(display);
}

QString GlobalHotKey::failure(int status)
{
    switch (status) {
    case kNoServer:
        return QStringLiteral("there is no X11 display to grab keys on (global shortcuts need X11 or XWayland)");
    case kNoSuchKey:
        return QStringLiteral("the keyboard has no such key");
    // The server answers a grab with this error when another client already holds the same key and
    // modifiers.
    case XCB_ACCESS:
        return QStringLiteral("another program already uses it");
    default:
        return QStringLiteral("the X server refused it (X11 error %1)").arg(status);
    }
}
