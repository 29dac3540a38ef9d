/*
 * Shows one desktop-bound shortcut and the way to change it. The widget keeps no state of its own
 * beyond what its labels show: refresh() reads everything anew from GlobalShortcuts, once at
 * construction and then whenever a signal names this shortcut. The button only asks the desktop to
 * let the user change the chord; the result comes back through those signals.
 */
#include "platform/shortcut/desktop_shortcut_control.h"

#include "platform/shortcut/global_shortcuts.h"
#include "platform/shortcut/shortcut_status_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillet {

DesktopShortcutControl::DesktopShortcutControl(const ShortcutName& name, GlobalShortcuts& shortcuts,
                                               QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_shortcuts(&shortcuts)
    , m_chord(new QLabel(this))
    , m_change(new QPushButton(tr("Change Shortcut\u2026"), this))
    , m_message(new QLabel(this)) {
    m_chord->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_chord->setFocusPolicy(Qt::StrongFocus);
    m_change->setAccessibleDescription(tr("Opens your desktop\u2019s shortcut settings"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_chord);
    row->addWidget(m_change);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(m_message);
    setFocusProxy(m_change);

    // The guarded pointer becomes null if the GlobalShortcuts object is deleted first. The button
    // then does nothing, and refresh() leaves the last state on show.
    connect(m_change, &QPushButton::clicked, this, [this] {
        if (m_shortcuts)
            m_shortcuts->changeOnDesktop();
    });
    const auto refreshFor = [this](const QString& changed) {
        if (changed == m_name.name)
            refresh();
    };
    connect(&shortcuts, &GlobalShortcuts::statusChanged, this, refreshFor);
    connect(&shortcuts, &GlobalShortcuts::boundDescriptionChanged, this, refreshFor);
    refresh();
}

QString DesktopShortcutControl::message() const {
    return m_message->text();
}

void DesktopShortcutControl::refresh() {
    if (!m_shortcuts)
        return;
    const GlobalShortcuts::Status status = m_shortcuts->status(m_name);
    // Disabled only while the tray menu is open: the binding itself still stands.
    const bool bound =
        status == GlobalShortcuts::Status::registered ||
        (status == GlobalShortcuts::Status::inactive && !m_shortcuts->isEnabled(m_name));
    const QString chord = m_shortcuts->boundDescription(m_name);
    m_chord->setVisible(bound);
    m_chord->setText(chord.isEmpty() ? tr("None") : chord);
    // Read back from the label, so this has to follow setText(): a bound Ctrl+Alt+Q gives
    // "Keyboard shortcut: Ctrl+Alt+Q", no chord gives "Keyboard shortcut: None".
    m_chord->setAccessibleName(tr("Keyboard shortcut: %1").arg(m_chord->text()));
    const bool canChange = bound && m_shortcuts->canChangeOnDesktop();
    m_change->setVisible(canChange);

    // The status text is the fallback. A bound shortcut that cannot be changed from here points to
    // the desktop's settings instead, with or without a chord; one that can be changed but has no
    // chord points to the button, which is visible in just that case.
    QString text = shortcutStatusMessage(status);
    if (bound && !canChange)
        text = tr("Change it in your desktop\u2019s keyboard settings.");
    else if (bound && chord.isEmpty())
        text = tr("The desktop has no keys set for it yet: choose them with \u201cChange "
                  "Shortcut\u2026\u201d.");
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

} // namespace quillet
