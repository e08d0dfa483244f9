#pragma once

#include <QtGlobal>

// How much the hook server may take of the process: connections, and so
// descriptors, and memory. Its callers are the user's own programs, but a
// burst of them must never leave the rest of the application without a
// descriptor: a thread that cannot make its event loop's wake-up ends the
// whole process.
struct HookLimits
{
    // Connections whose request is not complete yet. A new connection past
    // the cap takes the place of the one that has been idle longest, so stalled
    // clients never keep a complete request waiting.
    static constexpr int kMaxUndispatched = 64;
    // Bytes those connections may hold together.
    static constexpr qint64 kMaxBufferedBytes = 32 * 1024 * 1024;
    // Calls handed on and waiting for their answer, each holding its
    // connection. A call past the cap is closed unanswered, as when no
    // application listens: its hook ends silently and Claude Code asks in
    // its terminal.
    static constexpr int kMaxHeld = 256;
    // Descriptors left to the rest of the application whatever hook callers
    // do: its threads' wake-ups, the display, child processes' pipes, files.
    static constexpr int kReservedDescriptors = 96;

    int maxUndispatched = kMaxUndispatched;
    qint64 maxBufferedBytes = kMaxBufferedBytes;
    int maxHeld = kMaxHeld;

    // Caps under which the server's connections leave the reserve of a
    // process allowed `descriptors` open descriptors to the rest of it.
    static HookLimits forDescriptors(qint64 descriptors);
};
