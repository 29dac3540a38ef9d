#include "platform/instance/single_instance_guard.h"

#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using quillet::SingleInstanceGuard;

namespace {

// Starts a launch of the probe and waits for it to say which role it got.
std::unique_ptr<QProcess> launch(const QByteArray& expectedRole) {
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral(INSTANCE_PROBE), {});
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

} // namespace

class TestSingleInstanceGuard : public QObject {
    Q_OBJECT
private Q_SLOTS:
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

    void aRunningInstanceThatDoesNotAnswerIsAFailure() {
        // The lock is held by a live process that never listens.
        SingleInstanceGuard probe;
        QLockFile held(probe.lockPath());
        QVERIFY(held.tryLock(0));
        auto second = launch("secondary");
        QVERIFY(second);
        QVERIFY(finishes(*second));
        QCOMPARE(second->exitCode(), 1);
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
