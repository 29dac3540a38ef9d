#include "platform/user_defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

using quillet::UserDefaults;

class TestUserDefaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesLandInThePrivateConfigFolderAtOnce()
    {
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
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_user_defaults.moc"
