/*
 * Checks the desktop entry that starts a program at login: how the program path is written to
 * Exec, how status() judges an entry, and which errors registering reports. The entry file carries
 * the state, so tests can write or read it directly and then ask the item about it. Most tests
 * work in a temporary folder with a small program from makeProgram(), because registering needs a
 * program that exists. Written entries are also parsed with GLib, which shows that the escaped
 * path comes back as one unchanged argument.
 */
#include "platform/session/login_item.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <glib.h>

using namespace quillet;

namespace {

// Reads an entry's Exec back the way GLib launches it: key-file unescaping, "%%" to "%",
// then shell-style splitting. Empty on any error.
QStringList launchedArguments(const QString& entryPath) {
    QStringList arguments;
    GKeyFile* file = g_key_file_new();
    // Errors are not asked for: a file that cannot be loaded, a missing Exec or a bad quotation
    // each leave the list empty, which no expected result equals.
    if (g_key_file_load_from_file(file, QFile::encodeName(entryPath).constData(), G_KEY_FILE_NONE,
                                  nullptr)) {
        // Undoes the outer layer of escaping. Four backslashes in the file become two here, and
        // the shell-style split below turns those two into one.
        if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) {
            const QByteArray expanded = QByteArray(exec).replace("%%", "%");
            gint argc = 0;
            gchar** argv = nullptr;
            if (g_shell_parse_argv(expanded.constData(), &argc, &argv, nullptr)) {
                for (gint i = 0; i < argc; ++i)
                    arguments.append(QString::fromUtf8(argv[i]));
                // argv is allocated only when parsing succeeds, so it is freed inside this branch;
                // exec is freed in either case.
                g_strfreev(argv);
            }
            g_free(exec);
        }
    }
    g_key_file_free(file);
    return arguments;
}

void makeProgram(const QString& path) {
    QFile program(path);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    // A newly created file is not executable, so the owner's permission is added to those it has.
    QVERIFY(program.setPermissions(program.permissions() | QFile::ExeOwner));
}

// Overwrites the item's entry. Its folder must already exist, and the file is closed on return, so
// a status() call right after sees the full contents.
void writeEntry(const LoginItem& item, const QByteArray& contents) {
    QFile entry(item.entryPath());
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write(contents);
}

} // namespace

class TestLoginItem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected values carry two layers: shell-style quoting first, then key-file escaping,
    // which doubles each backslash the first layer added. The C++ literals double them once more.
    void execLineQuotesAndEscapesTheProgramPath_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedExec");

        QTest::newRow("plain") << "quillet"
                               << "@/quillet";
        QTest::newRow("space") << "My Apps quillet"
                               << "\"@/My Apps quillet\"";
        // The quote gets one backslash from the quoting and the key file doubles it, so the file
        // holds two backslashes before each inner quote.
        QTest::newRow("double quote") << "say \"hi\""
                                      << "\"@/say \\\\\"hi\\\\\"\"";
        // One backslash in the name becomes two by quoting and four by key-file escaping, hence
        // eight in the literal.
        QTest::newRow("backslash") << "back\\slash"
                                   << "\"@/back\\\\\\\\slash\"";
        QTest::newRow("dollar and backtick") << "$HOME`id`"
                                             << "\"@/\\\\$HOME\\\\`id\\\\`\"";
        QTest::newRow("apostrophe") << "it's"
                                    << "\"@/it's\"";
        // Inside double quotes these characters are plain text, so the quotes are enough and no
        // backslash is added.
        QTest::newRow("shell operators") << "a;b&c|d<e>f"
                                         << "\"@/a;b&c|d<e>f\"";
        QTest::newRow("glob, comment, tilde, parentheses") << "*?#~(x)"
                                                           << "\"@/*?#~(x)\"";
        // A single percent sign would begin a field code, so it is doubled. That alone does not
        // call for quotes; the space in the next row does.
        QTest::newRow("percent, unquoted") << "100%done"
                                           << "@/100%%done";
        QTest::newRow("percent, quoted") << "100% done"
                                         << "\"@/100%% done\"";
        // A raw newline would end the Exec line in the file, so both characters are written as
        // key-file escapes, with a single backslash each.
        QTest::newRow("tab and newline") << "a\tb\nc"
                                         << "\"@/a\\tb\\nc\"";
        QTest::newRow("non-ASCII") << "Écrits–ü"
                                   << "@/Écrits–ü";
    }
    void execLineQuotesAndEscapesTheProgramPath() {
        QFETCH(QString, name);
        QFETCH(QString, expectedExec);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The folder name has no reserved characters, so "@" stands for it in the table.
        const QString program = root.filePath(name);
        makeProgram(program);
        expectedExec.replace(u'@', root.path());

        QCOMPARE(LoginItem::execValue(program), expectedExec);

        const LoginItem item(program, root.filePath("autostart"));
        QCOMPARE(item.registerItem(), std::nullopt);
        // Exactly one argument is expected: a path with a space that lost its quotes would come
        // back as two.
        QCOMPARE(launchedArguments(item.entryPath()), QStringList{program});
    }

    void registeringAndUnregisteringFollowTheFile() {
        QTemporaryDir root;
        const QString program = root.filePath("quillet");
        makeProgram(program);
        // Neither config nor autostart exists yet, so registering has to create both folders.
        const LoginItem item(program, root.filePath("config/autostart"));
        QCOMPARE(item.status(), LoginItemStatus::NotRegistered);
        // Removing an entry that is not there counts as success; nullopt means no error.
        QCOMPARE(item.unregisterItem(), std::nullopt);

        QCOMPARE(item.registerItem(), std::nullopt);
        QCOMPARE(item.status(), LoginItemStatus::Enabled);
        QFile entry(item.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray contents = entry.readAll();
        QVERIFY(contents.startsWith("[Desktop Entry]\n"));
        QVERIFY(contents.contains("\nType=Application\n"));
        // The line breaks on both sides make this match the whole line, so quotes or arguments
        // around the plain path would fail it.
        QVERIFY(contents.contains("\nExec=" + program.toUtf8() + "\n"));

        QCOMPARE(item.unregisterItem(), std::nullopt);
        QVERIFY(!QFile::exists(item.entryPath()));
        QCOMPARE(item.status(), LoginItemStatus::NotRegistered);
    }

    void switchedOffEntriesAreNotEnabled_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<LoginItemStatus>("status");
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=x\nHidden=true\n")
                                << LoginItemStatus::NotRegistered;
        // The spaces around the equals sign are part of the case: they must not hide the switch.
        QTest::newRow("GNOME switch off")
            << QByteArray("[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled = false\n")
            << LoginItemStatus::NotRegistered;
        // Exec counts only in the [Desktop Entry] group; the one of an action does not make the
        // entry start anything at login.
        QTest::newRow("Exec in another group")
            << QByteArray("[Desktop Entry]\nName=Q\n[Desktop Action a]\nExec=x\n")
            << LoginItemStatus::NotRegistered;
        QTest::newRow("hand-written")
            << QByteArray("# mine\n[Desktop Entry]\nExec = x --y\n") << LoginItemStatus::Enabled;
    }
    void switchedOffEntriesAreNotEnabled() {
        QFETCH(QByteArray, contents);
        QFETCH(LoginItemStatus, status);
        QTemporaryDir root;
        const QString program = root.filePath("quillet");
        makeProgram(program);
        // The entry goes straight into the temporary folder, which exists already, so writeEntry()
        // can create the file before anything is registered.
        const LoginItem item(program, root.path());
        writeEntry(item, contents);
        QCOMPARE(item.status(), status);
        // Turning it on replaces whatever was there.
        QCOMPARE(item.registerItem(), std::nullopt);
        QCOMPARE(item.status(), LoginItemStatus::Enabled);
    }

    void failuresAreReported() {
        QTemporaryDir root;
        const LoginItem missing(root.filePath("gone"), root.filePath("autostart"));
        // There is no entry here either, but the missing program decides: the status is NotFound
        // and not NotRegistered.
        QCOMPARE(missing.status(), LoginItemStatus::NotFound);
        QCOMPARE(missing.registerItem(), LoginItemError::ProgramNotFound);

        const QString program = root.filePath("quillet");
        makeProgram(program);
        // A file where the folder should be.
        makeProgram(root.filePath("blocked"));
        // A folder cannot be created below a regular file, not even by root, whom a read-only
        // folder would not stop.
        const LoginItem blocked(program, root.filePath("blocked/autostart"));
        QCOMPARE(blocked.registerItem(), LoginItemError::WriteFailed);
    }

    void mainAppUsesTheUsersAutostartFolder() {
        // Only the path is asked for, so nothing is written to the configuration folder.
        QCOMPARE(LoginItem::mainApp().entryPath(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/quillet.desktop");
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_login_item.moc"
