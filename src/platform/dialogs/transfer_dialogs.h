#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillet {

// The open and save panels and the warning alert that moving presets in and out needs.
// Each call returns at once; the answer arrives once the user has dismissed the dialog,
// and not at all when `context` is destroyed first. The panels offer JSON files only.
class TransferDialogs {
public:
    struct OpenPanel {
        QString message;
        QString prompt; // the confirm button
    };
    struct SavePanel {
        QString message;
        QString prompt;
        QString fileName; // the initial name field
    };
    struct Alert {
        QString title;
        QString informativeText;
        QString button;
    };

    using FileAnswer = std::function<void(const std::optional<QString>& path)>;

    virtual ~TransferDialogs() = default;

    // One existing file, or nullopt when cancelled.
    virtual void chooseFileToOpen(const OpenPanel& panel, QObject* context, FileAnswer done) = 0;
    // The file to write (creating folders allowed), or nullopt when cancelled.
    virtual void chooseFileToSave(const SavePanel& panel, QObject* context, FileAnswer done) = 0;
    // A warning alert with one button.
    virtual void showWarning(const Alert& alert, QObject* context, std::function<void()> done) = 0;

    // The dialogs the program shows; the application installs its own at start. Until
    // then every panel answers as cancelled and alerts only go to the log.
    static TransferDialogs& shared();
    static void install(TransferDialogs* dialogs);
};

} // namespace quillet
