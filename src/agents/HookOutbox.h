#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

// What the hook server thread hands the main thread, in order. Hand-ons of
// calls already answered wait up to `delay` after the first, or until other
// work comes, and then all goes in one wake-up of the main thread. Nothing of
// it runs between a reply and the next poll, where a caller woken by the reply
// would wait for it. Everything is handed to `receiver`'s thread and dropped once
// the receiver is gone; the receiver must outlive the server thread's calls here.
// Server thread only.
class HookOutbox final
{
public:
    using Clock = std::chrono::steady_clock;
    // The main thread's call of the handler with an answered call, made when it goes out.
    using MakeHandOn = std::function<std::function<void()>(quint64 id, QString path, QByteArray body)>;

    HookOutbox(QObject* receiver, MakeHandOn makeHandOn, std::chrono::milliseconds delay);

    // Goes at once, with everything that waits before it.
    void send(std::function<void()> fn);
    // What an answered call says, kept as it came: its body is parsed, and its
    // hand-on made, only when the outbox goes out.
    void handOnLater(quint64 id, QString path, QByteArray body);
    void flush();
    // When what waits must go; max() when nothing waits.
    Clock::time_point due() const { return m_due; }

private:
    struct Outgoing
    {
        std::function<void()> fn; // else the hand-on of an answered call:
        quint64 id = 0;
        QString path;
        QByteArray body;
    };

    QObject* m_receiver;
    MakeHandOn m_makeHandOn;
    std::chrono::milliseconds m_delay;
    std::vector<Outgoing> m_waiting;
    Clock::time_point m_due = Clock::time_point::max();
};
