/*
 * Shows the shortcut control and a launch-at-login row that follows the login item. Two fields
 * hold the row's state: m_status, the status last read, and m_loginStatus, the message under the
 * row. refreshStatus and setLaunchAtLogin change them and finish in showStatus, which copies them
 * to the widgets. A change of the switch is thus a request, and what it shows afterwards is the
 * status read back.
 */
#include "window/settings/general_settings_view.h"

#include "platform/shortcut/desktop_shortcut_control.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/shortcut/shortcut_recorder.h"
#include "widgets/form_rows.h"
#include "widgets/form_section.h"
#include "widgets/settings_status_label.h"
#include "window/settings/launch_at_login.h"
#include "window/settings/login_item_service.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quillet {

GeneralSettingsView::GeneralSettingsView(LoginItemService& loginItem, GlobalShortcuts& shortcuts,
                                         QWidget* parent)
    : QWidget(parent)
    , m_loginItem(loginItem)
    , m_section(new FormSection(tr("General"), this)) {
    FormRows* form = m_section->form();
    QWidget* shortcutField = nullptr;
    if (shortcuts.isBoundByDesktop()) {
        // No program can bind a chord itself there: the desktop does, in its own settings.
        m_desktopShortcut = new DesktopShortcutControl(rewriteFocusedField(), shortcuts, m_section);
        shortcutField = m_desktopShortcut;
    } else {
        m_recorder = new ShortcutRecorder(rewriteFocusedField(), shortcuts, m_section);
        shortcutField = m_recorder;
    }
    shortcutField->setAccessibleName(tr("Keyboard shortcut"));
    form->addRow(tr("Keyboard shortcut"), shortcutField);

    // One row whose content depends on the status: a switch, the way to approve, or a word.
    auto* launch = new QWidget(m_section);
    auto* launchLayout = new QHBoxLayout(launch);
    launchLayout->setContentsMargins(0, 0, 0, 0);
    m_switch = new QCheckBox(launch);
    m_switch->setAccessibleName(tr("Launch at login"));
    m_approve = new QPushButton(tr("Open Autostart Folder\u2026"), launch);
    m_unavailable = new QLabel(tr("Unavailable"), launch);
    m_unavailable->setForegroundRole(QPalette::PlaceholderText);
    launchLayout->addWidget(m_switch);
    launchLayout->addWidget(m_approve);
    launchLayout->addWidget(m_unavailable);
    launchLayout->addStretch(1);
    // The row's field is a plain container, so the label's buddy is set to the switch inside it.
    form->addRow(tr("Launch at login"), launch)->setBuddy(m_switch);

    m_loginLine = new SettingsStatusLabel(m_section);
    form->addSpanningRow(m_loginLine);
    m_footnote = m_section->addFooterLabel();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_section);

    // The switch keeps no value of its own: any change asks, whoever made it (a click, the
    // keyboard, an assistive technology's Toggle), and it then shows the status.
    connect(m_switch, &QCheckBox::toggled, this, &GeneralSettingsView::setLaunchAtLogin);
    connect(m_approve, &QPushButton::clicked, this,
            [this] { m_loginItem.openLoginItemsSettings(); });
    // The user may have changed the autostart entry in another program, so coming back reads it
    // again. A hidden section skips this, because showEvent reads the status when it next appears.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive && isVisible())
                    refreshStatus();
            });
    // m_status is still empty here, which gives a visible but disabled switch that is off.
    showStatus();
}

QString GeneralSettingsView::presetKeysText() {
    // A line may break after an en dash; the word joiner after it keeps the range whole.
    return QKeySequence(Qt::CTRL | Qt::Key_1).toString(QKeySequence::NativeText) +
           QStringLiteral("\u2013\u2060") +
           QKeySequence(Qt::CTRL | Qt::Key_9).toString(QKeySequence::NativeText);
}

void GeneralSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Read once the section is on screen; until then the switch stands disabled and off.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &GeneralSettingsView::refreshStatus);
}

// The warning follows from the status, so it is set and cleared with it: once an entry that waited
// for approval reads as Enabled, the warning goes. An error from a failed change stays, unless the
// approval warning takes its place.
void GeneralSettingsView::refreshStatus() {
    m_status = m_loginItem.status();
    if (m_status == LoginItemStatus::RequiresApproval)
        m_loginStatus = SettingsStatus::warning(tr("Approve Quillet in the autostart settings."));
    else if (m_loginStatus && m_loginStatus->kind == SettingsStatus::Kind::Warning)
        m_loginStatus.reset();
    showStatus();
}

void GeneralSettingsView::setLaunchAtLogin(bool enabled) {
    // Only success or failure is kept; the kind of error does not affect the message. An entry
    // waiting for approval counts as no failure, since its settings are opened instead.
    const bool failed = LaunchAtLogin::set(enabled, m_loginItem).has_value();
    refreshStatus();
    // The message is chosen after refreshStatus, which could otherwise replace the error with the
    // approval warning. A change that succeeds removes an older error. refreshStatus has already
    // updated the widgets, so showStatus has to run again for this message to appear.
    if (failed)
        m_loginStatus =
            SettingsStatus::error(tr("Couldn\u2019t update the autostart entry. Launch at login "
                                     "needs a writable autostart folder and Quillet still where "
                                     "it was started from."));
    else if (m_status == LoginItemStatus::RequiresApproval)
        m_loginStatus = SettingsStatus::warning(tr("Approve Quillet in the autostart settings."));
    else if (m_loginStatus && m_loginStatus->kind == SettingsStatus::Kind::Error)
        m_loginStatus.reset();
    showStatus();
}

void GeneralSettingsView::showStatus() {
    // Exactly one of the switch, the approval button and the "Unavailable" label is shown. An
    // unread status counts as known, so the switch holds the place until the first read. NotFound
    // keeps the switch too, because turning it on can register the entry; any value outside the
    // four leads to "Unavailable".
    const bool known = !m_status || *m_status == LoginItemStatus::NotRegistered ||
                       *m_status == LoginItemStatus::Enabled ||
                       *m_status == LoginItemStatus::NotFound;
    const bool approval = m_status == LoginItemStatus::RequiresApproval;
    m_switch->setVisible(known);
    m_switch->setEnabled(m_status.has_value());
    {
        // Showing the status is not a request to change it.
        const QSignalBlocker blocker(m_switch);
        // Unblocked, the first read of an enabled entry would turn the switch on, emit toggled and
        // call setLaunchAtLogin. After a failed change, this line puts the switch back to the real
        // status.
        m_switch->setChecked(m_status == LoginItemStatus::Enabled);
    }
    m_approve->setVisible(approval);
    m_unavailable->setVisible(!known && !approval);

    m_loginLine->setStatus(m_loginStatus);
    m_section->form()->setRowVisible(m_loginLine, m_loginStatus.has_value());

    m_footnote->setText(
        approval ? tr("Approve Quillet in the autostart settings of your desktop, then return "
                      "here. The shortcut opens the panel anywhere; %1 pick presets in sidebar "
                      "order.")
                       .arg(presetKeysText())
                 : tr("The shortcut opens the panel anywhere. Paste text, press Return, then "
                      "paste the result. In the panel, %1 pick the first nine presets in sidebar "
                      "order.")
                       .arg(presetKeysText()));
}

} // namespace quillet
