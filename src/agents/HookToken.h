#pragma once

#include "settings/Setting.h"

#include <QString>

class SecureStore;
class UserDefaults;

// The secret the hook commands send in "X-Sarnwick-Token": 48 lowercase hex
// characters from 24 secure random bytes, made once and kept in the secure store.
namespace HookToken {

// Exactly 48 characters of 0-9 and a-f: the only form ever put into a hook command line.
bool isWellFormed(const QString& token);

// A new token.
QString make();

// The token: from the store; else one an earlier run left under "hookToken" in
// the user defaults (moved into the store); else a new one, stored. A value of
// any other form is discarded. When the store cannot keep it, the same token is
// still returned for the rest of the run. Never logged. `made` tells whether a
// new token replaced whatever hook commands may still carry.
QString get(SecureStore& store, UserDefaults& defaults, bool* made = nullptr);

// The key the token is kept under in the secure store, and where an earlier run left it in the user defaults.
inline const Setting<QString> storage {QStringLiteral("hookToken")};

// Writes the header line the hook commands send ("X-Sarnwick-Token: <token>")
// to `path`, readable by the user only, replacing it atomically; whatever stood
// at `path` (a symbolic link included) is replaced, never written through.
// False on failure.
bool writeHeaderFile(const QString& path, const QString& token);

} // namespace HookToken
