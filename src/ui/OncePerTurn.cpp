/*
 * Folds repeated requests into one queued run, and calls to now() made during a run into one
 * repeat after it.
 */
#include "ui/OncePerTurn.h"

#include <utility>

OncePerTurn::OncePerTurn(std::function<void()> run)
    : m_run(std::move(run))
{
}

void OncePerTurn::request()
{
    if (std::exchange(m_pending, true))
        return;
    // Posted to this object: dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A now() in between has cleared the flag, and this call then does nothing.
            if (m_pending)
                now();
        },
        Qt::QueuedConnection);
}

void OncePerTurn::now()
{
    m_pending = false;
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    do {
        m_again = false;
        ++m_runs;
        m_run();
    } while (m_again);
    m_running = false;
}

void OncePerTurn::nowAfter(const std::function<void()>& change)
{
    change();
    now();
}
