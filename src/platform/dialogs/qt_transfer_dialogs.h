#pragma once

#include "platform/dialogs/transfer_dialogs.h"

#include <memory>

namespace quillet {

// The transfer dialogs as QFileDialog and QMessageBox, shown application-modal without
// a nested event loop: the caller's event loop keeps running. The file panels open in the
// folder of the last file chosen in either of them, for as long as this object lives;
// before that, in the home folder.
class QtTransferDialogs final : public TransferDialogs {
public:
    void chooseFileToOpen(const OpenPanel& panel, QObject* context, FileAnswer done) override;
    void chooseFileToSave(const SavePanel& panel, QObject* context, FileAnswer done) override;
    void showWarning(const Alert& alert, QObject* context, std::function<void()> done) override;

private:
    // Shared with the open panels, which may outlive this object while the program ends.
    std::shared_ptr<QString> m_lastFolder = std::make_shared<QString>();
};

} // namespace quillet
