#include "platform/dialogs/qt_transfer_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace quillet {

namespace {

QString jsonFilter() {
    return QCoreApplication::translate("TransferDialogs", "JSON files (*.json)");
}

// Shows the panel and answers once it closes; a vanished context drops the answer.
void runFileDialog(const QString& message, const QString& prompt, QFileDialog::AcceptMode mode,
                   const QString& fileName, QObject* context, TransferDialogs::FileAnswer done) {
    auto* dialog = new QFileDialog(nullptr, message);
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
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, guard, hasContext, done = std::move(done)](int result) {
                         if (hasContext && !guard)
                             return;
                         const QStringList files = dialog->selectedFiles();
                         if (result != QDialog::Accepted || files.isEmpty())
                             done(std::nullopt);
                         else
                             done(files.first());
                     });
    dialog->show(); // open() would make it window-modal, which blocks nothing without a parent
}

} // namespace

void QtTransferDialogs::chooseFileToOpen(const OpenPanel& panel, QObject* context,
                                         FileAnswer done) {
    runFileDialog(panel.message, panel.prompt, QFileDialog::AcceptOpen, {}, context,
                  std::move(done));
}

void QtTransferDialogs::chooseFileToSave(const SavePanel& panel, QObject* context,
                                         FileAnswer done) {
    runFileDialog(panel.message, panel.prompt, QFileDialog::AcceptSave, panel.fileName, context,
                  std::move(done));
}

void QtTransferDialogs::showWarning(const Alert& alert, QObject* context,
                                    std::function<void()> done) {
    auto* box = new QMessageBox(QMessageBox::Warning, alert.title, alert.title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setInformativeText(alert.informativeText);
    box->addButton(alert.button, QMessageBox::AcceptRole);
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QObject::connect(box, &QDialog::finished, box, [guard, hasContext, done = std::move(done)] {
        if (hasContext && !guard)
            return;
        done();
    });
    box->show();
}

} // namespace quillet
