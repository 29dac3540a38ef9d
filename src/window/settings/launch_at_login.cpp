/*
 * Turns the wanted state into at most one call on the login item, chosen by its current status;
 * asking for the state already in place does nothing.
 */
#include "window/settings/launch_at_login.h"

#include "window/settings/login_item_service.h"

namespace quillet {

namespace {

std::optional<LaunchAtLoginFailure> failure(const std::optional<LoginItemError>& error) {
    if (!error)
        return std::nullopt;
    return *error;
}

} // namespace

std::optional<LaunchAtLoginFailure> LaunchAtLogin::set(bool enabled, LoginItemService& item) {
    switch (item.status()) {
    case LoginItemStatus::NotRegistered:
    case LoginItemStatus::NotFound:
        if (enabled)
            return failure(item.registerItem());
        return std::nullopt;
    case LoginItemStatus::Enabled:
        if (!enabled)
            return failure(item.unregisterItem());
        return std::nullopt;
    case LoginItemStatus::RequiresApproval:
        item.openLoginItemsSettings();
        return std::nullopt;
    }
    // The switch has no default case, so a status outside the four enumerators ends up here and is
    // reported as a failure.
    return LaunchAtLoginError::unknownStatus;
}

} // namespace quillet
