/*
 * Checks a one-shot timer that is backed by a kernel timerfd and reports through the event loop.
 * The clock it counts on is read back from /proc; the other cases start it, let the loop run and
 * count timeout signals. Lower bounds on elapsed time are checked strictly, while upper bounds are
 * generous so that a busy machine does not fail them.
 */
#include "platform/clock/continuous_timer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <time.h>

using namespace std::chrono_literals;
using quillet::ContinuousTimer;

namespace {

// Clock ids of this process's timerfds, read from /proc: the kernel names the clock there.
QList<int> timerfdClockIds() {
    QList<int> ids;
    const QDir fdinfo(QStringLiteral("/proc/self/fdinfo"));
    for (const QString& name : fdinfo.entryList(QDir::Files)) {
        QFile file(fdinfo.filePath(name));
        // A descriptor can be closed between the listing and this open; it is skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            // The prefix is 8 characters long: "clockid: 7" leaves " 7", which is trimmed and read
            // as 7.
            if (line.startsWith("clockid:"))
                ids.append(line.mid(8).trimmed().toInt());
        }
    }
    return ids;
}

} // namespace

class TestContinuousTimer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countsOnTheBootTimeClock() {
        // Only the difference counts, as the process may hold other timerfds. The new one must
        // exist from construction on, before any start().
        const int before = timerfdClockIds().count(CLOCK_BOOTTIME);
        ContinuousTimer timer;
        QCOMPARE(timerfdClockIds().count(CLOCK_BOOTTIME), before + 1);
    }

    void firesOnceAfterItsInterval() {
        ContinuousTimer timer;
        QSignalSpy fired(&timer, &ContinuousTimer::timeout);
        QElapsedTimer clock;
        clock.start();
        timer.start(60ms);
        QVERIFY(timer.isActive());
        QVERIFY(fired.wait(2000));
        // elapsed() gives whole milliseconds, so one is allowed for rounding.
        QVERIFY2(clock.elapsed() >= 59, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!timer.isActive());
        // Longer than the interval, so a repeating timer would show a second signal.
        QTest::qWait(100);
        QCOMPARE(fired.count(), 1);
    }

    void zeroIntervalFiresOnTheNextTurn() {
        ContinuousTimer timer;
        QSignalSpy fired(&timer, &ContinuousTimer::timeout);
        // A timerfd set to a zero time is disarmed rather than fired at once, which makes zero a
        // case of its own.
        timer.start(0ns);
        QCOMPARE(fired.count(), 0); // never from inside start()
        QVERIFY(fired.wait(1000));
    }

    void cancelStopsAnArmedTimer_data() {
        QTest::addColumn<bool>("afterExpiry");
        QTest::newRow("while counting") << false;
        // The expiry is counted by the kernel but not yet read by the event loop.
        QTest::newRow("expired, not yet delivered") << true;
    }
    void cancelStopsAnArmedTimer() {
        QFETCH(bool, afterExpiry);
        ContinuousTimer timer;
        QSignalSpy fired(&timer, &ContinuousTimer::timeout);
        timer.start(afterExpiry ? 1ms : 30ms);
        if (afterExpiry) {
            const timespec pause{0, 20'000'000};
            // Sleeps 20 ms without running the event loop, so the 1 ms expiry stays pending;
            // qWait() would deliver it before the cancel.
            nanosleep(&pause, nullptr);
        }
        timer.cancel();
        QVERIFY(!timer.isActive());
        QTest::qWait(120);
        QCOMPARE(fired.count(), 0);
    }

    void restartReplacesTheRunningInterval() {
        ContinuousTimer timer;
        QSignalSpy fired(&timer, &ContinuousTimer::timeout);
        QElapsedTimer clock;
        clock.start();
        timer.start(20ms);
        // If the first interval survived, the signal would come after about 20 ms and fail the 149
        // ms bound.
        timer.start(150ms);
        QVERIFY(fired.wait(2000));
        QVERIFY2(clock.elapsed() >= 149, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(fired.count(), 1);

        // And it can be armed again after firing.
        timer.start(5ms);
        QVERIFY(fired.wait(1000));
        QCOMPARE(fired.count(), 2);
    }

    void destroyingAnArmedTimerIsSafe() {
        auto* timer = new ContinuousTimer;
        QSignalSpy fired(timer, &ContinuousTimer::timeout);
        timer->start(5ms);
        // The spy outlives the timer, so a late signal would still be counted.
        delete timer;
        QTest::qWait(50);
        QCOMPARE(fired.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestContinuousTimer)
#include "tst_continuous_timer.moc"
