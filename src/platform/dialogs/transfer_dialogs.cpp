#include "platform/dialogs/transfer_dialogs.h"

#include <QLoggingCategory>

namespace quillet {

namespace {

Q_LOGGING_CATEGORY(lcDialogs, "com.quillet.app.dialogs", QtInfoMsg)

// Stands in before the application installs its dialogs: nothing is ever chosen.
class NoDialogs final : public TransferDialogs {
public:
    void chooseFileToOpen(const OpenPanel&, QObject*, FileAnswer done) override {
        qCWarning(lcDialogs) << "no dialogs installed; open panel answered as cancelled";
        // Runs before this call returns, and the context is not consulted.
        done(std::nullopt);
    }
    void chooseFileToSave(const SavePanel&, QObject*, FileAnswer done) override {
        qCWarning(lcDialogs) << "no dialogs installed; save panel answered as cancelled";
        done(std::nullopt);
    }
    void showWarning(const Alert& alert, QObject*, std::function<void()> done) override {
        qCWarning(lcDialogs).noquote() << "no dialogs installed; alert:" << alert.title;
        done();
    }
};

// Not owned: whoever installs an object must keep it alive while it is installed.
TransferDialogs* installed = nullptr;

} // namespace

TransferDialogs& TransferDialogs::shared() {
    static NoDialogs none;
    return installed ? *installed : none;
}

void TransferDialogs::install(TransferDialogs* dialogs) {
    installed = dialogs;
}

} // namespace quillet
