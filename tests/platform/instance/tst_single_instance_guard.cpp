#include "platform/instance/single_instance_guard.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <memory>

using quillet::SingleInstanceGuard;

namespace {

// Starts a launch of the probe and waits for it to say which role it got.
std::unique_ptr<QProcess> launch(const QByteArray& expectedRole, const QStringList& arguments = {},
                                 const QByteArray& startupId = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    if (!startupId.isNull())
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(startupId));
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(INSTANCE_PROBE), arguments);
    if (!process->waitForStarted(5000) || !process->waitForReadyRead(5000))
        return nullptr;
    if (process->readLine().trimmed() != expectedRole)
        return nullptr;
    return process;
}

// Waits with the event loop running, so an instance in this process can answer meanwhile.
bool finishes(QProcess& process) {
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000);
}

// 64 bytes that no reader takes for a lock: the same every run.
QByteArray randomBytes() {
    QRandomGenerator generator(0x51ed);
    QByteArray bytes(64, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// The lock file a process leaves that has ended without removing it.
QByteArray lockOfAnEndedProcess() {
    QProcess ended;
    ended.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    if (!ended.waitForStarted(5000))
        return {};
    const qint64 pid = ended.processId();
    ended.kill();
    if (!ended.waitForFinished(5000))
        return {};
    return QByteArray::number(pid) + "\ninstance_probe\n" + QSysInfo::machineHostName().toUtf8() +
           "\n";
}

// Overwrites the lock file where it is: a holder's lock on the file stays.
bool overwrite(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Puts a new file in its place: the holder's lock stays with the old one.
bool replace(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

class TestSingleInstanceGuard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What a killed or damaged run leaves must not reach the next case.
    void cleanup() {
        SingleInstanceGuard probe;
        QFile::remove(probe.lockPath());
        QFile::remove(probe.socketPath());
    }

    void aSecondLaunchHandsOverAndExitsCleanly() {
        SingleInstanceGuard running;
        QCOMPARE(running.claim(), SingleInstanceGuard::Role::primary);
        QSignalSpy activations(&running, &SingleInstanceGuard::activationRequested);

        for (int launchNumber = 1; launchNumber <= 2; ++launchNumber) {
            auto second = launch("secondary");
            QVERIFY(second);
            QTRY_COMPARE(activations.count(), launchNumber);
            QVERIFY(finishes(*second));
            QCOMPARE(second->exitStatus(), QProcess::NormalExit);
            QCOMPARE(second->exitCode(), 0);
        }
    }

    // Each launch is told apart at the running instance: a toggle never opens the main window
    // and an ordinary launch never toggles the panel.
    void eachRequestReachesTheRunningInstanceAsItself_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("activations");
        QTest::addColumn<int>("toggles");
        QTest::newRow("plain launch") << QStringList() << 1 << 0;
        QTest::newRow("--toggle-panel") << QStringList{QStringLiteral("--toggle-panel")} << 0 << 1;
    }
    void eachRequestReachesTheRunningInstanceAsItself() {
        QFETCH(QStringList, arguments);
        QFETCH(int, activations);
        QFETCH(int, toggles);
        SingleInstanceGuard running;
        QCOMPARE(running.claim(), SingleInstanceGuard::Role::primary);
        QSignalSpy activated(&running, &SingleInstanceGuard::activationRequested);
        QSignalSpy toggled(&running, &SingleInstanceGuard::panelToggleRequested);

        auto second = launch("secondary", arguments);
        QVERIFY(second);
        QVERIFY(finishes(*second));
        QCOMPARE(second->exitCode(), 0);
        QTRY_COMPARE(activated.count() + toggled.count(), 1);
        QCOMPARE(activated.count(), activations);
        QCOMPARE(toggled.count(), toggles);
    }

    // A toggle brings the launch's startup id along, so that the panel can count as the
    // launch's window; one that could break the line or the property is left behind.
    void aToggleCarriesTheLaunchsStartupId_data() {
        QTest::addColumn<QByteArray>("startupId");
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("none") << QByteArray() << QByteArray();
        QTest::newRow("a launcher's id")
            << QByteArray("kwin-1234-host-0_TIME5678") << QByteArray("kwin-1234-host-0_TIME5678");
        QTest::newRow("with a space") << QByteArray("one two") << QByteArray();
        QTest::newRow("too long") << QByteArray(300, 'x') << QByteArray();
    }
    void aToggleCarriesTheLaunchsStartupId() {
        QFETCH(QByteArray, startupId);
        QFETCH(QByteArray, received);
        SingleInstanceGuard running;
        QCOMPARE(running.claim(), SingleInstanceGuard::Role::primary);
        QSignalSpy toggled(&running, &SingleInstanceGuard::panelToggleRequested);
        auto second = launch("secondary", {QStringLiteral("--toggle-panel")}, startupId);
        QVERIFY(second);
        QTRY_COMPARE(toggled.count(), 1);
        QCOMPARE(toggled.first().first().toByteArray(), received);
        QVERIFY(finishes(*second));
        QCOMPARE(second->exitCode(), 0);
    }

    // The running instance may be of an earlier release, which knows one request only and
    // answers that one line alone. It must not open its main window for a toggle; the
    // launch then hears no answer and says so.
    void anEarlierReleaseIsNeverAskedForWhatItWouldMisread_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("activations");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("plain launch") << QStringList() << 1 << 0;
        QTest::newRow("--toggle-panel") << QStringList{QStringLiteral("--toggle-panel")} << 0 << 1;
    }
    void anEarlierReleaseIsNeverAskedForWhatItWouldMisread() {
        QFETCH(QStringList, arguments);
        QFETCH(int, activations);
        QFETCH(int, exitCode);
        SingleInstanceGuard probe;
        QLockFile lock(probe.lockPath());
        QVERIFY(lock.tryLock(0));
        QLocalServer earlier;
        QVERIFY(earlier.listen(probe.socketPath()));
        int activated = 0;
        connect(&earlier, &QLocalServer::newConnection, this, [&] {
            QLocalSocket* socket = earlier.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, socket, [&activated, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() != "activate\n") {
                    socket->abort();
                    return;
                }
                socket->write("ok\n");
                socket->disconnectFromServer();
                ++activated;
            });
        });

        auto second = launch("secondary", arguments);
        QVERIFY(second);
        QVERIFY(finishes(*second));
        QCOMPARE(second->exitCode(), exitCode);
        QCOMPARE(activated, activations);
    }

    void theNextLaunchAfterTheFirstEndedIsPrimary() {
        {
            SingleInstanceGuard first;
            QCOMPARE(first.claim(), SingleInstanceGuard::Role::primary);
        }
        SingleInstanceGuard next;
        QCOMPARE(next.claim(), SingleInstanceGuard::Role::primary);
    }

    void aCrashedInstanceDoesNotBlockTheNextOne() {
        auto crashed = launch("primary");
        QVERIFY(crashed);
        SingleInstanceGuard probe;
        QVERIFY(QFile::exists(probe.lockPath()));
        QVERIFY(QFile::exists(probe.socketPath()));
        crashed->kill(); // no clean-up: the lock and the socket file stay behind
        QVERIFY(crashed->waitForFinished(5000));
        QVERIFY(QFile::exists(probe.lockPath()));

        SingleInstanceGuard next;
        QCOMPARE(next.claim(), SingleInstanceGuard::Role::primary);
        QSignalSpy activations(&next, &SingleInstanceGuard::activationRequested);
        auto later = launch("secondary");
        QVERIFY(later);
        QVERIFY(finishes(*later));
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(activations.count(), 1);
    }

    void aLockNobodyHoldsIsTakenBack_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("random bytes") << randomBytes();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("an ended process") << lockOfAnEndedProcess();
    }
    void aLockNobodyHoldsIsTakenBack() {
        QFETCH(QByteArray, content);
        SingleInstanceGuard probe;
        QVERIFY(!content.isNull());
        QVERIFY(overwrite(probe.lockPath(), content));

        auto next = launch("primary");
        QVERIFY2(next, "a launch after the damage did not start");
        // It holds a lock of its own now and answers the launch after it.
        QLockFile lock(probe.lockPath());
        qint64 holder = 0;
        QVERIFY(lock.getLockInfo(&holder, nullptr, nullptr));
        QCOMPARE(holder, next->processId());
        auto later = launch("secondary");
        QVERIFY(later);
        QVERIFY(finishes(*later));
        QCOMPARE(later->exitCode(), 0);
        QTRY_VERIFY(next->canReadLine());
        QCOMPARE(next->readLine().trimmed(), QByteArray("activated"));
        next->terminate();
        QVERIFY(next->waitForFinished(5000));
    }

    void aLiveHolderKeepsItsLockWhateverTheFileSays_data() {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QByteArray>("content"); // null: as the holder wrote it
        QTest::addColumn<int>("exitCode");
        // A live process holds the lock and never listens: the launch fails, as it must.
        QTest::newRow("silent, intact") << false << QByteArray() << 1;
        QTest::newRow("silent, overwritten") << false << randomBytes() << 1;
        QTest::newRow("silent, emptied") << false << QByteArray("") << 1;
        // The running instance's file was swapped for another: nothing holds the new file,
        // but the instance still answers, so the launch hands over.
        QTest::newRow("answering, replaced") << true << randomBytes() << 0;
    }
    void aLiveHolderKeepsItsLockWhateverTheFileSays() {
        QFETCH(bool, answers);
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        SingleInstanceGuard probe;
        QLockFile silent(probe.lockPath());
        std::unique_ptr<QProcess> running;
        if (answers) {
            running = launch("primary");
            QVERIFY(running);
        } else {
            QVERIFY(silent.tryLock(0));
        }
        if (!content.isNull())
            QVERIFY(answers ? replace(probe.lockPath(), content)
                            : overwrite(probe.lockPath(), content));

        auto second = launch("secondary");
        QVERIFY2(second, "the launch took the lock of a live holder");
        QVERIFY(finishes(*second));
        QCOMPARE(second->exitCode(), exitCode);
        if (running) {
            QTRY_VERIFY(running->canReadLine());
            QCOMPARE(running->readLine().trimmed(), QByteArray("activated"));
            running->terminate();
            QVERIFY(running->waitForFinished(5000));
        }
    }

    void aPrimaryAnswersEveryLaunchInTurn() {
        auto running = launch("primary");
        QVERIFY(running);
        auto second = launch("secondary");
        QVERIFY(second);
        QVERIFY(finishes(*second));
        QCOMPARE(second->exitCode(), 0);
        QTRY_VERIFY(running->canReadLine());
        QCOMPARE(running->readLine().trimmed(), QByteArray("activated"));
        running->terminate();
        QVERIFY(running->waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceGuard)
#include "tst_single_instance_guard.moc"
