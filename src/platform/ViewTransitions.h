#pragma once

// Whether views that replace each other animate in. A process-wide preference,
// like the toolkit's own UI effects: every window follows it alike. Off, every
// view appears at once (the test kit turns them off; snapshots would catch
// views half faded in). Main thread only.
namespace ViewTransitions {

bool enabled();
void setEnabled(bool on);

} // namespace ViewTransitions
