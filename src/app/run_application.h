#pragma once

namespace quillet {

// Runs the tray application until it quits: one instance per user (a second launch hands
// over to the running one and ends), the application delegate, the event loop. SIGTERM,
// SIGINT and SIGHUP quit it the way its Quit command does. Returns the process's exit status.
// With --toggle-panel it toggles the panel as the global shortcut does: in the running
// instance, or in this one as it starts when none runs.
int runApplication(int& argc, char** argv);

} // namespace quillet
