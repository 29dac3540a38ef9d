/*
 * Runs UserDefaults against real files and compares what it reports with the bytes on disk. The
 * first two cases share the standard instance and its file under XDG_CONFIG_HOME, so values stored
 * by one are still there for the next. The others build their own instance on a file in a
 * temporary folder, after or before something is made to go wrong with that file. From there they
 * follow two paths: a file that cannot be opened is moved aside or left untouched, and a save that
 * fails is reported and made good by a later change.
 */
#include "platform/user_defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using quillet::UserDefaults;
using Reason = UserDefaults::OpenFailure::Reason;

namespace {

// Gives the suffix 20250314-092653 in keptName: the two must be changed together.
const QDateTime fixedNow(QDate(2025, 3, 14), QTime(9, 26, 53));
const QString keptName = QStringLiteral("Quillet.conf.unreadable-20250314-092653");
const QByteArray hasSeenLine = "quillet.panel.has-seen=true\n";

// Root passes permission checks whatever the mode bits say, so the obstacles made with chmod would
// not stop it.
bool runningAsRoot() {
    return ::geteuid() == 0;
}

// A file that cannot be opened gives the same empty result as an empty file, so onDisk() finds no
// keys in a missing file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A setting as the file on disk holds it. A QSettings object on the same path would share
// the unsaved changes of the one under test, so it reads a copy of the bytes instead.
QVariant onDisk(const QString& path, const QString& key) {
    // The folder goes when the function returns; by then the value has been read out. INI values
    // can come back as strings, so callers convert them before comparing.
    const QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.conf"));
    // The QtTest macros return without a value and cannot be used in a function that returns one.
    if (!write(copy, readAll(path)))
        qFatal("could not copy the settings file");
    return QSettings(copy, QSettings::IniFormat).value(key);
}

// QCOMPARE returns from this helper only: after a failed chmod the test is marked as failed, but
// its caller runs on.
void setMode(const QString& path, mode_t mode) {
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// What stands where the settings file should be, as a test puts it there.
enum class Found { binaryData, lineWithoutEnd, noPermission, folder };

// What stops a save, until the test takes it away again.
enum class Obstacle { folderInPlace, noRoomLeft, readOnlyFolder, readOnlyFile };

// Writes to regular files beyond `bytes` fail, as they do on a full disk; root too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Must come before the limit: the default action of SIGXFSZ ends the process, while with
        // the signal ignored the write just fails with an error.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Only the soft limit goes down. The hard limit stays, so lift() may raise the soft one
        // again without privileges.
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Covers a test that leaves early on a failed check; the limit holds for the whole process and
    // would spoil the cases after it.
    ~FileSizeLimit() { lift(); }
    void lift() {
        // After an explicit lift() the destructor comes here again and must change nothing.
        if (m_lifted)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // Restored last, so that no write can meet the signal's old action while the limit is
        // still low.
        std::signal(SIGXFSZ, m_handler);
        m_lifted = true;
    }

private:
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
    bool m_lifted = false;
};

} // namespace

class TestUserDefaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Nothing here asks for a sync: each change has to be in the file by the time the call
    // returns.
    void writesLandInThePrivateConfigFolderAtOnce() {
        auto& defaults = UserDefaults::standard();
        QVERIFY(!defaults.openFailure());
        // The quotes and brackets also check that the value survives INI escaping.
        defaults.setValue(QStringLiteral("quillet.presets"), QByteArray("[{\"a\":1}]"));
        defaults.setValue(QStringLiteral("quillet.panel.has-seen"), true);
        QVERIFY(!defaults.lastSaveFailed());

        const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillet/Quillet.conf";
        QCOMPARE(defaults.filePath(), file);
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QCOMPARE(onDisk(file, "quillet.presets").toByteArray(), QByteArray("[{\"a\":1}]"));
        QCOMPARE(onDisk(file, "quillet.panel.has-seen").toBool(), true);

        defaults.remove(QStringLiteral("quillet.presets"));
        QVERIFY(!onDisk(file, "quillet.presets").isValid());
        QVERIFY(!defaults.contains(QStringLiteral("quillet.presets")));
    }

    void writingWhatIsStoredLeavesTheFileAlone() {
        auto& defaults = UserDefaults::standard();
        // Sets a known starting value, whatever the shared file held before.
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("A"));
        const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillet/Quillet.conf";
        // Every sync replaces the file with a new one, so its inode tells whether it was written.
        const auto inode = [&] {
            struct stat info {};
            return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : 0;
        };
        const auto before = inode();
        // 0 stands for a failed stat; without this check two failures would compare as an
        // unchanged file.
        QVERIFY(before != 0);
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("A"));
        // Removing a key that is not there counts as no change either.
        defaults.remove(QStringLiteral("quillet.no-such-key"));
        QCOMPARE(inode(), before);
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("B"));
        QVERIFY(inode() != before);
        QCOMPARE(onDisk(file, "quillet.active-preset").toString(), QStringLiteral("B"));
    }

    void aFileThatCannotBeUsedIsKeptAsideWhole_data() {
        QTest::addColumn<Found>("found");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("64 KiB of binary data") << Found::binaryData << Reason::unparsable;
        // 1 MiB fails exactly as 100 MiB does, in a fraction of the time.
        QTest::newRow("a line without an end") << Found::lineWithoutEnd << Reason::unparsable;
        QTest::newRow("mode 000") << Found::noPermission << Reason::unreadable;
        QTest::newRow("a folder in its place") << Found::folder << Reason::unreadable;
    }
    void aFileThatCannotBeUsedIsKeptAsideWhole() {
        QFETCH(Found, found);
        QFETCH(Reason, reason);
        // Root would read the file, and no open failure would follow.
        if (found == Found::noPermission && runningAsRoot())
            QSKIP("root reads a file of mode 000");
        const QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Quillet.conf"));
        // Each holds a line that reads as a setting; none of it may survive.
        QByteArray bytes = "[General]\n" + hasSeenLine;
        switch (found) {
        case Found::binaryData: {
            // The fixed seed gives the same noise on every run.
            QRandomGenerator random(20250314);
            QByteArray noise(64 * 1024, Qt::Uninitialized);
            // 65536 bytes are filled as 16384 words of four bytes, with none left over.
            random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
            bytes += noise;
            QVERIFY(write(file, bytes));
            break;
        }
        case Found::lineWithoutEnd:
            bytes = hasSeenLine + QByteArray(1024 * 1024, 'x');
            QVERIFY(write(file, bytes));
            break;
        case Found::noPermission:
            QVERIFY(write(file, bytes));
            setMode(file, 0);
            break;
        case Found::folder:
            QVERIFY(QDir().mkpath(file));
            QVERIFY(write(file + "/inside", bytes));
            break;
        }

        // The fixed clock makes the kept file's name predictable.
        UserDefaults defaults(file, [] { return fixedNow; });
        QVERIFY(defaults.openFailure());
        QCOMPARE(defaults.openFailure()->reason, reason);
        const QString kept = dir.filePath(keptName);
        QCOMPARE(defaults.openFailure()->keptAs, kept);
        // The bytes set this key to true, so finding it would mean that part of the bad file was
        // taken over.
        QVERIFY(!defaults.contains(QStringLiteral("quillet.panel.has-seen")));

        // The defaults go to a fresh file; the kept one is as it was found.
        defaults.setValue(QStringLiteral("quillet.panel.has-seen"), false);
        QVERIFY(!defaults.lastSaveFailed());
        QCOMPARE(onDisk(file, "quillet.panel.has-seen").toBool(), false);
        if (found == Found::folder) {
            QVERIFY(QFileInfo(kept).isDir());
            QCOMPARE(readAll(kept + "/inside"), bytes);
        } else {
            // A moved file keeps its mode, so the one of mode 000 must be made readable before its
            // bytes can be compared.
            setMode(kept, 0600);
            QCOMPARE(readAll(kept), bytes);
        }
    }

    // Three bad files within the same second want the same name: the first gets it plain, the next
    // ones get -2 and -3.
    void anEarlierKeptCopyIsNeverOverwritten() {
        const QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Quillet.conf"));
        const QString kept = dir.filePath(keptName);
        for (const QByteArray& bytes : {QByteArray("first\x01"), QByteArray("second\x01")}) {
            QVERIFY(write(file, bytes));
            UserDefaults defaults(file, [] { return fixedNow; });
            QVERIFY(defaults.openFailure());
        }
        QVERIFY(write(file, "third\x01"));
        UserDefaults third(file, [] { return fixedNow; });
        QCOMPARE(third.openFailure()->keptAs, kept + "-3");
        QCOMPARE(readAll(kept), QByteArray("first\x01"));
        QCOMPARE(readAll(kept + "-2"), QByteArray("second\x01"));
        QCOMPARE(readAll(kept + "-3"), QByteArray("third\x01"));
    }

    void aFileThatCannotBeMovedIsNeverWrittenOver() {
        if (runningAsRoot())
            QSKIP("root renames files in a read-only folder");
        const QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Quillet.conf"));
        const QByteArray bytes = "[General]\n" + hasSeenLine + "[x\x01\x02";
        QVERIFY(write(file, bytes));
        // Renaming needs write permission on the folder. The file itself can still be read, hence
        // unparsable as the reason and not unreadable.
        setMode(dir.path(), 0555);

        UserDefaults defaults(file, [] { return fixedNow; });
        QVERIFY(defaults.openFailure());
        QCOMPARE(defaults.openFailure()->reason, Reason::unparsable);
        QVERIFY(defaults.openFailure()->keptAs.isEmpty());
        QVERIFY(!defaults.contains(QStringLiteral("quillet.panel.has-seen")));
        // With the file left in place, changes live in memory only, and that does not count as a
        // failed save.
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("A"));
        QCOMPARE(defaults.value(QStringLiteral("quillet.active-preset")).toString(),
                 QStringLiteral("A"));
        defaults.remove(QStringLiteral("quillet.active-preset"));
        QVERIFY(!defaults.contains(QStringLiteral("quillet.active-preset")));
        QVERIFY(!defaults.lastSaveFailed());
        // The folder must be writable again before QTemporaryDir can remove its contents.
        setMode(dir.path(), 0700);
        QCOMPARE(readAll(file), bytes);
        // Hidden entries are listed too, so a leftover temporary or lock file would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Quillet.conf")});
    }

    void aFailedSaveIsToldAndTheNextChangeTriesAgain_data() {
        QTest::addColumn<Obstacle>("obstacle");
        QTest::newRow("a folder in place of the file") << Obstacle::folderInPlace;
        QTest::newRow("no room left") << Obstacle::noRoomLeft;
        QTest::newRow("a read-only folder") << Obstacle::readOnlyFolder;
        QTest::newRow("a read-only file") << Obstacle::readOnlyFile;
    }
    void aFailedSaveIsToldAndTheNextChangeTriesAgain() {
        QFETCH(Obstacle, obstacle);
        if ((obstacle == Obstacle::readOnlyFolder || obstacle == Obstacle::readOnlyFile) &&
            runningAsRoot())
            QSKIP("root writes where permissions say no");
        const QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Quillet.conf"));
        const QByteArray before = "[General]\n" + hasSeenLine;
        QVERIFY(write(file, before));
        // Opened while the file is still good: the obstacle has to hit the save, not the opening.
        UserDefaults defaults(file);
        QVERIFY(!defaults.openFailure());
        QSignalSpy told(&defaults, &UserDefaults::lastSaveFailedChanged);

        std::optional<FileSizeLimit> limit;
        switch (obstacle) {
        case Obstacle::folderInPlace:
            QVERIFY(QFile::remove(file));
            QVERIFY(QDir().mkpath(file));
            break;
        case Obstacle::noRoomLeft:
            // The limit is the present file's 38 bytes, so the old content would fit but the
            // 4096-byte value below cannot.
            limit.emplace(before.size());
            break;
        case Obstacle::readOnlyFolder:
            setMode(dir.path(), 0555);
            break;
        case Obstacle::readOnlyFile:
            // The folder stays writable, so a new file could still be renamed over this one; the
            // save is expected to fail all the same.
            setMode(file, 0444);
            break;
        }
        const QByteArray large(4096, 'p');
        defaults.setValue(QStringLiteral("quillet.presets"), large);
        QVERIFY(defaults.lastSaveFailed());
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.at(0).at(0).toBool(), true);
        // Still failing: one run of failures, told once. The changes are kept meanwhile.
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("A"));
        QCOMPARE(told.size(), 1);
        QCOMPARE(defaults.value(QStringLiteral("quillet.presets")).toByteArray(), large);

        switch (obstacle) {
        case Obstacle::folderInPlace:
            QVERIFY(QFileInfo(file).isDir());
            QVERIFY(QDir(file).removeRecursively());
            break;
        case Obstacle::noRoomLeft:
            // The failed save must not have cut short or half rewritten the old file.
            QCOMPARE(readAll(file), before);
            limit->lift();
            break;
        case Obstacle::readOnlyFolder:
            QCOMPARE(readAll(file), before);
            setMode(dir.path(), 0700);
            break;
        case Obstacle::readOnlyFile:
            QCOMPARE(readAll(file), before);
            setMode(file, 0600);
            break;
        }
        // No stray files from the failed saves: just the settings file, or none where a folder had
        // taken its place and is now gone.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
                 obstacle == Obstacle::folderInPlace ? 0 : 1);

        // This one change must also carry the two that failed to the disk. Its false differs from
        // the true in the original file, so the check below cannot pass on old content.
        defaults.setValue(QStringLiteral("quillet.panel.has-seen"), false);
        QVERIFY(!defaults.lastSaveFailed());
        // The second signal tells of the recovery, with false as its argument.
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.at(1).at(0).toBool(), false);
        QCOMPARE(onDisk(file, "quillet.presets").toByteArray(), large);
        QCOMPARE(onDisk(file, "quillet.active-preset").toString(), QStringLiteral("A"));
        QCOMPARE(onDisk(file, "quillet.panel.has-seen").toBool(), false);
    }
};

// Needs no display: this main creates a QCoreApplication only.
QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_user_defaults.moc"
