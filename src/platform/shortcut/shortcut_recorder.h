#pragma once

#include "platform/shortcut/shortcut_name.h"

#include <QKeyCombination>
#include <QPointer>
#include <QWidget>

class QKeySequenceEdit;
class QLabel;

namespace quillet {

class GlobalShortcuts;

// Records the chord of one named global shortcut. The first chord typed is stored at once
// (it needs Ctrl, Alt or Meta, except for function keys); the clear button stores "no
// shortcut". While it has the keyboard the global grabs are let go. A line below it says
// when the chord cannot be used.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorder(const ShortcutName& name, GlobalShortcuts& shortcuts,
                              QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    QKeySequenceEdit* editor() const { return m_editor; }
    QString message() const;

    static bool isAcceptableChord(QKeyCombination chord);

private:
    void record(QKeyCombination chord);
    void showStored();
    void updateMessage();
    void setRecording(bool recording);

    ShortcutName m_name;
    QPointer<GlobalShortcuts> m_shortcuts;
    QKeySequenceEdit* m_editor = nullptr;
    QLabel* m_message = nullptr;
    bool m_recording = false;
    bool m_rejected = false;
    bool m_quiet = false; // our own writes into the editor
};

} // namespace quillet
