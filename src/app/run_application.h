#pragma once

namespace quillet {

// Runs the tray application until it quits: one instance per user (a second launch hands
// over to the running one and ends), the application delegate, the event loop. Returns the
// process's exit status.
int runApplication(int& argc, char** argv);

} // namespace quillet
