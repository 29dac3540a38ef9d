/*
 * Creates each dialog on the heap, shows it and returns at once; the answer comes later from the
 * finished signal, and the dialog deletes itself on closing. Both file choosers run through
 * runFileDialog and share one remembered folder, which a confirmed choice updates for the next
 * dialog. The context is watched through a weak pointer, so a caller destroyed in the meantime is
 * not called back.
 */
#include "platform/dialogs/qt_transfer_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace quillet {

namespace {

QString jsonFilter() {
    return QCoreApplication::translate("TransferDialogs", "JSON files (*.json)");
}

// Shows the panel and answers once it closes; a vanished context drops the answer. The panel
// opens in the folder last used, else in the home folder, never in the working folder the
// program happened to be started from.
void runFileDialog(const QString& message, const QString& prompt, QFileDialog::AcceptMode mode,
                   const QString& fileName, const std::shared_ptr<QString>& lastFolder,
                   QObject* context, TransferDialogs::FileAnswer done) {
    auto* dialog = new QFileDialog(nullptr, message);
    dialog->setDirectory(lastFolder->isEmpty() ? QDir::homePath() : *lastFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    dialog->setNameFilter(jsonFilter());
    dialog->setLabelText(QFileDialog::Accept, prompt);
    if (mode == QFileDialog::AcceptSave) {
        // A name typed without an extension still saves as JSON.
        dialog->setDefaultSuffix(QStringLiteral("json"));
        dialog->selectFile(fileName);
    }
    // A QPointer whose object has died looks the same as one made from a null context. The flag
    // keeps the two apart: with no context the answer is still delivered, with a dead one it is
    // dropped.
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // The dialog is its own receiver, so the connection ends with it. The lambda holds a reference
    // to the shared folder string and never touches the QtTransferDialogs object.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, lastFolder, guard, hasContext, done = std::move(done)](int result) {
                         const QStringList files = dialog->selectedFiles();
                         const bool chosen = result == QDialog::Accepted && !files.isEmpty();
                         // Recorded before the context check, so the folder is remembered even
                         // when nobody is left to take the answer. Choosing /data/sets/a.json
                         // stores /data/sets; cancelling keeps the old folder.
                         if (chosen)
                             *lastFolder = QFileInfo(files.first()).absolutePath();
                         if (hasContext && !guard)
                             return;
                         if (chosen)
                             done(files.first());
                         else
                             done(std::nullopt);
                     });
    dialog->show(); // open() would make it window-modal, which blocks nothing without a parent
}

} // namespace

void QtTransferDialogs::chooseFileToOpen(const OpenPanel& panel, QObject* context,
                                         FileAnswer done) {
    // The empty file name is never used, since runFileDialog selects a name only in save mode.
    runFileDialog(panel.message, panel.prompt, QFileDialog::AcceptOpen, {}, m_lastFolder, context,
                  std::move(done));
}

void QtTransferDialogs::chooseFileToSave(const SavePanel& panel, QObject* context,
                                         FileAnswer done) {
    runFileDialog(panel.message, panel.prompt, QFileDialog::AcceptSave, panel.fileName,
                  m_lastFolder, context, std::move(done));
}

void QtTransferDialogs::showWarning(const Alert& alert, QObject* context,
                                    std::function<void()> done) {
    // The title serves both as window title and as main message, with the informative text below
    // it.
    auto* box = new QMessageBox(QMessageBox::Warning, alert.title, alert.title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setInformativeText(alert.informativeText);
    box->addButton(alert.button, QMessageBox::AcceptRole);
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // The result code is not looked at: pressing the button and closing the window both count as
    // dismissed.
    QObject::connect(box, &QDialog::finished, box, [guard, hasContext, done = std::move(done)] {
        if (hasContext && !guard)
            return;
        done();
    });
    box->show();
}

} // namespace quillet
