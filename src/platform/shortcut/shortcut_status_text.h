#pragma once

#include "platform/shortcut/global_shortcuts.h"

#include <QString>

namespace quillet {

// The sentence that tells the user why a global shortcut does not work and what to do about
// it; empty when there is nothing to say.
QString shortcutStatusMessage(GlobalShortcuts::Status status);

// The command a desktop's own keyboard settings can run where it binds no shortcut for us.
QString togglePanelCommand();

} // namespace quillet
