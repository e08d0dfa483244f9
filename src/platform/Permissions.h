#pragma once

// Permission gates of other desktops. Linux has no Accessibility gate: the
// answer is always granted.
namespace Permissions {

// Whether this process may read other applications' windows.
bool accessibilityTrusted();

} // namespace Permissions
