/*
 * Checks which policy changes are reported and what activating a window does to it in a live X11
 * session. The policy test stays inside the process and counts signals with a spy. The desktop
 * test runs xprop and xdotool as separate processes, so it compares what the window manager
 * recorded, not what Qt believes. The window manager answers in its own time, so the first reading
 * after a request is retried.
 */
#include "platform/windows/application_activation.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace quillet;

namespace {

// Another X client's tool, and what it printed.
QString run(const QString& program, const QStringList& arguments) {
    // A tool that cannot start gives an empty string, which desktopNumber() turns into -1, so the
    // caller's comparison fails.
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A desktop number as the window manager keeps it; -1 when it keeps none.
int desktopNumber(const QString& xpropLine) {
    // Anchored at the end: "_NET_WM_DESKTOP(CARDINAL) = 2" gives 2, a "not found." answer gives
    // -1.
    static const QRegularExpression number(QStringLiteral("= (\\d+)$"));
    const QRegularExpressionMatch match = number.match(xpropLine);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

int desktopOf(const QWidget& window) {
    return desktopNumber(
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                      QStringLiteral("_NET_WM_DESKTOP")}));
}

int currentDesktop() {
    return desktopNumber(run(QStringLiteral("xprop"),
                             {QStringLiteral("-root"), QStringLiteral("_NET_CURRENT_DESKTOP")}));
}

} // namespace

class TestApplicationActivation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsAsAnAccessoryAndReportsOnlyRealChanges() {
        ApplicationActivation& shared = ApplicationActivation::shared();
        QCOMPARE(&shared, &ApplicationActivation::shared());
        QCOMPARE(shared.policy(), ActivationPolicy::Accessory);

        ApplicationActivation activation;
        QSignalSpy changes(&activation, &ApplicationActivation::policyChanged);
        // The first call repeats the starting policy and the third repeats Regular, so only the
        // second and fourth may signal.
        activation.setPolicy(ActivationPolicy::Accessory);
        activation.setPolicy(ActivationPolicy::Regular);
        activation.setPolicy(ActivationPolicy::Regular);
        activation.setPolicy(ActivationPolicy::Accessory);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).at(0).value<ActivationPolicy>(), ActivationPolicy::Regular);
        QCOMPARE(changes.at(1).at(0).value<ActivationPolicy>(), ActivationPolicy::Accessory);
    }

    void activateShowsAHiddenOrMinimisedWindow() {
        QWidget hidden;
        ApplicationActivation::activate(&hidden);
        QVERIFY(hidden.isVisible());

        QWidget minimised;
        minimised.showMinimized();
        QVERIFY(minimised.isMinimized());
        ApplicationActivation::activate(&minimised);
        QVERIFY(minimised.isVisible());
        QVERIFY(!minimised.isMinimized());

        // Null must be accepted; returning without a crash is the whole check.
        ApplicationActivation::activate(nullptr);
    }

    // A window left on another desktop comes to the one the user is on, and the user stays.
    void aWindowOnAnotherDesktopIsBroughtHere() {
        QWidget window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(desktopOf(window), 0);
        QCOMPARE(currentDesktop(), 0);
        run(QStringLiteral("xdotool"), {QStringLiteral("set_desktop_for_window"),
                                        QString::number(window.winId()), QStringLiteral("2")});
        // Without this wait, activate() could run while the window is still on desktop 0, and the
        // last checks would prove nothing.
        QTRY_COMPARE(desktopOf(window), 2);

        ApplicationActivation::activate(&window);
        QTRY_VERIFY(window.isActiveWindow());
        // 0 here means the window moved; 0 below means the user was not taken to desktop 2.
        QCOMPARE(desktopOf(window), 0);
        QCOMPARE(currentDesktop(), 0);
    }
};

QTEST_MAIN(TestApplicationActivation)
#include "tst_application_activation.moc"
