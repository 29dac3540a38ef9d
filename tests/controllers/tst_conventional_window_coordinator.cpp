/*
 * Checks how windows held by sessions drive the activation policy. Registering the first window
 * turns Accessory into Regular, and the policy falls back once no registered window is left,
 * whether the last one was closed, dropped with its session or deleted. Making a session does not
 * register its window, so tests register separately, mostly through the fixture. They then end the
 * window by one route and read the policy, the tracker and the list of reported closes.
 */
#include "controllers/conventional_window_coordinator.h"
#include "controllers/window_session.h"
#include "platform/windows/application_activation.h"
#include "support/qt_helpers.h"

#include <QCloseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace quillet;

using testsupport::flushDeferredDeletes;

namespace {

// A window that can refuse to close, as one with unsaved changes would.
class RefusingWindow : public QWidget {
public:
    // While this is true the close event is ignored, so close() returns false and the window stays
    // visible.
    bool refuse = true;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (refuse)
            event->ignore();
        else
            event->accept();
    }
};

// One activation policy and coordinator per test, so no test sees another's windows.
struct Fixture {
    // Declared first because the coordinator and the spy are built on it; members are destroyed in
    // reverse order, so it outlives both.
    ApplicationActivation activation;
    ConventionalWindowCoordinator coordinator{activation};
    QSignalSpy policyChanges{&activation, &ApplicationActivation::policyChanged};
    // Windows reported closed through session(), in order. The pointers are for comparing only, as
    // the widgets may be deleted later.
    QList<QWidget*> closed;

    // The callback captures this fixture, so a session must go before it; tests declare the
    // fixture first for that reason. The window is left unregistered.
    std::unique_ptr<WindowSession> session(std::unique_ptr<QWidget> window) {
        return std::make_unique<WindowSession>(
            std::move(window), [this](QWidget* w) { closed.append(w); }, coordinator);
    }
    std::unique_ptr<WindowSession> openWindow() {
        auto s = session(std::make_unique<QWidget>());
        coordinator.registerWindow(s->window());
        s->window()->show();
        return s;
    }
};

} // namespace

class TestConventionalWindowCoordinator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstWindowMakesRegularAndClosingItReturnsToAccessory() {
        Fixture f;
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        auto session = f.openWindow();
        QPointer<QWidget> window = session->window();
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);

        // Showing it again from the tray or the panel registers again: nothing changes.
        f.coordinator.registerWindow(window);
        QCOMPARE(f.policyChanges.count(), 1);
        // Two registrations leave one identifier, so the single close below is enough to empty the
        // tracker.
        QCOMPARE(f.coordinator.tracker().identifiers.size(), 1);

        window->close();
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        // One change to Regular on opening and one back on closing.
        QCOMPARE(f.policyChanges.count(), 2);
        QCOMPARE(f.closed, QList<QWidget*>{window.data()});
        QVERIFY(!session->window());
        QVERIFY(f.coordinator.tracker().identifiers.isEmpty());

        // The session let go of the window: it goes once the event loop gets control.
        QVERIFY(window);
        flushDeferredDeletes();
        QVERIFY(!window);
    }

    void policyFollowsTheLastOfSeveralWindows() {
        Fixture f;
        auto first = f.openWindow();
        auto second = f.openWindow();
        // The second window finds the policy already Regular, so only the first one signalled a
        // change.
        QCOMPARE(f.policyChanges.count(), 1);

        first->window()->close();
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);
        second->window()->close();
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        QCOMPARE(f.closed.size(), 2);
    }

    void alreadyRegularStaysUntouchedAtFirstRegistration() {
        Fixture f;
        f.activation.setPolicy(ActivationPolicy::Regular);
        // Drops what the test's own setPolicy recorded, so the count below covers the registration
        // alone.
        f.policyChanges.clear();
        auto session = f.openWindow();
        QCOMPARE(f.policyChanges.count(), 0);
        session->window()->close();
        // The policy set before the first registration is not restored: the last close still ends
        // in Accessory.
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
    }

    void refusedCloseOrPlainHideIsNotAClose() {
        Fixture f;
        auto owned = std::make_unique<RefusingWindow>();
        // Ownership moves to the session, so this typed pointer is kept to reach the refuse flag
        // later.
        RefusingWindow* window = owned.get();
        auto session = f.session(std::move(owned));
        f.coordinator.registerWindow(window);
        window->show();

        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        // Hiding sends no close event, so the session must stay attached and the window
        // registered.
        window->hide();
        window->show();
        QVERIFY(f.closed.isEmpty());
        QCOMPARE(session->window(), window);
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);

        window->refuse = false;
        QVERIFY(window->close());
        QCOMPARE(f.closed.size(), 1);
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
    }

    void secondCloseNotificationDoesNothing() {
        Fixture f;
        auto other = f.openWindow();
        auto session = f.openWindow();
        // Called directly, with no close event. Of two registered windows the first call leaves
        // one; the second call must neither report nor unregister again.
        session->windowWillClose();
        session->windowWillClose();
        QCOMPARE(f.closed.size(), 1);
        // Had the first session unregistered again, nothing would show it; the other window
        // must still count.
        QCOMPARE(f.coordinator.tracker().identifiers.size(), 1);
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);
    }

    void closingAnUnregisteredWindowLeavesThePolicyAlone() {
        Fixture f;
        // Regular is set by hand so that a wrong fall to Accessory would show. The close is still
        // reported to the owner.
        f.activation.setPolicy(ActivationPolicy::Regular);
        auto session = f.session(std::make_unique<QWidget>());
        session->window()->show();
        session->window()->close();
        QCOMPARE(f.closed.size(), 1);
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);
        // A null window is accepted and changes nothing.
        f.coordinator.unregisterWindow(nullptr);
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);
    }

    void ownerMayDropTheSessionInsideItsCallback() {
        Fixture f;
        std::unique_ptr<WindowSession> session;
        QPointer<QWidget> seen;
        session = std::make_unique<WindowSession>(
            std::make_unique<QWidget>(),
            [&](QWidget* closed) {
                seen = closed;
                // Destroys the session while its own close notification is still running, so
                // nothing after the callback may use the session's members.
                session.reset();
            },
            f.coordinator);
        QPointer<QWidget> window = session->window();
        f.coordinator.registerWindow(window);
        window->show();

        window->close();
        QVERIFY(!session);
        QCOMPARE(seen.data(), window.data());
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        flushDeferredDeletes();
        QVERIFY(!window);
    }

    void droppingAnOpenSessionUnregistersItsWindow() {
        Fixture f;
        auto session = f.openWindow();
        QPointer<QWidget> window = session->window();
        // Dropping the session unregisters the window at once but does not count as a close, so
        // the owner is not called; the widget itself goes with the deferred deletes.
        session.reset();
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        QVERIFY(f.closed.isEmpty());
        flushDeferredDeletes();
        QVERIFY(!window);
    }

    void windowDeletedBehindTheSessionsBackIsUnregistered() {
        Fixture f;
        auto session = f.openWindow();
        // Deleted directly instead of closed: the session has to notice, clear its pointer and
        // unregister the window, again without reporting a close.
        delete session->window();
        QVERIFY(!session->window());
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        QVERIFY(f.closed.isEmpty());
    }
};

// The test class is declared in this source file, so its moc output has to be included below.
QTEST_MAIN(TestConventionalWindowCoordinator)
#include "tst_conventional_window_coordinator.moc"
