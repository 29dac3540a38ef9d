#include "window/settings/login_item_service.h"

#include "platform/session/login_item.h"

namespace quillet {

namespace {

// The entry is looked up anew on every call, as the folder it lives in is.
class AutostartLoginItem final : public LoginItemService {
public:
    LoginItemStatus status() const override { return LoginItem::mainApp().status(); }
    std::optional<LoginItemError> registerItem() override {
        return LoginItem::mainApp().registerItem();
    }
    std::optional<LoginItemError> unregisterItem() override {
        return LoginItem::mainApp().unregisterItem();
    }
    void openLoginItemsSettings() override { LoginItem::mainApp().openLoginItemsSettings(); }
};

} // namespace

LoginItemService& LoginItemService::mainApp() {
    static AutostartLoginItem item;
    return item;
}

} // namespace quillet
