#pragma once

#include <functional>

class QMenuBar;

namespace quillet {

// What the main menu's commands do. The four preset commands are the application's; the
// others do the standard thing when left empty.
struct MainMenuTarget {
    std::function<void()> showSettings;
    std::function<void()> importPresets;
    std::function<void()> exportPresets;
    std::function<void()> addFromPack;

    // Empty: a box with the program's name and version.
    std::function<void()> about;
    // Empty: hides every window of ours.
    std::function<void()> hide;
    // Empty: QCoreApplication::quit().
    std::function<void()> quit;
};

// Fills `bar` with the Quillet, File, Edit and Window menus. Edit acts on the text editor that
// has the keyboard; Window on the active window of ours. In the bar's window the chords of the
// other items, and of buttons with a shortcut, win over a field's own key bindings.
void buildMainMenu(QMenuBar* bar, MainMenuTarget target);

} // namespace quillet
