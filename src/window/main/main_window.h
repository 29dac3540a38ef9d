#pragma once

#include <functional>

namespace quillet {

class UpdaterController;

// Shows the main window on the settings page or on a preset, and makes `onChanged` the
// callback that the window's changes to the presets call from now on. One main window at a
// time: while it is open it is brought forward, otherwise a new one is built. Main thread only.
// MainWindowPresenter::shared().setSetup() gives new windows their panes and main menu.
void showMainWindow(UpdaterController& updater, bool showingSettings,
                    std::function<void()> onChanged);

} // namespace quillet
