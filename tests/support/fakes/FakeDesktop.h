#pragma once

// The desktop's power and motion settings as a test sets them.
#include "platform/PowerEvents.h"
#include "platform/ReduceMotion.h"

class FakePowerEvents final : public PowerEvents
{
public:
    // The computer wakes up.
    void resume() { Q_EMIT resumed(); }
};

class FakeReduceMotion final : public ReduceMotion
{
public:
    void set(bool on) { setOn(on); }
};
