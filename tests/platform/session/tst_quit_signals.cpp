#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Starts the probe and waits until its handlers are in place.
std::unique_ptr<QProcess> startProbe(const QStringList& arguments = {}) {
    auto probe = std::make_unique<QProcess>();
    probe->start(QStringLiteral(QUIT_SIGNALS_PROBE), arguments);
    if (!probe->waitForStarted(5000) || !probe->waitForReadyRead(5000) ||
        probe->readLine().trimmed() != "ready")
        return nullptr;
    return probe;
}

// Signals go through a descriptor of the probe's own process: once it has ended, they reach
// nothing, never a process that was given its number since.
class ProbeSignals {
public:
    explicit ProbeSignals(const QProcess& probe)
        : m_pidfd(int(::syscall(SYS_pidfd_open, pid_t(probe.processId()), 0))) {}
    ~ProbeSignals() {
        if (m_pidfd >= 0)
            ::close(m_pidfd);
    }
    bool send(int signalNumber) const {
        return m_pidfd >= 0 &&
               ::syscall(SYS_pidfd_send_signal, m_pidfd, signalNumber, nullptr, 0) == 0;
    }

private:
    int m_pidfd;
};

// The signal numbers the probe reported, one per line.
QList<int> reported(QProcess& probe) {
    QList<int> numbers;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            numbers << line.toInt();
    return numbers;
}

} // namespace

// Each signal that ends a session or a terminal reaches the event loop as a request to quit,
// and the program then ends normally with status 0.
class TestQuitSignals : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aQuitSignalBecomesARequestOnTheEventLoop_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("count");
        QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
        QTest::newRow("SIGINT") << int(SIGINT) << 1;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
        // A session manager that insists, while the program is already quitting.
        QTest::newRow("a burst of SIGTERM") << int(SIGTERM) << 2000;
    }
    void aQuitSignalBecomesARequestOnTheEventLoop() {
        QFETCH(int, signalNumber);
        QFETCH(int, count);
        auto probe = startProbe();
        QVERIFY(probe);
        const ProbeSignals toProbe(*probe);
        QVERIFY(toProbe.send(signalNumber));
        for (int i = 1; i < count; ++i)
            if (!toProbe.send(signalNumber))
                break; // it has ended meanwhile
        QVERIFY(probe->waitForFinished(10000));
        QCOMPARE(probe->exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe->exitCode(), 0);
        const QList<int> numbers = reported(*probe);
        QVERIFY(!numbers.isEmpty());
        QCOMPARE(numbers.first(), signalNumber);
    }

    void aSignalIgnoredAtStartStaysIgnored() {
        auto probe = startProbe({QStringLiteral("--ignore-hup")});
        QVERIFY(probe);
        const ProbeSignals toProbe(*probe);
        QVERIFY(toProbe.send(SIGHUP));
        QVERIFY(toProbe.send(SIGTERM));
        QVERIFY(probe->waitForFinished(10000));
        QCOMPARE(probe->exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe->exitCode(), 0);
        QCOMPARE(reported(*probe), QList<int>{SIGTERM});
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quit_signals.moc"
