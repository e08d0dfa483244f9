#pragma once

#include "platform/GlobalHotKey.h"

#include <QString>

#include <memory>

// Key grabs on the X server of `display` (empty: $DISPLAY), on a connection of
// their own. Registration fails with -1 when no X server can be reached.
std::unique_ptr<GlobalHotKey> createX11GlobalHotKey(const QString& display = {});
