/*
 * Runs the portal side of the shortcut layer against a fake portal on the session bus. Where a
 * Client is used, the FakeShortcutPortal takes its script and bus name first, then the Client
 * signs up and the test waits for GlobalShortcuts to report a status. From there the fake sends
 * signals or gives up its name, and the test checks the fired count, the bound text and the action
 * or settings control that follow it. Delivery is asynchronous, so sync() marks the point where
 * earlier signals have been handled. The display session and trigger text tables need no bus
 * traffic.
 */
#include "fake_shortcut_portal.h"

#include "platform/display_server.h"
#include "platform/shortcut/desktop_shortcut_control.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/shortcut/portal_shortcuts.h"

#include <QAction>
#include <QDBusConnection>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using quillet::DisplaySession;
using quillet::GlobalShortcuts;
using quillet::PortalShortcuts;
using quillet::rewriteFocusedField;
using Status = GlobalShortcuts::Status;

namespace {

// An upper bound, not a delay: the QTRY macros poll and go on as soon as the condition holds.
constexpr int timeoutMs = 10000;

// The fake's signals name the shortcut by this id, so it has to equal the id the client sent when
// it signed up.
const QString& shortcutId() {
    return rewriteFocusedField().name;
}

// The client signs up on the test's private session bus, where the fake plays the portal.
struct Client {
    std::unique_ptr<GlobalShortcuts> shortcuts;
    PortalShortcuts* portal = nullptr;
    int fired = 0;
    QObject context;

    // The machine's own portal is D-Bus activatable even on the private bus: a test that
    // wants none asks for a name that no one can own.
    explicit Client(const QString& service = QLatin1String(PortalShortcuts::serviceName)) {
        // The token "quillet" is the one signUp() expects to find as session_handle_token in the
        // CreateSession options.
        auto backend = std::make_unique<PortalShortcuts>(QDBusConnection::sessionBus(),
                                                         QStringLiteral("quillet"), service);
        portal = backend.get();
        shortcuts = std::make_unique<GlobalShortcuts>(std::move(backend));
        // The handler captures this, so a Client has to stay where it was built; its QObject
        // member already rules out copying and moving.
        shortcuts->onKeyUp(rewriteFocusedField(), &context, [this] { ++fired; });
    }
    Status status() const { return shortcuts->status(rewriteFocusedField()); }
    QString bound() const { return shortcuts->boundDescription(rewriteFocusedField()); }
};

// Signals from one sender arrive in order: once the client shows this marker, everything the
// portal sent before it has been handled.
void sync(FakeShortcutPortal& fake, const Client& client) {
    // Static, so that no two calls share a marker: after "Marker 1" the next call waits for
    // "Marker 2" and cannot be satisfied by the text left from the first.
    static int markers = 0;
    const QString marker = QStringLiteral("Marker %1").arg(++markers);
    fake.sendShortcutsChanged(fake.sessionHandle(), shortcutId(), marker);
    QTRY_COMPARE_WITH_TIMEOUT(client.bound(), marker, timeoutMs);
}

} // namespace

// Qt Test calls each test slot once per row of the matching _data slot. QFETCH finds a column by
// its name, so name and type have to agree in both places.
class TestPortalShortcuts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them all if it fails, so a missing bus
    // gives one clear message and not a series of timeouts.
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "needs the private session bus of the test session");
    }

    void sessionChoosesTheBackend_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<DisplaySession>("expected");
        QTest::newRow("X11") << "xcb" << QByteArray() << QByteArray("x11") << DisplaySession::x11;
        QTest::newRow("X11, type unknown")
            << "xcb" << QByteArray() << QByteArray() << DisplaySession::x11;
        // Qt on Xwayland still says xcb: the session decides.
        QTest::newRow("Xwayland, display set")
            << "xcb" << QByteArray("wayland-0") << QByteArray() << DisplaySession::wayland;
        // The session type is enough without a display name, just as the display name above is
        // enough without a type.
        QTest::newRow("Xwayland, type set")
            << "xcb" << QByteArray() << QByteArray("wayland") << DisplaySession::wayland;
        // With neither variable set, a platform other than xcb counts as no display session.
        QTest::newRow("offscreen")
            << "offscreen" << QByteArray() << QByteArray() << DisplaySession::none;
    }
    void sessionChoosesTheBackend() {
        QFETCH(QString, platform);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(DisplaySession, expected);
        QCOMPARE(quillet::displaySessionFor(platform, waylandDisplay, sessionType), expected);
    }

    void aWaylandSessionSignsUpWithThePortal() {
        FakeShortcutPortal fake;
        QVERIFY(fake.registerService());
        // The variable has to be set while the default constructor picks its backend. It is
        // removed straight after, so that it cannot influence the tests that follow in this
        // process.
        qputenv("WAYLAND_DISPLAY", "wayland-test");
        GlobalShortcuts shortcuts;
        qunsetenv("WAYLAND_DISPLAY");
        // The desktop owns the key binding here, which is why there is no grabber to ask for.
        QVERIFY(shortcuts.isBoundByDesktop());
        QVERIFY(!shortcuts.grabber());
        shortcuts.onKeyUp(rewriteFocusedField(), this, [] {});
        QTRY_COMPARE_WITH_TIMEOUT(shortcuts.status(rewriteFocusedField()), Status::registered,
                                  timeoutMs);
        QCOMPARE(shortcuts.currentDisplayText(rewriteFocusedField()),
                 QStringLiteral("Ctrl+Alt+Return"));
    }

    void signUp_data() {
        QTest::addColumn<FakeShortcutPortal::Script>("script");
        QTest::addColumn<bool>("serviceRuns");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<int>("bindCalls");
        QTest::addColumn<QString>("bound");

        // An unchanged Script binds during CreateSession, so the client is registered with zero
        // BindShortcuts calls.
        FakeShortcutPortal::Script kde; // KDE 5.27
        QTest::newRow("bound in CreateSession")
            << kde << true << Status::registered << 0 << QStringLiteral("Ctrl+Alt+Return");
        FakeShortcutPortal::Script unbound = kde;
        unbound.triggerDescription.clear();
        // Bound there without keys: BindShortcuts would open the desktop's settings unasked.
        QTest::newRow("taken by CreateSession, no keys")
            << unbound << true << Status::registered << 0 << QString();

        FakeShortcutPortal::Script newer;
        newer.sessionHandleAsString = false;
        newer.bindsInCreateSession = false;
        // The portal words this text itself and bound() has to return it unchanged: the client
        // asks for CTRL+ALT+Return, and "Ctrl+Alt+Enter" is what must be shown.
        newer.triggerDescription = QStringLiteral("Ctrl+Alt+Enter");
        QTest::newRow("bound in BindShortcuts")
            << newer << true << Status::registered << 1 << QStringLiteral("Ctrl+Alt+Enter");

        // One variable serves several rows, because << copies its value at that moment. Code 1 has
        // to end as declinedOnDesktop and code 2 as refusedByDesktop, whichever of the two calls
        // gives it.
        FakeShortcutPortal::Script s = kde;
        s.createCode = 1;
        QTest::newRow("CreateSession cancelled")
            << s << true << Status::declinedOnDesktop << 0 << QString();
        s.createCode = 2;
        QTest::newRow("CreateSession failed")
            << s << true << Status::refusedByDesktop << 0 << QString();
        // Starting again from newer drops the createCode set above, so CreateSession succeeds and
        // the failure comes from BindShortcuts. That call was still made, hence a count of 1.
        s = newer;
        s.bindCode = 1;
        QTest::newRow("BindShortcuts cancelled")
            << s << true << Status::declinedOnDesktop << 1 << QString();
        s.bindCode = 2;
        QTest::newRow("BindShortcuts failed")
            << s << true << Status::refusedByDesktop << 1 << QString();
        // Both remaining rows end in noDesktopShortcuts: in one the service answers but lacks the
        // interface, in the other the client asks for a name without an owner.
        s = kde;
        s.hasGlobalShortcuts = false;
        QTest::newRow("no GlobalShortcuts interface")
            << s << true << Status::noDesktopShortcuts << 0 << QString();
        QTest::newRow("no portal at all")
            << kde << false << Status::noDesktopShortcuts << 0 << QString();
    }
    void signUp() {
        QFETCH(FakeShortcutPortal::Script, script);
        QFETCH(bool, serviceRuns);
        QFETCH(Status, expected);
        QFETCH(int, bindCalls);
        QFETCH(QString, bound);

        FakeShortcutPortal fake;
        // The script has to be in place before the client exists, as signing up starts with it.
        fake.script = script;
        QVERIFY(fake.registerService());
        Client client(serviceRuns ? QLatin1String(PortalShortcuts::serviceName)
                                  : QStringLiteral("org.quillet.test.NoPortalHere"));
        // The constructor returns before the outcome is known, even when there is no portal. The
        // wait below runs the event loop in which the replies arrive.
        QCOMPARE(client.status(), Status::waitingForDesktop);
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), expected, timeoutMs);
        QCOMPARE(fake.count(QStringLiteral("BindShortcuts")), bindCalls);
        QCOMPARE(client.bound(), bound);
        // The program keeps working; only a real sign-up sends anything.
        QCOMPARE(client.shortcuts->isAvailable(), true);
        // These rows end here, because the client must give up before it creates a session and
        // there is no call left to inspect.
        if (!serviceRuns || !script.hasGlobalShortcuts) {
            QCOMPARE(fake.count(QStringLiteral("CreateSession")), 0);
            return;
        }

        // The fixed token is the program's identity; the shortcut goes in the options.
        const FakeShortcutPortal::Call* create = fake.last(QStringLiteral("CreateSession"));
        QVERIFY(create);
        // A map nested in a D-Bus message can arrive still marshalled, and qdbus_cast unpacks it
        // where a plain toMap() would give an empty map.
        const QVariantMap options = qdbus_cast<QVariantMap>(create->arguments.value(0));
        QCOMPARE(options.value(QStringLiteral("session_handle_token")).toString(),
                 QStringLiteral("quillet"));
        // Unlike the session token, this one has no fixed value to compare; it only has to be
        // there.
        QVERIFY(!options.value(QStringLiteral("handle_token")).toString().isEmpty());
        const quillet::PortalShortcutList shortcuts = fake.createSessionShortcuts();
        QCOMPARE(shortcuts.size(), 1);
        QCOMPARE(shortcuts[0].id, QStringLiteral("rewriteFocusedField"));
        QCOMPARE(shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
                 QStringLiteral("CTRL+ALT+Return"));
        QVERIFY(!shortcuts[0].properties.value(QStringLiteral("description")).toString().isEmpty());
        // Only the rows that reach BindShortcuts have this call. Its first argument has to be the
        // session that CreateSession made, passed as an object path.
        if (bindCalls > 0) {
            const FakeShortcutPortal::Call* bind = fake.last(QStringLiteral("BindShortcuts"));
            QCOMPARE(bind->arguments.value(0).value<QDBusObjectPath>().path(),
                     fake.sessionHandle());
        }
    }

    void triggerText_data() {
        QTest::addColumn<QKeySequence>("chord");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return)
                                 << "CTRL+ALT+Return";
        // Qt::META is written LOGO and comes after SHIFT, and the letter stays lower case although
        // Shift is part of the chord.
        QTest::newRow("letter") << QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_K) << "SHIFT+LOGO+k";
        QTest::newRow("space") << QKeySequence(Qt::CTRL | Qt::Key_Space) << "CTRL+space";
        QTest::newRow("function key") << QKeySequence(Qt::Key_F9) << "F9";
        QTest::newRow("cleared") << QKeySequence() << QString();
    }
    void triggerText() {
        QFETCH(QKeySequence, chord);
        QFETCH(QString, expected);
        QCOMPARE(PortalShortcuts::triggerText(chord), expected);
    }

    // Each row is a run of signals: A/D Activated/Deactivated for our session, a/d for
    // another program's session.
    void firesOnReleaseOncePerPress_data() {
        QTest::addColumn<QString>("events");
        QTest::addColumn<quint64>("timestamp");
        QTest::addColumn<int>("fired");
        QTest::newRow("press and release") << "AD" << quint64(0) << 1;
        // The result must not depend on the timestamp: zero and a large value both give one firing
        // for one press.
        QTest::newRow("non-zero timestamps") << "AD" << quint64(1734630000123) << 1;
        // Repeated A stands for a key held down. Three of them fire nothing, and the D in the next
        // row fires once, not three times.
        QTest::newRow("held: nothing until release") << "AAA" << quint64(0) << 0;
        QTest::newRow("held, then released") << "AAAD" << quint64(42) << 1;
        QTest::newRow("two presses") << "ADAD" << quint64(0) << 2;
        QTest::newRow("release without press") << "D" << quint64(0) << 0;
        QTest::newRow("another session") << "ad" << quint64(0) << 0;
        // Presses are matched by session. In "aD" the foreign press is ignored, so our release
        // finds no press and fires nothing; in "Ad" our press is still waiting for its own
        // release.
        QTest::newRow("their press, our release") << "aD" << quint64(7) << 0;
        QTest::newRow("our press, their release") << "Ad" << quint64(7) << 0;
    }
    void firesOnReleaseOncePerPress() {
        QFETCH(QString, events);
        QFETCH(quint64, timestamp);
        QFETCH(int, fired);

        FakeShortcutPortal fake;
        QVERIFY(fake.registerService());
        Client client;
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), Status::registered, timeoutMs);
        // The handle is read after registration, when the session surely exists.
        const QString ours = fake.sessionHandle();
        const QString theirs = QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/other");
        for (const QChar event : events) {
            const QString session = event.isUpper() ? ours : theirs;
            if (event.toUpper() == u'A')
                fake.sendActivated(session, shortcutId(), timestamp);
            else
                fake.sendDeactivated(session, shortcutId(), timestamp);
        }
        // Without this the rows that expect 0 could pass simply because the signals had not
        // arrived yet.
        sync(fake, client);
        QCOMPARE(client.fired, fired);
    }

    void nothingFiresWhileDisabled() {
        FakeShortcutPortal fake;
        QVERIFY(fake.registerService());
        Client client;
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), Status::registered, timeoutMs);
        const QString session = fake.sessionHandle();
        const QList<quillet::ShortcutName> names{rewriteFocusedField()};

        client.shortcuts->disable(names);
        fake.sendActivated(session, shortcutId(), 0);
        fake.sendDeactivated(session, shortcutId(), 0);
        // The marker has to get through while the shortcut is disabled: disabling stops the
        // firing, not the updates of the bound text.
        sync(fake, client);
        QCOMPARE(client.fired, 0);

        // Pressed while the menu was open, released after it closed: not a press of ours.
        fake.sendActivated(session, shortcutId(), 0);
        // Makes sure the press is handled while still disabled. Without the wait it could arrive
        // after enable() and count as a real press, and the release would then fire.
        sync(fake, client);
        client.shortcuts->enable(names);
        fake.sendDeactivated(session, shortcutId(), 0);
        sync(fake, client);
        QCOMPARE(client.fired, 0);

        // Pressed, then the menu opened before the release.
        fake.sendActivated(session, shortcutId(), 0);
        // Here the press has to be handled while enabled, so that disable() meets a key that is
        // already down and must forget it or hold back its release.
        sync(fake, client);
        client.shortcuts->disable(names);
        fake.sendDeactivated(session, shortcutId(), 0);
        sync(fake, client);
        QCOMPARE(client.fired, 0);

        // A full press and release still works after all this. The count is for the whole test, so
        // 1 also shows that no earlier press fired late.
        client.shortcuts->enable(names);
        fake.sendActivated(session, shortcutId(), 0);
        fake.sendDeactivated(session, shortcutId(), 0);
        sync(fake, client);
        QCOMPARE(client.fired, 1);
    }

    void shortcutsChangedShowsTheNewChord() {
        FakeShortcutPortal fake;
        QVERIFY(fake.registerService());
        Client client;
        QAction openPanel;
        // Bound before the sign-up has finished, so the action has to follow later changes by
        // itself.
        client.shortcuts->bindAction(&openPanel, rewriteFocusedField());
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), Status::registered, timeoutMs);
        QCOMPARE(openPanel.shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));
        // Created after registration, so the text that came with the sign-up is not counted.
        QSignalSpy changed(client.shortcuts.get(), &GlobalShortcuts::boundDescriptionChanged);

        // Another program's rebinding is not ours.
        fake.sendShortcutsChanged(QStringLiteral("/org/freedesktop/portal/desktop/session/1_9/x"),
                                  shortcutId(), QStringLiteral("Meta+F1"));
        fake.sendShortcutsChanged(fake.sessionHandle(), shortcutId(),
                                  QStringLiteral("Ctrl+Shift+K"));
        QTRY_COMPARE_WITH_TIMEOUT(client.bound(), QStringLiteral("Ctrl+Shift+K"), timeoutMs);
        // The foreign signal was sent first and is therefore handled by now; a count of 1 means
        // that it changed nothing.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(client.shortcuts->currentDisplayText(rewriteFocusedField()),
                 QStringLiteral("Ctrl+Shift+K"));
        // The desktop's text is turned back into a key sequence for the action, so "Ctrl+Shift+K"
        // becomes Ctrl, Shift and K.
        QCOMPARE(openPanel.shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));

        // The desktop took the keys away.
        fake.sendShortcutsChanged(fake.sessionHandle(), shortcutId(), QString());
        // An empty text means no keys at all. Neither the display text nor the action may fall
        // back to the default chord.
        QTRY_COMPARE_WITH_TIMEOUT(client.shortcuts->currentDisplayText(rewriteFocusedField()),
                                  QString(), timeoutMs);
        QCOMPARE(openPanel.shortcut(), QKeySequence());
    }

    void thePortalLeavingAndReturningSignsUpAgain() {
        FakeShortcutPortal fake;
        QVERIFY(fake.registerService());
        Client client;
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), Status::registered, timeoutMs);
        const QString session = fake.sessionHandle();
        fake.sendActivated(session, shortcutId(), 0); // held when the portal goes

        fake.unregisterService();
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), Status::desktopServiceStopped, timeoutMs);
        // The old text goes with the service, since nothing is bound while the portal is away.
        QCOMPARE(client.bound(), QString());

        QVERIFY(fake.registerService());
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), Status::registered, timeoutMs);
        // The fake object counts across both of its spells on the bus: one call from the first
        // sign-up and one from the second, as the old session is not used again.
        QCOMPARE(fake.count(QStringLiteral("CreateSession")), 2);
        // Has to come before sync(), which overwrites the text with a marker.
        QCOMPARE(client.bound(), QStringLiteral("Ctrl+Alt+Return"));
        // The press from before is forgotten: its release alone does nothing.
        fake.sendDeactivated(fake.sessionHandle(), shortcutId(), 0);
        sync(fake, client);
        QCOMPARE(client.fired, 0);
        fake.sendActivated(fake.sessionHandle(), shortcutId(), 0);
        fake.sendDeactivated(fake.sessionHandle(), shortcutId(), 0);
        sync(fake, client);
        QCOMPARE(client.fired, 1);
    }

    // How the settings page lets the user change the chord, by what the desktop offers.
    void changingTheChord_data() {
        QTest::addColumn<FakeShortcutPortal::Script>("script");
        QTest::addColumn<QString>("method");

        // The rows give the rule: version 2 uses ConfigureShortcuts, a portal that binds in
        // CreateSession gets BindShortcuts, and one with neither leaves the method empty, meaning
        // no change button.
        FakeShortcutPortal::Script kde;
        QTest::newRow("KDE 5.27: BindShortcuts opens its settings") << kde << "BindShortcuts";
        FakeShortcutPortal::Script configurable;
        configurable.version = 2;
        configurable.bindsInCreateSession = false;
        QTest::newRow("version 2: ConfigureShortcuts") << configurable << "ConfigureShortcuts";
        FakeShortcutPortal::Script newer = configurable;
        newer.version = 1;
        QTest::newRow("binds in BindShortcuts, no way to change") << newer << QString();
    }
    void changingTheChord() {
        QFETCH(FakeShortcutPortal::Script, script);
        QFETCH(QString, method);

        FakeShortcutPortal fake;
        fake.script = script;
        QVERIFY(fake.registerService());
        Client client;
        // Built before the sign-up has finished, so that the waiting message can be checked first.
        quillet::DesktopShortcutControl control(rewriteFocusedField(), *client.shortcuts);
        // The control is never shown, so isVisible() would be false for every child. isVisibleTo()
        // tells whether the child would appear along with the control.
        QVERIFY(!control.chordLabel()->isVisibleTo(&control));
        QCOMPARE(control.message(),
                 QStringLiteral("Waiting for the desktop to set up the shortcut\u2026"));
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), Status::registered, timeoutMs);
        QVERIFY(control.chordLabel()->isVisibleTo(&control));
        QCOMPARE(control.chordLabel()->text(), QStringLiteral("Ctrl+Alt+Return"));
        // Signing up may already have used BindShortcuts, so the click is measured against this
        // count: with the default script it goes from 0 to 1.
        const int bindsBefore = fake.count(QStringLiteral("BindShortcuts"));

        QCOMPARE(control.changeButton()->isVisibleTo(&control), !method.isEmpty());
        // Without a button the message has to send the user to the desktop's keyboard settings,
        // and there is nothing to click.
        if (method.isEmpty()) {
            QVERIFY(control.message().contains(QStringLiteral("keyboard settings")));
            return;
        }
        QVERIFY(control.message().isEmpty());
        QTest::mouseClick(control.changeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(fake.count(method),
                                  method == QLatin1String("BindShortcuts") ? bindsBefore + 1 : 1,
                                  timeoutMs);
        // The request has to name the session in use, not a new one.
        QCOMPARE(fake.last(method)->arguments.value(0).value<QDBusObjectPath>().path(),
                 fake.sessionHandle());
        // Asking for another chord is not a new sign-up, so the status does not go back to
        // waiting.
        QCOMPARE(client.status(), Status::registered);
    }

    void theControlSaysWhatToDoWithoutAPortal() {
        FakeShortcutPortal fake;
        fake.script.hasGlobalShortcuts = false;
        QVERIFY(fake.registerService());
        Client client;
        quillet::DesktopShortcutControl control(rewriteFocusedField(), *client.shortcuts);
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), Status::noDesktopShortcuts, timeoutMs);
        // Neither a chord nor a button is of use here, so the message has to carry the whole
        // answer: the command that toggles the panel.
        QVERIFY(!control.chordLabel()->isVisibleTo(&control));
        QVERIFY(!control.changeButton()->isVisibleTo(&control));
        QVERIFY(control.message().contains(QStringLiteral("quillet --toggle-panel")));
    }
};

// The tests create widgets, so this macro has to set up a QApplication, which it does when the
// target is built with Qt Widgets.
QTEST_MAIN(TestPortalShortcuts)
#include "tst_portal_shortcuts.moc"
