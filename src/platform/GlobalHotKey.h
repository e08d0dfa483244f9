#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// A system-wide key combination that reaches the application whichever window
// has the keyboard. Key codes are the positional virtual key codes of a US
// keyboard (N is 45, Space 49) and modifiers the classic hot-key mask below, so
// a stored combination means the same key on any keyboard and server.
class GlobalHotKey
{
public:
    // The "command" bit is the Control key here; the "control" bit is Super.
    static constexpr quint32 kCommand = 0x100;
    static constexpr quint32 kShift = 0x200;
    static constexpr quint32 kOption = 0x800;
    static constexpr quint32 kControl = 0x1000;

    // The key codes with a meaning of their own.
    static constexpr quint32 kReturn = 36;
    static constexpr quint32 kTab = 48;
    static constexpr quint32 kSpace = 49;
    static constexpr quint32 kDelete = 51;
    static constexpr quint32 kEscape = 53;
    static constexpr quint32 kForwardDelete = 117;

    // A registration; zero is none.
    using Id = quint32;
    struct Registration
    {
        // 0, or why it failed: the window system's error code (10 when another
        // client holds the combination), -1 without a window-system connection,
        // -2 for a key the keyboard lacks.
        int status = 0;
        Id id = 0;
    };

    virtual ~GlobalHotKey() = default;

    // The one handler for every press of any registered combination, called on
    // the main thread. Stays for the life of the service.
    virtual void installHandler(std::function<void()> onPress) = 0;
    virtual Registration registerHotKey(quint32 keyCode, quint32 modifiers) = 0;
    virtual void unregisterHotKey(Id id) = 0;

    // The key code of a key press given as a Qt key (shifted symbols count as
    // their unshifted key), and the label a key code's key carries.
    static std::optional<quint32> keyCodeForQtKey(int qtKey);
    static QString characters(quint32 keyCode);
    // Why a registration failed, in words, from its status.
    static QString failure(int status);
};
