/*
 * Gathers work for the receiver's thread and posts it as one queued call, in the order it came.
 * handOnLater() only stores a call and sets the due time, so the owner must call flush() once
 * due() is reached, unless a send() flushes first.
 */
#include "agents/HookOutbox.h"

#include <utility>

HookOutbox::HookOutbox(QObject* receiver, MakeHandOn makeHandOn, std::chrono::milliseconds delay)
    : m_receiver(receiver)
    , m_makeHandOn(std::move(makeHandOn))
    , m_delay(delay)
{
}

void HookOutbox::send(std::function<void()> fn)
{
    m_waiting.push_back({std::move(fn), 0, {}, {}});
    flush();
}

void HookOutbox::handOnLater(quint64 id, QString path, QByteArray body)
{
    m_waiting.push_back({{}, id, std::move(path), std::move(body)});
    // Only the first waiting call sets the time, so later ones can't keep pushing it back.
    if (m_due == Clock::time_point::max())
        m_due = Clock::now() + m_delay;
}

void HookOutbox::flush()
{
    m_due = Clock::time_point::max();
    if (m_waiting.empty())
        return;
    std::vector<std::function<void()>> work;
    work.reserve(m_waiting.size());
    for (Outgoing& out : m_waiting)
        work.push_back(out.fn ? std::move(out.fn) : m_makeHandOn(out.id, std::move(out.path), std::move(out.body)));
    m_waiting.clear();
    if (work.size() == 1) {
        QMetaObject::invokeMethod(m_receiver, std::move(work.front()), Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            m_receiver,
            [work = std::move(work)] {
                for (const auto& fn : work)
                    fn();
            },
            Qt::QueuedConnection);
    }
}
