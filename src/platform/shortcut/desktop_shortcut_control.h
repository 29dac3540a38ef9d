#pragma once

#include "platform/shortcut/shortcut_name.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace quillet {

class GlobalShortcuts;

// Stands where the recorder stands when the desktop binds the chord: the chord the desktop
// bound, a button that asks the desktop to let the user change it (where it has a way), and
// a line that says what is wrong or where to change it.
class DesktopShortcutControl : public QWidget {
    Q_OBJECT
public:
    DesktopShortcutControl(const ShortcutName& name, GlobalShortcuts& shortcuts,
                           QWidget* parent = nullptr);

    QLabel* chordLabel() const { return m_chord; }
    QPushButton* changeButton() const { return m_change; }
    QString message() const;

private:
    void refresh();

    ShortcutName m_name;
    QPointer<GlobalShortcuts> m_shortcuts;
    QLabel* m_chord;
    QPushButton* m_change;
    QLabel* m_message;
};

} // namespace quillet
