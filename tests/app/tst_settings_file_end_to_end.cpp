// The real program started on a settings file it cannot parse, on an X desktop with a session
// bus and the accessibility bus: the file is kept whole next to itself, the user is told where,
// read from outside as a screen reader reads it, and the program runs on its defaults.

#include "support/desktop_tools.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace quillet::test;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A setting as the file on disk holds it, read from a copy so nothing in this process stands
// between.
QVariant onDisk(const QString& path, const QString& key) {
    const QTemporaryDir dir;
    QFile copy(dir.filePath(QStringLiteral("copy.conf")));
    if (!copy.open(QIODevice::WriteOnly) || copy.write(readAll(path)) < 0)
        return {};
    copy.close();
    return QSettings(copy.fileName(), QSettings::IniFormat).value(key);
}

} // namespace

class TestSettingsFileEndToEnd : public QObject {
    Q_OBJECT

    QProcess m_app;

private Q_SLOTS:
    void cleanupTestCase() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    void anUnparsableSettingsFileIsKeptAsideAndTheUserIsTold() {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillet";
        const QString file = folder + "/Quillet.conf";
        QVERIFY(QDir().mkpath(folder));
        QRandomGenerator random(20250314);
        QByteArray garbage(64 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(garbage), garbage.size());
        }

        QVERIFY(startAccessibleProgram(m_app, QStringLiteral(QUILLET_BINARY)));
        const QRegularExpression keptPath(QRegularExpression::escape(file) +
                                          R"(\.unreadable-\d{8}-\d{6})");
        const auto sayingWhere = [&](const QJsonObject& node) {
            return keptPath.match(node.value("name").toString()).hasMatch() ||
                   keptPath.match(node.value("text").toString()).hasMatch();
        };
        QJsonObject told;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(told = findAccessible(accessibleTree(QStringLiteral("Quillet")), sayingWhere))
                 .isEmpty(),
            20000);
        QVERIFY(isShowing(told));
        const QString words = told.value("name").toString() + told.value("text").toString();
        const QString kept = keptPath.match(words).captured(0);
        QCOMPARE(readAll(kept), garbage);

        // It runs on its defaults, saved in a fresh file, and the kept copy stays as it was.
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(onDisk(file, QStringLiteral("quillet.presets")).toByteArray())
                .array()
                .size(),
            3, 20000);
        QCOMPARE(readAll(kept), garbage);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("Quillet.conf.unreadable*")}),
                 QStringList{QFileInfo(kept).fileName()});

        m_app.terminate();
        QVERIFY(m_app.waitForFinished(10000));
    }
};

QTEST_MAIN(TestSettingsFileEndToEnd)
#include "tst_settings_file_end_to_end.moc"
