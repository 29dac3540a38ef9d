#pragma once

namespace quillet {

// The state of the application's login item, numbered as the settings page expects.
// RequiresApproval cannot happen with an autostart entry and is never reported here.
enum class LoginItemStatus {
    NotRegistered = 0,
    Enabled = 1,
    RequiresApproval = 2,
    NotFound = 3,
};

// Why registering or unregistering failed.
enum class LoginItemError {
    ProgramNotFound, // the running program's file is gone, so nothing could be started
    WriteFailed,     // the autostart entry could not be written
    RemoveFailed,    // the autostart entry could not be removed
};

} // namespace quillet
