/*
 * Supplies labels in place of the editor and settings pages and records how each was requested, so
 * that a test can look up the arguments and run the stored callbacks itself.
 */
#pragma once

#include "presets/preset.h"
#include "window/main/main_view_panes.h"

#include <QLabel>
#include <QList>
#include <QPointer>

// Stand-ins for the editor and the settings page that remember how they were made.
struct FakePanes {
    struct Editor {
        // The parent owns the widget; this turns null once it is deleted, which lets a test see
        // that an editor was dropped.
        QPointer<QWidget> widget;
        quillet::Preset preset;
        bool isActive = false;
        std::function<void()> onChanged;
        std::function<void()> onUse;
    };

    QList<Editor> editors;
    QList<QPair<QPointer<QWidget>, bool>> activeChanges;
    QList<QPointer<QWidget>> settingsPages;

    // The functions made here hold a pointer to this object, so it must stay in place and outlive
    // their use. They append in call order, so the last entry is the newest.
    quillet::MainViewPanes panes() {
        quillet::MainViewPanes made;
        made.makeEditor = [this](const quillet::Preset& preset, quillet::PresetStore&,
                                 bool isActive, std::function<void()> onChanged,
                                 std::function<void()> onUse, QWidget* parent) -> QWidget* {
            auto* widget = new QLabel(QStringLiteral("editor ") + preset.name, parent);
            editors.append({widget, preset, isActive, std::move(onChanged), std::move(onUse)});
            return widget;
        };
        made.setEditorActive = [this](QWidget* editor, bool isActive) {
            activeChanges.append({editor, isActive});
        };
        made.makeSettings = [this](QWidget* parent) -> QWidget* {
            auto* widget = new QLabel(QStringLiteral("settings"), parent);
            settingsPages.append(widget);
            return widget;
        };
        return made;
    }
};
