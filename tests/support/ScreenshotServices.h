#pragma once

// The screenshot model's services as a test starts from: the real terminal
// lookups and typing, the main queue's timers, nothing focused or trashed, and
// every new screenshot offered. A test replaces what it watches.
#include "desk/Screenshots.h"
#include "platform/Dispatch.h"
#include "platform/ProgramEnvironment.h"
#include "terminals/PaneTyping.h"
#include "terminals/TerminalPanes.h"

namespace TestSupport {

inline Screenshots::Services screenshotServices(const Clock& clock, const QString& ownFolder)
{
    Screenshots::Services s;
    s.clock = &clock;
    s.after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
    s.environment = ProgramEnvironment::current();
    s.ownFolder = ownFolder;
    s.focus = [](const AgentSession&) {};
    s.trash = [](const QStringList&) {};
    s.process = [](const AgentSession& session) { return TerminalPanes::processOf(session); };
    s.deliver = [program = s.environment](const QStringList& paths, const QString& prompt, qint32 pid) {
        return PaneTyping::deliver(program, paths, prompt, pid, nullptr);
    };
    s.shouldOffer = [] { return true; };
    return s;
}

} // namespace TestSupport
