#pragma once

#include "platform/session/login_item_status.h"

#include <optional>

namespace quillet {

// What the settings page asks of the application's login item, so that a test can stand in
// for the system's.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    // Read afresh at every call; a value outside the four known ones can arrive.
    virtual LoginItemStatus status() const = 0;
    virtual std::optional<LoginItemError> registerItem() = 0;
    virtual std::optional<LoginItemError> unregisterItem() = 0;
    // Where the user approves or changes login items themselves.
    virtual void openLoginItemsSettings() = 0;

    // This program's XDG autostart entry.
    static LoginItemService& mainApp();
};

} // namespace quillet
