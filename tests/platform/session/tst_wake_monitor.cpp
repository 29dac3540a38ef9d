/*
 * Checks that WakeMonitor turns logind's PrepareForSleep(false) into one woke signal, and stays
 * silent for PrepareForSleep(true) and for a sender that does not own logind's name. Two extra
 * connections to the same bus send identical messages, so the sender is all that tells them apart.
 * The second test gives the monitor a connection that was never opened.
 */
#include "platform/session/wake_monitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace quillet;

namespace {

QDBusMessage prepareForSleep(bool goingToSleep) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << goingToSleep;
    return signal;
}

} // namespace

// Runs on a private session bus, where a second connection plays logind.
class TestWakeMonitor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wakesOnlyWhenLogindSaysSleepIsOver() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "needs the private session bus of the test session");
        QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                               QStringLiteral("fake-logind"));
        QDBusConnection impostor =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
        // Owning this name is what sets this connection apart from the impostor, whose signal has
        // the same path, interface and member.
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

        WakeMonitor monitor(bus);
        QVERIFY(monitor.isListening());
        QSignalSpy woke(&monitor, &WakeMonitor::woke);

        // Someone else on the bus cannot fake a wake.
        QVERIFY(impostor.send(prepareForSleep(false)));
        QVERIFY(logind.send(prepareForSleep(true)));
        QVERIFY(logind.send(prepareForSleep(false)));
        QVERIFY(woke.wait(5000));
        // wait() returns at the first woke; the pause lets a surplus one arrive before the count.
        QTest::qWait(200);
        QCOMPARE(woke.count(), 1);

        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }

    void noBusMeansNoWakesAndNoComplaint() {
        // The pattern matches every text, so a warning of whatever kind fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        WakeMonitor monitor(QDBusConnection(QStringLiteral("never-connected")));
        QVERIFY(!monitor.isListening());
    }
};

QTEST_GUILESS_MAIN(TestWakeMonitor)
#include "tst_wake_monitor.moc"
