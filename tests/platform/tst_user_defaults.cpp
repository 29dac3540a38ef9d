#include "platform/user_defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

using quillet::UserDefaults;

class TestUserDefaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesLandInThePrivateConfigFolderAtOnce() {
        auto& defaults = UserDefaults::standard();
        defaults.setValue(QStringLiteral("quillet.presets"), QByteArray("[{\"a\":1}]"));
        defaults.setValue(QStringLiteral("quillet.panel.has-seen"), true);

        const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillet/Quillet.conf";
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QSettings fresh(file, QSettings::IniFormat);
        QCOMPARE(fresh.value("quillet.presets").toByteArray(), QByteArray("[{\"a\":1}]"));
        QCOMPARE(fresh.value("quillet.panel.has-seen").toBool(), true);

        defaults.remove(QStringLiteral("quillet.presets"));
        QSettings afterRemoval(file, QSettings::IniFormat);
        QVERIFY(!afterRemoval.contains("quillet.presets"));
        QVERIFY(!defaults.contains(QStringLiteral("quillet.presets")));
    }

    void writingWhatIsStoredLeavesTheFileAlone() {
        auto& defaults = UserDefaults::standard();
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("A"));
        const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillet/Quillet.conf";
        // Every sync replaces the file with a new one, so its inode tells whether it was written.
        const auto inode = [&] {
            struct stat info {};
            return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : 0;
        };
        const auto before = inode();
        QVERIFY(before != 0);
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("A"));
        defaults.remove(QStringLiteral("quillet.no-such-key"));
        QCOMPARE(inode(), before);
        defaults.setValue(QStringLiteral("quillet.active-preset"), QStringLiteral("B"));
        QVERIFY(inode() != before);
        QCOMPARE(QSettings(file, QSettings::IniFormat).value("quillet.active-preset").toString(),
                 QStringLiteral("B"));
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_user_defaults.moc"
