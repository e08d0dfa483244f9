/*
 * Runs a real NotchPanelController against fake screens, pointer events and timers, so that a test
 * decides when time passes and where the pointer is. The constructor hands the controller raw
 * pointers to the fixture's own members, and a callback that queues its delayed work in the fake
 * timers. That work runs when a test calls advance(), which moves the same clock the controller
 * was given.
 */
#pragma once

#include "notch/NotchPanelController.h"
#include "platform/Clock.h"
#include "platform/EventMonitors.h"
#include "platform/Screens.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeEventMonitors.h"
#include "fakes/FakeScreens.h"

#include <QTemporaryDir>

#include <vector>

// Main-queue timers that run when the test moves a fake clock.
class FakeTimers
{
public:
    FakeClock clock;

    Dispatch::WorkItemPtr after(int ms, std::function<void()> fn)
    {
        auto item = std::make_shared<Dispatch::WorkItem>();
        // Due times count from the fake clock. A cancelled item stays queued and is dropped when
        // it falls due.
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
                // The strict comparison lets timers due at the same moment run in the order they
                // were added.
                if (it->due <= target && (next == m_pending.end() || it->due < next->due))
                    next = it;
            }
            if (next == m_pending.end())
                break;
            // Taken out of the list before it runs, since the callback may call after() and move
            // the vector's storage. A 300 ms timer that starts itself again runs at 300, 600 and
            // 900 within advance(1).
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

// A controller on fake displays, fake pointer events and fake timers.
class NotchFixture
{
public:
    NotchFixture()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
    {
        screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
        screens.setPointer(QPointF(100, 100));
        NotchServices services;
        services.screens = &screens;
        services.monitors = &monitors;
        services.clock = &timers.clock;
        services.after = [this](int ms, std::function<void()> fn) { return timers.after(ms, std::move(fn)); };
        controller = std::make_unique<NotchPanelController>(defaults, nullptr, services);
        TestSupport::drainEvents();
    }

    ~NotchFixture() { controller.reset(); }

    using PE = EventMonitors::PointerEvent;
    void move(QPointF p) { send(PE::mouseMoved, p); }
    void send(PE type, QPointF p, bool own = false)
    {
        // Set first, so that a handler asking for the pointer's place finds the event's.
        screens.setPointer(p);
        monitors.send(type, p, own);
    }

    // On the closed notch of display 1 (a 185 × 32 virtual notch centred at 960).
    static QPointF onNotch() { return {960, 1070}; }
    static QPointF farAway() { return {960, 500}; }

    // Declared before defaults, whose path is taken from it.
    QTemporaryDir dir;
    UserDefaults defaults;
    FakeScreens screens;
    FakeEventMonitors monitors;
    FakeTimers timers;
    std::unique_ptr<NotchPanelController> controller;
};
