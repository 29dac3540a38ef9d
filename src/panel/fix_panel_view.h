#pragma once

#include "widgets/settings_status.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QShortcut;

namespace quillet {

class FixPanelControlsRow;
class FixPanelModel;
class PanelTextEditor;
class SettingsStatusLabel;

// The content of the floating panel: the symbol beside the text editor, a divider, the result
// line of a finished run, the controls row and, when asked, a hint naming the global shortcut.
// 440 pixels wide, as tall as its content, on a rounded background; dragging the background
// moves the window. Ctrl+1 to Ctrl+9 pick the first nine presets in every stage. Escape runs
// onExit. Every action goes to the model; the view keeps no copy of the text.
class FixPanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 440;
    static constexpr int cornerRadius = 14;

    FixPanelView(FixPanelModel& model, std::function<void()> onExit, QWidget* parent = nullptr);

    // The result line a stage shows; none for input and working.
    static std::optional<SettingsStatus> statusFor(const FixPanelModel& model);
    // "Press Ctrl+Alt+Return anywhere to open Quillet.", or nothing when the shortcut is
    // cleared or the model does not ask for the hint.
    static QString hintText(const FixPanelModel& model);

    // Fits the height to the content at the fixed width now, instead of on the next turn.
    void fitToContent();

    PanelTextEditor* editor() const { return m_editor; }
    QLabel* symbol() const { return m_symbol; }
    SettingsStatusLabel* statusLabel() const { return m_status; }
    FixPanelControlsRow* controlsRow() const { return m_controls; }
    QLabel* hintLabel() const { return m_hint; }
    const QList<QShortcut*>& presetShortcuts() const { return m_presetShortcuts; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showModelText();
    void refreshStage();
    void refreshHint();
    void refreshSymbol();
    void updatePresetShortcuts();
    void focusEditor();

    FixPanelModel& m_model;
    std::function<void()> m_onExit;
    QLabel* m_symbol;
    PanelTextEditor* m_editor;
    QFrame* m_divider;
    SettingsStatusLabel* m_status;
    FixPanelControlsRow* m_controls;
    QLabel* m_hint;
    QList<QShortcut*> m_presetShortcuts;
};

} // namespace quillet
