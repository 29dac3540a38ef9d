#pragma once

#include "platform/dialogs/transfer_dialogs.h"

#include <QList>

namespace quillet {

// Test stand-in: records what would have been shown and answers at once with the path
// set beforehand (nullopt answers as cancelled).
class FakeTransferDialogs final : public TransferDialogs {
public:
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;

    QList<OpenPanel> openPanels;
    QList<SavePanel> savePanels;
    QList<Alert> alerts;

    void chooseFileToOpen(const OpenPanel& panel, QObject*, FileAnswer done) override {
        openPanels.append(panel);
        done(openAnswer);
    }
    void chooseFileToSave(const SavePanel& panel, QObject*, FileAnswer done) override {
        savePanels.append(panel);
        done(saveAnswer);
    }
    void showWarning(const Alert& alert, QObject*, std::function<void()> done) override {
        alerts.append(alert);
        done();
    }
};

} // namespace quillet
