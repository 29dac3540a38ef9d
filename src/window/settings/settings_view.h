#pragma once

#include <QWidget>

namespace quillet {

class GeneralSettingsView;
class GlobalShortcuts;
class LoginItemService;
class UpdateSettingsView;
class UpdaterController;

// The settings page: "General" (shortcut, launch at login) and "Updates". Build a new one for
// each showing of the page, so that nothing of the last showing is kept.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // Without a login item or shortcuts, the program's own; all must outlive the view.
    explicit SettingsView(UpdaterController& updater, QWidget* parent = nullptr,
                          LoginItemService* loginItem = nullptr,
                          GlobalShortcuts* shortcuts = nullptr);

    GeneralSettingsView* general() const { return m_general; }
    UpdateSettingsView* updates() const { return m_updates; }

private:
    GeneralSettingsView* m_general;
    UpdateSettingsView* m_updates;
};

} // namespace quillet
