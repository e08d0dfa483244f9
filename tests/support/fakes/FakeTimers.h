#pragma once

#include "fakes/FakeClock.h"
#include "platform/Dispatch.h"

#include <functional>
#include <vector>

// Main-queue timers that run when the test moves a fake clock.
class FakeTimers
{
public:
    FakeClock clock;

    Dispatch::WorkItemPtr after(int ms, std::function<void()> fn)
    {
        auto item = std::make_shared<Dispatch::WorkItem>();
        m_pending.push_back({clock.now().addMSecs(ms), item, std::move(fn)});
        return item;
    }

    // Moves the clock, running every timer that falls due on the way, in order.
    void advance(double seconds)
    {
        const QDateTime target = clock.now().addMSecs(qint64(seconds * 1000));
        for (;;) {
            auto next = m_pending.end();
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
                if (it->due <= target && (next == m_pending.end() || it->due < next->due))
                    next = it;
            }
            if (next == m_pending.end())
                break;
            Pending p = std::move(*next);
            m_pending.erase(next);
            clock.set(p.due);
            if (!p.item->isCancelled())
                p.fn();
        }
        clock.set(target);
    }

private:
    struct Pending
    {
        QDateTime due;
        Dispatch::WorkItemPtr item;
        std::function<void()> fn;
    };
    std::vector<Pending> m_pending;
};
