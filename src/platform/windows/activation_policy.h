#pragma once

namespace quillet {

// How the application presents itself. Accessory: only the tray icon and the floating panel,
// no window of ours in the taskbar. Regular: a conventional window is open, shown in the
// taskbar and raised.
enum class ActivationPolicy {
    Accessory,
    Regular,
};

} // namespace quillet
