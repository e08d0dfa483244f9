#pragma once

#include "platform/ChildProcess.h"

#include <QString>

// The system-call filter of a sandbox that runs others' code, as a compiled
// seccomp program bubblewrap installs (--seccomp FD) before it starts the
// sandboxed program. It refuses the kernel keyring (keyctl, add_key,
// request_key: the user's keys are shared across namespaces) and new user
// namespaces (unshare and clone with CLONE_NEWUSER); clone3, whose flags the
// filter cannot see, fails as unknown, so that the C library falls back to
// clone. Sockets are of the families a program on a network needs (local,
// IPv4, IPv6, netlink): the others (vsock among them) are not confined by a
// network namespace, and fail as unsupported. A call of another
// architecture's table ends the process.
namespace SandboxFilter {

struct Made
{
    ChildProcess::Descriptor program; // invalid on failure
    QString error;
};

// The program in a memory file, read from its start; the error when it cannot be made.
Made make();

} // namespace SandboxFilter
