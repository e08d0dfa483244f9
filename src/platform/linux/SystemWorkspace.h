#pragma once

#include "platform/ProgramEnvironment.h"
#include "platform/Workspace.h"

#include <memory>

// The desktop as X11 and the freedesktop tools see it; the applications'
// programs are looked for along the program's PATH. Any number may exist;
// reads from any thread.
std::unique_ptr<Workspace> createSystemWorkspace(ProgramEnvironment program);
