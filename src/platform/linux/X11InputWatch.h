#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QTimer>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

// The pointer and the Escape key anywhere on an X11 desktop, as they happen, on
// connections of its own so that Qt's event handling never sees them, and, on
// request, a grab of Escape. Nothing is read while nothing happens. Main thread.
//
// The pointer comes from the server's record of the device events it handles
// (the RECORD extension, for button presses, releases and moves only, never
// keys): every move is in it with the pointer's place, whatever the device
// (mice, tablets, touch screens, virtual machines' and remote desktops'
// absolute pointers, XTEST) and warps too, and whatever window the pointer is
// over or who grabs it. Where the server keeps no such record, the XInput 2 raw
// button and motion events of the root window stand in: they say that the
// pointer moved but not where to, and warps send none; the count of motion
// events lets a caller tell such moves from reported ones.
class X11InputWatch final : public QObject
{
    Q_OBJECT
public:
    // Where the pointer's events come from.
    enum class Source {
        // The server's record of device events where there is one, else raw events.
        best,
        // Raw events only.
        rawEvents,
    };

    explicit X11InputWatch(QObject* parent = nullptr);
    ~X11InputWatch() override;

    // Connects to the display (the environment's DISPLAY when empty) and asks
    // for the events. False where there is no X server or it offers neither
    // source.
    bool start(const QByteArray& display = {}, Source source = Source::best);
    void stop();
    bool isActive() const { return m_connection != nullptr; }
    // Whether every move is reported, warps included, with the pointer's place.
    bool reportsEveryMove() const { return m_record != nullptr; }
    // While an event is reported, where the pointer was then (root window
    // coordinates); only where every move is reported.
    QPoint position() const { return m_position; }

    // While on, Escape pressed anywhere (with Caps Lock or Num Lock too, without
    // other modifiers) comes here instead of to the focused window. False when
    // the grab cannot be had (another client holds Escape, no server).
    bool grabEscape(bool on);
    bool escapeGrabbed() const { return m_escapeCode != 0; }

    // Motion events received so far.
    quint64 motionCount() const { return m_motions; }
    // Takes in what the server has sent by now (`wait`: every raw event it had
    // sent before it answers a round trip), also while motion reports are
    // paused. Reports follow on a later turn of the event loop.
    void pump(bool wait = false);

    // Motion is reported at most this often: a moving pointer wakes the watch
    // about thirty times a second however fast the device reports.
    static constexpr int kMotionIntervalMs = 33;

Q_SIGNALS:
    // `button`: 1 is the left button.
    void buttonEvent(int button, bool pressed);
    // The pointer moved since the last report.
    void moved();
    void escapePressed();
    // The watch stopped by itself: the server went away or ended the record.
    void stopped();

private:
    struct Input
    {
        enum class Kind { motion, button, escape } kind;
        int button = 0;
        bool pressed = false;
        QPoint where;
    };

    bool startRecording(const QByteArray& display);
    bool selectRawEvents();
    void drain();
    void resume();
    void readAvailable();
    void readEvents();
    void readRecord();
    void takeRecorded(const quint8* data, int length);
    void queueMotion(const QPoint& where);
    void report();
    void setReading(bool on);
    void fail();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    _XCBKeySymbols* m_symbols = nullptr;
    quint8 m_opcode = 0;
    quint8 m_escapeCode = 0;
    // The record's own connection: it carries nothing else while it records.
    xcb_connection_t* m_record = nullptr;
    QSocketNotifier* m_recordNotifier = nullptr;
    unsigned int m_recordRequest = 0;
    quint64 m_motions = 0;
    QList<Input> m_queue;
    bool m_reporting = false;
    bool m_motionPending = false;
    QPoint m_pendingWhere;
    QPoint m_position;
    // Reading paused after a motion report, until the interval has passed.
    QTimer m_pause;
    // Reports of what pump() took in.
    QTimer m_reportLater;
};
