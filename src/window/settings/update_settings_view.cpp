/*
 * Shows either the update controls or a line saying that no updater is configured, depending on
 * what the updater reports. The constructor builds both sets of rows once, and later changes only
 * show, hide or enable them. Each showing by the program reads the automatic setting back from the
 * updater, and a click on the switch passes the new choice the other way. The updater holds the
 * setting, so the view keeps no copy beyond the tick itself.
 */
#include "window/settings/update_settings_view.h"

#include "controllers/updater_controller.h"
#include "widgets/form_rows.h"
#include "widgets/form_section.h"
#include "widgets/settings_status_label.h"

#include <QCheckBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quillet {

UpdateSettingsView::UpdateSettingsView(UpdaterController& updater, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
    , m_section(new FormSection(tr("Updates"), this)) {
    FormRows* form = m_section->form();
    m_automatic = new QCheckBox(tr("Check for updates automatically"), m_section);
    form->addSpanningRow(m_automatic);
    m_check = new QPushButton(tr("Check for Updates\u2026"), m_section);
    m_check->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form->addSpanningRow(m_check);
    m_notConfigured = new SettingsStatusLabel(m_section);
    m_notConfigured->setStatus(
        SettingsStatus::neutral(tr("Not configured in this development build")));
    form->addSpanningRow(m_notConfigured);
    m_footer = m_section->addFooterLabel(
        tr("Automatic checks run only in a release build that names a real HTTPS update feed and "
           "carries the Ed25519 key its signatures are verified with. A check sends nothing about "
           "this computer."));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_section);

    // Bound to clicked, which setChecked() does not emit, so loading the stored setting in
    // showEvent is not written back as a user's choice.
    connect(m_automatic, &QCheckBox::clicked, this, &UpdateSettingsView::automaticChecksChosen);
    connect(m_check, &QPushButton::clicked, &m_updater, &UpdaterController::checkForUpdates);
    connect(&m_updater, &UpdaterController::canCheckForUpdatesChanged, this,
            [this] { m_check->setEnabled(m_updater.canCheckForUpdates()); });
    showRows();
}

void UpdateSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, as when a minimised window is restored; the
    // rows are left as they are then.
    if (event->spontaneous())
        return;
    // The switch starts from the updater's own setting; off while there is no updater.
    m_automatic->setChecked(m_updater.automaticallyChecksForUpdates());
    showRows();
}

void UpdateSettingsView::automaticChecksChosen(bool enabled) {
    if (!m_updater.isConfigured())
        return;
    m_updater.startIfConfigured();
    m_updater.setAutomaticallyChecksForUpdates(enabled);
    showRows();
}

// Exactly one set of rows is visible: configured shows the switch and button and hides the neutral
// line, unconfigured does the reverse. The button's enabled state is read here too, so it is right
// before the first change signal arrives.
void UpdateSettingsView::showRows() {
    const bool configured = m_updater.isConfigured();
    FormRows* form = m_section->form();
    form->setRowVisible(m_automatic, configured);
    form->setRowVisible(m_check, configured);
    form->setRowVisible(m_notConfigured, !configured);
    m_check->setEnabled(m_updater.canCheckForUpdates());
}

} // namespace quillet
