/*
 * Runs CMake's install step on the finished build and checks the result: the executable, the
 * desktop entry and the icons. The prefix is a temporary directory, removed when the test function
 * ends, so the machine's own installation is not touched. The desktop entry is read with GLib's
 * key file parser rather than by matching text.
 */
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <glib.h>

namespace {

// A missing key gives an empty string, so a comparison with the expected text fails instead of
// reading a null pointer. GLib allocates the value, hence the g_free once it has been copied;
// g_free accepts null.
QString keyOf(GKeyFile* file, const char* key) {
    gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    const QString text = value ? QString::fromUtf8(value) : QString();
    g_free(value);
    return text;
}

} // namespace

// Installs the build into a throw-away prefix and looks at what landed where.
class TestInstall : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void installsTheProgramItsEntryAndItsIcon() {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QProcess install;
        install.start(QStringLiteral(QUILLET_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(QUILLET_BUILD_DIR),
                       QStringLiteral("--prefix"), prefix.path()});
        // False after two minutes, and also if CMake could not be started, so the exit code below
        // belongs to a run that ended.
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
        const QDir root(prefix.path());

        const QFileInfo program(root.filePath(QStringLiteral("bin/quillet")));
        QVERIFY(program.isExecutable());

        const QString entryPath =
            root.filePath(QStringLiteral("share/applications/quillet.desktop"));
        GKeyFile* entry = g_key_file_new();
        QVERIFY(g_key_file_load_from_file(entry, QFile::encodeName(entryPath).constData(),
                                          G_KEY_FILE_NONE, nullptr));
        QCOMPARE(keyOf(entry, "Type"), QStringLiteral("Application"));
        QCOMPARE(keyOf(entry, "Name"), QStringLiteral("Quillet"));
        QCOMPARE(keyOf(entry, "Icon"), QStringLiteral("quillet"));
        // Categories is a list with semicolons: "Utility;" splits into "Utility" and an empty
        // part, so membership is tested, not equality.
        QVERIFY(
            keyOf(entry, "Categories").split(QLatin1Char(';')).contains(QStringLiteral("Utility")));
        // The entry starts the program the install put in place (the prefix given at
        // configure time, here the build's own).
        QVERIFY(keyOf(entry, "Exec").endsWith(QStringLiteral("/bin/quillet")));
        g_key_file_free(entry);

        QVERIFY(QFileInfo::exists(
            root.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/quillet.svg"))));
        // Size 16 reads 16x16/apps/quillet.png and samples pixel (8, 8). A missing or unreadable
        // file loads as a null image of size 0x0, which fails the size check before any pixel is
        // read.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QImage icon(root.filePath(
                QStringLiteral("share/icons/hicolor/%1x%1/apps/quillet.png").arg(size)));
            QCOMPARE(icon.size(), QSize(size, size));
            // Drawn, not blank: the middle of the icon is opaque.
            QCOMPARE(icon.pixelColor(size / 2, size / 2).alpha(), 255);
        }
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
