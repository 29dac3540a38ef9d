/*
 * Drives the file panels and the warning box as a user would, without anyone at the screen. Each
 * call under test returns while its dialog is still open, so a case finds the dialog among the
 * application's top-level widgets, inspects it, then closes it from code and looks at what the
 * callback received. One QtTransferDialogs object remembers the last folder for both kinds of
 * panel, so the order of calls matters within the folder case.
 */
#include "platform/dialogs/qt_transfer_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using quillet::QtTransferDialogs;
using quillet::TransferDialogs;

namespace {

// Returns the first visible top-level widget of the type, or null. The visibility test passes over
// a dialog that was closed but not yet deleted, which matters where one case opens several in a
// row.
template <typename Dialog> Dialog* shownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class TestQtTransferDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theOpenPanelOffersJsonFilesWithOurTexts() {
        QtTransferDialogs dialogs;
        // The outer optional tells whether the callback ran, the inner one whether a path was
        // chosen. Cancelling must leave the outer one set and the inner one empty, which a single
        // optional could not tell from no answer at all.
        std::optional<std::optional<QString>> answer;
        dialogs.chooseFileToOpen({QStringLiteral("Import a pack."), QStringLiteral("Import")},
                                 nullptr,
                                 [&](const std::optional<QString>& path) { answer = path; });
        QFileDialog* dialog = shownDialog<QFileDialog>();
        QVERIFY(dialog);
        QVERIFY(!answer); // returns at once; the answer comes when the panel closes
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Import a pack."));
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Import"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog->nameFilters().size(), 1);
        QVERIFY(dialog->nameFilters().first().endsWith(QStringLiteral("(*.json)")));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);

        dialog->reject();
        QCOMPARE(answer, std::optional<std::optional<QString>>(std::optional<QString>()));
    }

    void theSavePanelProposesTheNameAndAnswersWithThePath() {
        QTemporaryDir dir;
        QtTransferDialogs dialogs;
        std::optional<QString> answer;
        dialogs.chooseFileToSave({QStringLiteral("Export."), QStringLiteral("Export"),
                                  QStringLiteral("Mail.quillet.json")},
                                 nullptr,
                                 [&](const std::optional<QString>& path) { answer = path; });
        QFileDialog* dialog = shownDialog<QFileDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Export"));
        // No folder was given with the name, so only the end of the proposed path is compared.
        QVERIFY(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/Mail.quillet.json")));
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("json"));
        QVERIFY(!dialog->testOption(QFileDialog::ReadOnly)); // folders can be created

        // A name typed without an extension gets ".json".
        dialog->selectFile(dir.filePath(QStringLiteral("Mail")));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs, with its suffix handling.
        static_cast<QDialog*>(dialog)->accept();
        // The temporary folder is new, so Mail.json does not exist and no question about
        // overwriting holds up the accept.
        QCOMPARE(answer, std::optional<QString>(dir.filePath(QStringLiteral("Mail.json"))));
    }

    // The panels start in the home folder, not in the folder the program was started from,
    // and after a choice in either of them in that file's folder.
    void thePanelsStartInTheFolderLastUsed() {
        QTemporaryDir working;
        QTemporaryDir exported;
        QTemporaryDir imported;
        const QString started = QDir::currentPath();
        // Makes the working folder differ from the home folder; otherwise a panel that started in
        // the wrong one could go unnoticed.
        QVERIFY(QDir::setCurrent(working.path()));
        QtTransferDialogs dialogs;
        // Answers do not matter here; only the folder in which the next panel opens does.
        const auto ignore = [](const std::optional<QString>&) {};
        const TransferDialogs::SavePanel save{QStringLiteral("Export."), QStringLiteral("Export"),
                                              QStringLiteral("Mail.quillet.json")};

        dialogs.chooseFileToOpen({}, nullptr, ignore);
        QFileDialog* dialog = shownDialog<QFileDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
        // Also checked by the save panel that follows: it must still start in the home folder.
        dialog->reject(); // a cancelled panel leaves the folder alone
        dialogs.chooseFileToSave(save, nullptr, ignore);
        dialog = shownDialog<QFileDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
        QCOMPARE(dialog->selectedFiles().value(0), QDir::home().filePath(save.fileName));
        // A save panel takes a name that does not exist yet; accepting it makes this folder the
        // next start, for the open panel as well.
        dialog->selectFile(exported.filePath(QStringLiteral("Out.json")));
        static_cast<QDialog*>(dialog)->accept();

        dialogs.chooseFileToOpen({}, nullptr, ignore);
        dialog = shownDialog<QFileDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), exported.path());
        // An open panel accepts existing files only, so the pack has to be on disk before it is
        // selected.
        QFile pack(imported.filePath(QStringLiteral("In.json")));
        QVERIFY(pack.open(QIODevice::WriteOnly));
        pack.close();
        dialog->selectFile(pack.fileName());
        static_cast<QDialog*>(dialog)->accept();

        dialogs.chooseFileToSave(save, nullptr, ignore);
        dialog = shownDialog<QFileDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), imported.path());
        // The proposed name is joined to the remembered folder, so a change of folder must not
        // lose it.
        QCOMPARE(dialog->selectedFiles().value(0), imported.filePath(save.fileName));
        dialog->reject();
        // The working folder belongs to the whole process, so it is put back for the cases that
        // follow.
        QVERIFY(QDir::setCurrent(started));
    }

    void aDestroyedContextDropsTheAnswer() {
        QtTransferDialogs dialogs;
        // Held by pointer so that it can be destroyed while the panel is open. The panel outlives
        // it, and closing the panel must then not call back, since the callback may refer to
        // things that went with the context.
        auto context = std::make_unique<QObject>();
        bool answered = false;
        dialogs.chooseFileToOpen({}, context.get(),
                                 [&](const std::optional<QString>&) { answered = true; });
        QFileDialog* dialog = shownDialog<QFileDialog>();
        QVERIFY(dialog);
        context.reset();
        dialog->reject();
        QVERIFY(!answered);
    }

    void theAlertIsAWarningWithOneButton() {
        QtTransferDialogs dialogs;
        bool closed = false;
        dialogs.showWarning({QStringLiteral("Couldn’t import presets"),
                             QStringLiteral("This pack does not contain any presets."),
                             QStringLiteral("Close")},
                            nullptr, [&] { closed = true; });
        QMessageBox* box = shownDialog<QMessageBox>();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->text(), QStringLiteral("Couldn’t import presets"));
        QCOMPARE(box->informativeText(), QStringLiteral("This pack does not contain any presets."));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("Close"));
        // showWarning() does not wait for the user; the callback belongs to the closing of the
        // box.
        QVERIFY(!closed);
        box->buttons().first()->click();
        // The callback may come on a later turn of the event loop, so this waits for it instead of
        // checking once.
        QTRY_VERIFY(closed);
    }
};

// Widgets need the QApplication that QTEST_MAIN creates here; the guiless variant would not do.
QTEST_MAIN(TestQtTransferDialogs)
#include "tst_qt_transfer_dialogs.moc"
