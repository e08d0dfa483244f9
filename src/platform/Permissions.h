#pragma once

#include <QString>

// Permission gates of other desktops. Linux has no Automation or Accessibility
// gate, so both report granted.
namespace Permissions {

enum class Automation { allowed, denied, notAsked, unknown };

// Whether the system asks the user before one application drives another.
// Linux has no such gate: the automation answer below is always "allowed".
bool hasAutomationGate();

// Whether this application may send Apple Events to the application; `ask` may
// show a prompt where the system has one.
Automation automation(const QString& appID, bool ask);

// Whether this process may read other applications' windows.
bool accessibilityTrusted();

} // namespace Permissions
