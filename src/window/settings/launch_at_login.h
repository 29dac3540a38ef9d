#pragma once

#include "platform/session/login_item_status.h"

#include <optional>
#include <variant>

namespace quillet {

class LoginItemService;

// The login item reported a status other than the four known ones.
enum class LaunchAtLoginError { unknownStatus };

using LaunchAtLoginFailure = std::variant<LaunchAtLoginError, LoginItemError>;

// The launch-at-login switch.
struct LaunchAtLogin {
    // Registers or unregisters the login item as its status asks; a login item that waits for
    // the user's approval is never forced: its settings are opened instead.
    static std::optional<LaunchAtLoginFailure> set(bool enabled, LoginItemService& item);
};

} // namespace quillet
