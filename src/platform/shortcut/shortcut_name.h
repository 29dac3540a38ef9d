#pragma once

#include <QKeySequence>
#include <QString>

namespace quillet {

// A global shortcut known by its name, with the chord that applies until the user records
// another one or clears it, and what it does (a desktop that binds it shows this).
struct ShortcutName {
    QString name;
    QKeySequence defaultShortcut;
    QString description;

    bool operator==(const ShortcutName& other) const = default;
};

// The program's one global shortcut: it opens and closes the panel. Control-Alt-Return.
const ShortcutName& rewriteFocusedField();

} // namespace quillet
