/*
 * Checks that a user hears of a settings file that could not be opened or saved, through message
 * boxes found among the application's top-level widgets. Most cases give a UserDefaults a file in
 * a temporary folder, build a SettingsFileNotice on it and then save values to see which box comes
 * or goes. The failures are real ones: broken bytes for the open, a folder in the file's place for
 * the save. The wording is checked apart from that, through a static function that needs no file.
 */
#include "app/settings_file_notice.h"
#include "platform/user_defaults.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace quillet;
using Reason = UserDefaults::OpenFailure::Reason;

namespace {

// Searches the whole process rather than one notice, so a second box from anywhere is counted too.
// A box that is closed but not yet deleted is left out.
QList<QMessageBox*> boxesOnScreen() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

// A short write counts as a failure. The QFile closes as it goes out of scope, so a UserDefaults
// made afterwards reads the whole content.
bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A settings file in a folder of its own that a test can put a folder in place of, which
// stops a save for root too.
struct SettingsFolder {
    // Has to stay above the file member, whose initialiser asks it for the path. Its destructor
    // removes the folder and what is in it.
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("Quillet.conf"));
    // The file has to go first, since no folder can be made at a path where a file stands.
    // Whatever settings it held are lost.
    void blockSaves() const {
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
    }
    // Removes the folder itself as well, so nothing is left at the path and the next save has to
    // create the file.
    void unblockSaves() const { QVERIFY(QDir(file).removeRecursively()); }
};

} // namespace

class TestSettingsFileNotice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each case and each data row. The list is a snapshot, so deleting boxes does not
    // disturb the loop, and the next case starts counting from zero.
    void cleanup() {
        for (QMessageBox* box : boxesOnScreen())
            delete box;
    }

    void aFileThatCouldNotBeUsedIsToldOnceWithWhereItIsKept() {
        SettingsFolder folder;
        // A valid setting comes first and a section header that never closes follows, so the file
        // breaks only part way through.
        QVERIFY(write(folder.file, "[General]\nquillet.panel.has-seen=true\n[\x01\x02"));
        UserDefaults defaults(folder.file);
        // The failure is known before any notice exists, so the notice has to take it from the
        // defaults when it is built.
        QVERIFY(defaults.openFailure());
        const QString kept = defaults.openFailure()->keptAs;
        QVERIFY(!kept.isEmpty());

        SettingsFileNotice notice(defaults);
        QTRY_COMPARE(boxesOnScreen().size(), 1);
        QMessageBox* box = notice.openFailureBox();
        QCOMPARE(boxesOnScreen().first(), box);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QVERIFY2(box->informativeText().contains(kept), qPrintable(box->informativeText()));
        // Nothing waits for it: the program runs on with its defaults.
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QVERIFY(!QApplication::activeModalWidget());

        // Saves that work say nothing.
        defaults.setValue(QStringLiteral("quillet.panel.has-seen"), true);
        QCOMPARE(boxesOnScreen().size(), 1);
        QVERIFY(!notice.saveFailureBox());
    }

    // An empty keptAs stands for a file that was not moved aside: the message then has to name the
    // original path and say that changes won't be saved.
    void eachCaseSaysWhereTheFileIs_data() {
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QString>("keptAs");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("saying");
        const QString file = QStringLiteral("/home/u/.config/Quillet/Quillet.conf");
        const QString kept = file + QStringLiteral(".unreadable-20250314-092653");
        QTest::newRow("unparsable, kept aside")
            << Reason::unparsable << kept << kept
            << QStringLiteral("The file isn’t in a form Quillet can read.");
        QTest::newRow("unreadable, kept aside")
            << Reason::unreadable << kept << kept
            << QStringLiteral("New settings are saved in a fresh file.");
        QTest::newRow("left where it was") << Reason::unreadable << QString() << file
                                           << QStringLiteral("your changes won’t be saved.");
    }
    void eachCaseSaysWhereTheFileIs() {
        QFETCH(Reason, reason);
        QFETCH(QString, keptAs);
        QFETCH(QString, where);
        QFETCH(QString, saying);
        const SettingsFileNotice::Message message = SettingsFileNotice::openFailureMessage(
            {reason, keptAs}, QStringLiteral("/home/u/.config/Quillet/Quillet.conf"));
        QVERIFY(message.text.startsWith(QStringLiteral("Quillet couldn’t read its settings file")));
        // The path must fill a line of its own. The kept path begins with the original one, so a
        // plain search for Quillet.conf would also succeed on
        // Quillet.conf.unreadable-20250314-092653.
        QVERIFY2(message.informativeText.contains(u'\n' + where + u'\n') ||
                     message.informativeText.endsWith(u'\n' + where),
                 qPrintable(message.informativeText));
        QVERIFY2(message.informativeText.contains(saying), qPrintable(message.informativeText));
    }

    // The values mark the steps: A fails and brings a box, AB fails under the same box, ABC fails
    // in silence once it is closed, ABCD is saved and ends the run, E fails with a new box and EF
    // is saved and removes it.
    void aRunOfFailedSavesIsToldOnceAndClearedByASave() {
        SettingsFolder folder;
        UserDefaults defaults(folder.file);
        SettingsFileNotice notice(defaults);
        QVERIFY(boxesOnScreen().isEmpty());

        folder.blockSaves();
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("A"));
        // The box has to be there as soon as setValue returns. The QPointer turns null when the
        // box is deleted, so the later waits for !box prove that it is gone and not merely hidden.
        QPointer<QMessageBox> box = notice.saveFailureBox();
        QVERIFY(box);
        QCOMPARE(boxesOnScreen(), QList<QMessageBox*>{box});
        QVERIFY(box->informativeText().contains(folder.file));
        QCOMPARE(box->windowModality(), Qt::NonModal);
        // More failing keystrokes: the same box, no second one; dismissed, it stays away.
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("AB"));
        QCOMPARE(boxesOnScreen(), QList<QMessageBox*>{box});
        box->close();
        QTRY_VERIFY(!box);
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("ABC"));
        QVERIFY(boxesOnScreen().isEmpty());

        // A save that goes out ends the run; the next failure is told again, and a save
        // after it takes the warning away.
        folder.unblockSaves();
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("ABCD"));
        QVERIFY(boxesOnScreen().isEmpty());
        folder.blockSaves();
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("E"));
        box = notice.saveFailureBox();
        QVERIFY(box);
        QCOMPARE(boxesOnScreen().size(), 1);
        folder.unblockSaves();
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("EF"));
        QTRY_VERIFY(!box);
        QVERIFY(boxesOnScreen().isEmpty());
    }

    // The save fails while nobody is listening, so the notice has to look at lastSaveFailed() as
    // it is built. The box is expected without a turn of the event loop.
    void savesFailingBeforeTheNoticeExistsAreToldAtOnce() {
        SettingsFolder folder;
        UserDefaults defaults(folder.file);
        folder.blockSaves();
        defaults.setValue(QStringLiteral("quillet.panel.has-seen"), true);
        QVERIFY(defaults.lastSaveFailed());

        SettingsFileNotice notice(defaults);
        QVERIFY(notice.saveFailureBox());
        QCOMPARE(boxesOnScreen().size(), 1);
    }
};

QTEST_MAIN(TestSettingsFileNotice)
#include "tst_settings_file_notice.moc"
