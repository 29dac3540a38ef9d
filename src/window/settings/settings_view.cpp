/*
 * Puts the general and update sections on one settings page, using the program's own login item
 * and shortcuts where the caller passes none.
 */
#include "window/settings/settings_view.h"

#include "platform/shortcut/global_shortcuts.h"
#include "widgets/form_page.h"
#include "widgets/form_rows.h"
#include "widgets/form_section.h"
#include "window/settings/general_settings_view.h"
#include "window/settings/login_item_service.h"
#include "window/settings/update_settings_view.h"

namespace quillet {

SettingsView::SettingsView(UpdaterController& updater, QWidget* parent, LoginItemService* loginItem,
                           GlobalShortcuts* shortcuts)
    : QWidget(parent) {
    // The section takes references, so a null pointer is replaced before it could be dereferenced.
    m_general = new GeneralSettingsView(loginItem ? *loginItem : LoginItemService::mainApp(),
                                        shortcuts ? *shortcuts : GlobalShortcuts::shared(), this);
    m_updates = new UpdateSettingsView(updater, this);
    // Each section has a form of its own, so both must exist before their labels are aligned
    // together.
    FormRows::alignLabels({m_general->section()->form(), m_updates->section()->form()});
    layOutFormPage(this, {m_general, m_updates});
}

} // namespace quillet
