#pragma once

#include "platform/dialogs/transfer_dialogs.h"

namespace quillet {

// The transfer dialogs as QFileDialog and QMessageBox, shown application-modal without
// a nested event loop: the caller's event loop keeps running.
class QtTransferDialogs final : public TransferDialogs {
public:
    void chooseFileToOpen(const OpenPanel& panel, QObject* context, FileAnswer done) override;
    void chooseFileToSave(const SavePanel& panel, QObject* context, FileAnswer done) override;
    void showWarning(const Alert& alert, QObject* context, std::function<void()> done) override;
};

} // namespace quillet
