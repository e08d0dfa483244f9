#pragma once

#include <QKeyCombination>
#include <QString>
#include <QtGlobal>

#include <functional>

// A system-wide key combination that reaches the application whichever window
// has the keyboard: a Qt key with its modifiers (Meta is the Super key).
class GlobalHotKey
{
public:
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
    // the main thread on a later turn: the handler in place by then, if any.
    virtual void installHandler(std::function<void()> onPress) = 0;
    virtual Registration registerHotKey(QKeyCombination keys) = 0;
    virtual void unregisterHotKey(Id id) = 0;

    // Why a registration failed, in words, from its status.
    static QString failure(int status);
};
