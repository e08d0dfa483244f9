#pragma once

// SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C, `kill`) end the application like
// its Quit command: the event loop returns and everything is torn down in order,
// so the hook socket is removed and background queues finish.
namespace QuitSignals {

// Call once, after the application object exists, on the main thread.
void install();

} // namespace QuitSignals
