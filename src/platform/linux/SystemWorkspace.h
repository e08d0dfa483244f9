#pragma once

#include "platform/Workspace.h"

#include <memory>

// The desktop as X11 and the freedesktop tools see it. Stateless: any number
// may exist; reads from any thread.
std::unique_ptr<Workspace> createSystemWorkspace();
