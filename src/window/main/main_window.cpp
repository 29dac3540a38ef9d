/*
 * Hands each request for the main window to the one shared presenter and keeps no state.
 */
#include "window/main/main_window.h"

#include "window/main/main_window_presenter.h"

namespace quillet {

void showMainWindow(UpdaterController& updater, bool showingSettings,
                    std::function<void()> onChanged) {
    MainWindowPresenter::shared().show(updater, showingSettings, std::move(onChanged));
}

} // namespace quillet
