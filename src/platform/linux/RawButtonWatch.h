#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
struct xcb_connection_t;

// Pointer button presses and releases anywhere on an X11 desktop, as they
// happen: the XInput 2 raw button events of the root window, read on a
// connection of its own so that Qt's event handling never sees them. Raw
// events arrive whatever window the click lands on and whoever grabs the
// pointer, so a tap that a poll would miss between two reads is still seen.
// Main thread.
class RawButtonWatch final : public QObject
{
    Q_OBJECT
public:
    explicit RawButtonWatch(QObject* parent = nullptr);
    ~RawButtonWatch() override;

    // Connects to the display (the environment's DISPLAY when empty) and asks
    // for the events. False where there is no X server or it lacks XInput 2.
    bool start(const QByteArray& display = {});
    void stop();
    bool isActive() const { return m_connection != nullptr; }

Q_SIGNALS:
    // `button`: 1 is the left button.
    void buttonEvent(int button, bool pressed);

private:
    void drain();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    quint8 m_opcode = 0;
};
