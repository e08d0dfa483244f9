#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

// The pointer and the Escape key anywhere on an X11 desktop, as they happen, on
// a connection of its own so that Qt's event handling never sees them: the
// XInput 2 raw button and motion events of the root window (they arrive
// whatever window the pointer is over and whoever grabs it, so a tap that a
// poll would miss between two reads is still seen), and, on request, a grab of
// Escape. Nothing is read while nothing happens. Main thread.
//
// Not every pointer reports raw motion: the X server sends none for absolute
// moves made through XTEST (remote desktops, xdotool) or for warps. The count
// of motion events lets a caller tell such moves from reported ones.
class X11InputWatch final : public QObject
{
    Q_OBJECT
public:
    explicit X11InputWatch(QObject* parent = nullptr);
    ~X11InputWatch() override;

    // Connects to the display (the environment's DISPLAY when empty) and asks
    // for the events. False where there is no X server or it lacks XInput 2.
    bool start(const QByteArray& display = {});
    void stop();
    bool isActive() const { return m_connection != nullptr; }

    // While on, Escape pressed anywhere (with Caps Lock or Num Lock too, without
    // other modifiers) comes here instead of to the focused window. False when
    // the grab cannot be had (another client holds Escape, no server).
    bool grabEscape(bool on);
    bool escapeGrabbed() const { return m_escapeCode != 0; }

    // Raw motion events received so far.
    quint64 motionCount() const { return m_motions; }
    // Takes in what the server has sent by now (`wait`: everything it had sent
    // before it answers a round trip), also while motion reports are paused.
    // Reports follow on a later turn of the event loop.
    void pump(bool wait = false);

    // Motion is reported at most this often: a moving pointer wakes the watch
    // about thirty times a second however fast the device reports.
    static constexpr int kMotionIntervalMs = 33;

Q_SIGNALS:
    // `button`: 1 is the left button.
    void buttonEvent(int button, bool pressed);
    // The pointer moved since the last report; it is not said where.
    void moved();
    void escapePressed();

private:
    struct Input
    {
        enum class Kind { motion, button, escape } kind;
        int button = 0;
        bool pressed = false;
    };

    void drain();
    void resume();
    void readAvailable();
    void report();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    _XCBKeySymbols* m_symbols = nullptr;
    quint8 m_opcode = 0;
    quint8 m_escapeCode = 0;
    quint64 m_motions = 0;
    QList<Input> m_queue;
    bool m_reporting = false;
    bool m_motionPending = false;
    // Reading paused after a motion report, until the interval has passed.
    QTimer m_pause;
    // Reports of what pump() took in.
    QTimer m_reportLater;
};
