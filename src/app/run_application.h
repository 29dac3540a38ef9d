#pragma once

namespace quillet {

// Runs the tray application until it quits: one instance per user (a second launch hands
// over to the running one and ends), the application delegate, the event loop. SIGTERM,
// SIGINT and SIGHUP quit it the way its Quit command does. Returns the process's exit status.
int runApplication(int& argc, char** argv);

} // namespace quillet
