/*
 * Builds the two sections of the settings page on one updater, passing null services on as the
 * program's shared ones, and lays them out together.
 */
#include "window/settings_view.h"

#include "platform/shortcut/global_shortcuts.h"
#include "window/form_page.h"
#include "window/form_rows.h"
#include "window/form_section.h"
#include "window/general_settings_view.h"
#include "window/login_item_service.h"
#include "window/update_settings_view.h"

namespace quillet {

SettingsView::SettingsView(UpdaterController& updater, QWidget* parent, LoginItemService* loginItem,
                           GlobalShortcuts* shortcuts)
    : QWidget(parent) {
    m_general = new GeneralSettingsView(loginItem ? *loginItem : LoginItemService::mainApp(),
                                        shortcuts ? *shortcuts : GlobalShortcuts::shared(), this);
    m_updates = new UpdateSettingsView(updater, this);
    // Both views must exist by now, since their forms are handed over in one call to be aligned
    // with each other.
    FormRows::alignLabels({m_general->section()->form(), m_updates->section()->form()});
    layOutFormPage(this, {m_general, m_updates});
}

} // namespace quillet
