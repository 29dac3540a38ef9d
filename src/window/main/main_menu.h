#pragma once

#include <QObject>

class QMenuBar;
class QWidget;

namespace quillet {

// The receiver of the main menu's commands. The four preset commands are the application's:
// the menu emits them here, for the application to connect. The others do the standard thing,
// which a subclass may replace (the menu's own tests do).
class MainMenuTarget : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A box with the program's name and version over `window`.
    virtual void about(QWidget* window);
    // Hides every window of ours.
    virtual void hide();
    // QCoreApplication::quit().
    virtual void quit();

Q_SIGNALS:
    void settingsRequested();
    void importPresetsRequested();
    void exportPresetsRequested();
    void addFromPackRequested();
};

// Fills `bar` with the Quillet, File, Edit and Window menus. Edit acts on the text editor that
// has the keyboard; Window on the active window of ours. In the bar's window the chords of the
// other items, and of buttons with a shortcut, win over a field's own key bindings. Every
// command goes to `target`, which should live as long as the menu (the bar's window as its
// parent); given none, the menu makes a plain one of its own.
void buildMainMenu(QMenuBar* bar, MainMenuTarget* target);

} // namespace quillet
