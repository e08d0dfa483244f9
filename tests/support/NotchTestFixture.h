/*
 * Drives a real NotchPanelController with no desktop: screens, pointer events, reduced motion and
 * time all come from fakes. A test calls move() or send() to feed pointer events in, and uses the
 * timers to run the work the controller delays. Settings live in a temporary folder that goes with
 * the fixture.
 */
#pragma once

#include "notch/NotchPanelController.h"
#include "platform/Clock.h"
#include "platform/EventMonitors.h"
#include "platform/Screens.h"
#include "platform/UserDefaults.h"

#include "TestModels.h"
#include "TestSupport.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakeEventMonitors.h"
#include "fakes/FakeScreens.h"
#include "fakes/FakeTimers.h"

#include <QTemporaryDir>

#include <vector>

// A controller on fake displays, fake pointer events and fake timers.
class NotchFixture
{
public:
    NotchFixture()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
    {
        screens.setScreens({FakeScreens::display(1, 0, 0, 1920, 1080)});
        screens.setPointer(QPointF(100, 100));
        models = std::make_unique<TestSupport::TestModels>(defaults, timers.clock);
        NotchServices services {screens, monitors, timers.clock, reduceMotion,
            [this](int ms, std::function<void()> fn) { return timers.after(ms, std::move(fn)); }};
        controller = std::make_unique<NotchPanelController>(defaults, models->notch(), services, nullptr);
        TestSupport::drainEvents();
    }

    // The controller goes first, while the models, settings and fakes it was built on still exist.
    ~NotchFixture() { controller.reset(); }

    using PE = EventMonitors::PointerEvent;
    void move(QPointF p) { send(PE::mouseMoved, p); }
    void send(PE type, QPointF p, bool own = false)
    {
        // The pointer moves before the event goes out, so a handler that asks the screens for it
        // finds the event's own position.
        screens.setPointer(p);
        monitors.send(type, p, own);
    }

    // On the closed notch of display 1 (a 185 × 32 virtual notch centred at 960).
    static QPointF onNotch() { return {960, 1070}; }
    // y grows upwards: on a 1080-high display the notch covers 1048 to 1080, so 1070 is on it and
    // 500 far below.
    static QPointF farAway() { return {960, 500}; }

    QTemporaryDir dir;
    UserDefaults defaults;
    FakeScreens screens;
    FakeEventMonitors monitors;
    FakeReduceMotion reduceMotion;
    FakeTimers timers;
    std::unique_ptr<TestSupport::TestModels> models;
    std::unique_ptr<NotchPanelController> controller;
};
