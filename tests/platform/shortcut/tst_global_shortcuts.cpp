/*
 * Drives GlobalShortcuts on a live X server and counts how often its key-up handler runs. xdotool
 * types the chords, the server sends the resulting events to this process, and XEventProbe tells
 * when they have passed the filters, so that a test can also claim that nothing fired. Each test
 * calls startListening, which builds the object under test and then the probe; a stored chord or
 * an environment variable must be in place before that call. Other cases feed the grabber made-up
 * events, record a chord in ShortcutRecorder, or let a second X client take the chord first.
 */
#include "platform/shortcut/global_shortcuts.h"
#include "platform/shortcut/shortcut_recorder.h"
#include "platform/shortcut/x11_key_grabber.h"
#include "platform/user_defaults.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using quillet::GlobalShortcuts;
using quillet::rewriteFocusedField;
using quillet::ShortcutRecorder;
using quillet::UserDefaults;

namespace {

// Generous: on a loaded machine xdotool and the server can take seconds.
constexpr int timeoutMs = 10000;

// Blocks until xdotool has ended, without running this thread's event loop, so the events it
// caused still wait to be read; call sync() before looking at m_fired. A failed QCOMPARE returns
// from this helper only: the test is marked as failed but its next lines still run.
void xdotool(const QStringList& arguments) {
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// The modifier state the server reports now, Lock and NumLock included.
quint16 modifierState() {
    // A connection of its own keeps this query apart from Qt's event stream. If no reply comes,
    // the mask counts as 0.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    const quint16 mask = reply ? reply->mask : 0;
    free(reply);
    xcb_disconnect(connection);
    return mask;
}

// Hands the grabber a key event as the server would send it on the root window.
void sendKey(quillet::X11KeyGrabber& grabber, quint8 type, xcb_keycode_t keycode, quint16 state,
             quint32 time) {
    // Opened just to learn the id of the root window. The event itself never passes through the
    // server.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_disconnect(connection);
    xcb_key_press_event_t event{};
    event.response_type = type;
    event.detail = keycode;
    event.time = time;
    event.root = root;
    event.event = root;
    event.state = state;
    event.same_screen = 1;
    // A direct call: the grabber has dealt with the event when this returns, and the times it sees
    // are those the test chose, free of the server's auto-repeat.
    grabber.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
}

// Sees the X events Qt reads ahead of the grabber, which is installed earlier. Counts the
// presses the server reports on the root window, and tells when everything the server sent
// before a point has passed through the filters.
class XEventProbe : public QAbstractNativeEventFilter {
public:
    // Works on Qt's own connection, so its markers queue up in the same stream as the key events.
    // That needs the xcb platform plugin; on another one there is no QX11Application interface to
    // ask.
    XEventProbe()
        : m_connection(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection())
        , m_root(xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root)
        , m_window(xcb_generate_id(m_connection)) {
        // The window is never mapped. It serves as an address for the markers, and an input-only
        // window must have depth 0 and border width 0.
        xcb_create_window(m_connection, 0, m_window, m_root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(m_connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // The connection belongs to Qt, so the window is destroyed but the connection stays open. The
    // probe must therefore go before the application does.
    ~XEventProbe() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }

    int rootPresses() const { return m_rootPresses; }

    // Two markers in turn: the grabber answers a release with a round trip of its own before
    // it fires, and the second marker comes back after that one.
    void sync() {
        for (int i = 0; i < 2; ++i) {
            // Each marker has a new number, so one left over from an earlier sync cannot end this
            // wait: the first sync sends 1 and 2, the next 3 and 4.
            const quint32 marker = ++m_sent;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = m_window;
            event.data.data32[0] = marker;
            // With an empty event mask the server delivers to the client that created the window,
            // which is this connection. The marker lands behind the events the server had already
            // queued for it.
            xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&event));
            xcb_flush(m_connection);
            // Runs the event loop while it waits, which is what makes Qt read the events and call
            // the filters. On a timeout it returns from sync() alone, not from the test.
            QTRY_VERIFY_WITH_TIMEOUT(m_received == marker, timeoutMs);
        }
    }

    // Key presses are counted but passed on, as the grabber's filter runs after this one. Only the
    // probe's own markers are swallowed.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The server sets the top bit on events that come from xcb_send_event. A marker of type 33
        // arrives as 161, and clearing the bit gives 33 again.
        switch (event->response_type & ~0x80) {
        case XCB_KEY_PRESS:
            // A press caught by a grab on the root window names the root here; one delivered to a
            // focused window names that window and is not counted. Auto-repeated presses count as
            // well.
            if (reinterpret_cast<xcb_key_press_event_t*>(event)->event == m_root)
                ++m_rootPresses;
            return false;
        case XCB_CLIENT_MESSAGE: {
            auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
            // Client messages for other windows are Qt's business, such as those from a window
            // manager.
            if (client->window != m_window)
                return false;
            m_received = client->data.data32[0];
            return true;
        }
        default:
            return false;
        }
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_window_t m_window;
    int m_rootPresses = 0;
    quint32 m_sent = 0;
    quint32 m_received = 0;
};

// Two busy loops per core for as long as it lives, as on a loaded build machine.
class BusyMachine {
public:
    // With 8 threads this starts 16 processes. Their output goes to the null device, so none of
    // them stalls on a full pipe.
    BusyMachine() {
        for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i) {
            auto& loop = m_loops.emplace_back(std::make_unique<QProcess>());
            loop->setStandardOutputFile(QProcess::nullDevice());
            loop->start(QStringLiteral("yes"), {});
        }
    }
    // Waits for each process after killing it, so the load is gone once the destructor returns.
    ~BusyMachine() {
        for (auto& loop : m_loops) {
            loop->kill();
            loop->waitForFinished();
        }
    }

private:
    // Held by pointer because a QProcess can be neither copied nor moved when the vector grows.
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

// The server is done with a client that quit once the window it made is gone.
bool windowExists(xcb_window_t window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_generic_error_t* error = nullptr;
    // For a window that is gone the server answers with an error and the reply is null. Both are
    // allocated by xcb and freed here; free() accepts the null one.
    auto* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), &error);
    const bool exists = reply != nullptr;
    free(reply);
    free(error);
    xcb_disconnect(connection);
    return exists;
}

// Gives the first keycode that carries the keysym, or 0 if there is none, so callers check the
// result before using it.
xcb_keycode_t returnKeycode() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0xff0d);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
    return code;
}

} // namespace

// QtTest runs init and cleanup around each test function, and around each row of its data, so
// every row starts with no stored chord, no listener and a count of zero.
class TestGlobalShortcuts : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    std::unique_ptr<XEventProbe> m_x;
    // Handler calls since init. pressAndRelease compares with the value it finds, so it can be
    // used several times in one test.
    int m_fired = 0;

    // Counts the releases, unless the test brings its own handler.
    GlobalShortcuts& startListening(std::function<void()> handler = {}) {
        // On a second call within a test the old probe goes first. The new one then gets installed
        // after the new grabber.
        m_x.reset();
        m_shortcuts = std::make_unique<GlobalShortcuts>();
        if (!handler)
            handler = [this] { ++m_fired; };
        m_shortcuts->onKeyUp(rewriteFocusedField(), this, std::move(handler));
        m_x = std::make_unique<XEventProbe>(); // after the grabber, so it sees events first
        // The reference is good until m_shortcuts is reset or replaced, by the next startListening
        // at the latest.
        return *m_shortcuts;
    }

    // Shows the recorder in an active window and gives it the keyboard.
    void startRecording(ShortcutRecorder& recorder) {
        recorder.show();
        recorder.activateWindow();
        // A failed check here leaves this helper only, which is why the tests verify the editor's
        // focus again after calling it.
        QVERIFY(QTest::qWaitForWindowActive(&recorder, timeoutMs));
        recorder.editor()->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.editor()->hasFocus(), timeoutMs);
    }

    // Presses and releases a chord, checking that nothing fires until the keys go up.
    void pressAndRelease(const QString& chord, int expected) {
        const int before = m_fired;
        xdotool({QStringLiteral("keydown"), chord});
        // Lets the press and any auto-repeat so far go through the grabber, so a chord that fires
        // too early is already counted in whileHeld.
        m_x->sync();
        const int whileHeld = m_fired;
        xdotool(
            {QStringLiteral("keyup"), chord}); // released first, so a failure leaves no key down
        QCOMPARE(whileHeld, before);
        // When nothing should fire there is nothing to wait for; the sync below then sets the
        // point by which a wrong call would have shown up.
        if (expected > 0)
            QTRY_COMPARE_WITH_TIMEOUT(m_fired, before + expected, timeoutMs);
        // The wait above ends at the expected count. This gives a surplus call time to arrive
        // before the exact comparison.
        m_x->sync();
        QCOMPARE(m_fired, before + expected);
    }

private Q_SLOTS:
    // Settings outlive a GlobalShortcuts object, so without this a chord stored by one test would
    // be the starting point of the next. With no stored value the default chord applies.
    void init() {
        UserDefaults::standard().remove(GlobalShortcuts::storageKey(rewriteFocusedField()));
        m_fired = 0;
    }
    void cleanup() {
        m_x.reset();
        m_shortcuts.reset();
    }

    void freshSettingsGiveControlAltReturn() {
        GlobalShortcuts& shortcuts = startListening();
        QVERIFY(shortcuts.isAvailable());
        QCOMPARE(shortcuts.shortcut(rewriteFocusedField()),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));
        QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::registered);
        QCOMPARE(GlobalShortcuts::displayText(shortcuts.shortcut(rewriteFocusedField())),
                 QStringLiteral("Ctrl+Alt+Return"));
    }

    void firesOnReleaseOnlyWhateverTheLocks_data() {
        QTest::addColumn<QStringList>("locks");
        QTest::newRow("no locks") << QStringList{};
        QTest::newRow("NumLock") << QStringList{QStringLiteral("Num_Lock")};
        QTest::newRow("CapsLock") << QStringList{QStringLiteral("Caps_Lock")};
        QTest::newRow("both") << QStringList{QStringLiteral("Num_Lock"),
                                             QStringLiteral("Caps_Lock")};
    }
    // An X key grab matches the modifier state exactly. With NumLock on, Ctrl+Alt+Return arrives
    // as Control, Mod1 and Mod2, which a grab for Control and Mod1 alone would miss.
    void firesOnReleaseOnlyWhateverTheLocks() {
        QFETCH(QStringList, locks);
        startListening();
        for (const QString& lock : locks)
            xdotool({QStringLiteral("key"), lock});
        // Asks the server whether the lock is really on; otherwise a row could pass without
        // testing its lock.
        if (locks.contains(QStringLiteral("Num_Lock")))
            QVERIFY(modifierState() & XCB_MOD_MASK_2); // NumLock is Mod2 on this server
        if (locks.contains(QStringLiteral("Caps_Lock")))
            QVERIFY(modifierState() & XCB_MOD_MASK_LOCK);
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 1);
        // Locks are server state and outlive this test, so a second tap turns them off for the
        // tests that follow.
        for (const QString& lock : locks)
            xdotool({QStringLiteral("key"), lock});
    }

    void firesWhileOneOfOurWindowsHasTheKeyboard() {
        startListening();
        // The panel has the keyboard when the chord is pressed again to close it.
        QLineEdit field;
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field, timeoutMs));
        field.setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(field.hasFocus(), timeoutMs);
        // Ctrl and Alt go down before the chord is complete, so they do reach it; Return must not.
        int keysReachingTheWindow = 0;
        struct ReturnCounter : QObject {
            int* count;
            explicit ReturnCounter(int* c)
                : count(c) {}
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::KeyPress &&
                    static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return)
                    ++*count;
                // Watches without consuming: the field handles its events as usual.
                return false;
            }
        } counter(&keysReachingTheWindow);
        field.installEventFilter(&counter);
        // Two rounds, as the panel's chord opens it and then closes it; each must fire once while
        // the field keeps the keyboard.
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 1);
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 1);
        QCOMPARE(keysReachingTheWindow, 0);
    }

    // Without detectable auto-repeat the server sends each repeat as a release followed by a
    // press, and those releases must not pass for the key going up. With it, the repeats are
    // presses alone and a single release ends them.
    void aHeldChordFiresOnceOnRelease_data() {
        QTest::addColumn<bool>("detectableAutoRepeat");
        QTest::addColumn<bool>("busyMachine");
        QTest::newRow("detectable auto-repeat") << true << false;
        QTest::newRow("release/press pairs") << false << false;
        // Under load the press of a pair can come in a later read than its release.
        QTest::newRow("release/press pairs, busy machine") << false << true;
    }
    void aHeldChordFiresOnceOnRelease() {
        QFETCH(bool, detectableAutoRepeat);
        QFETCH(bool, busyMachine);
        GlobalShortcuts& shortcuts = startListening();
        QVERIFY(shortcuts.grabber()->setDetectableAutoRepeat(detectableAutoRepeat));
        std::optional<BusyMachine> load;
        if (busyMachine)
            load.emplace();
        // xdotool exits but the keys stay down, so the server goes on repeating Return.
        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+Return")});
        // Held well past the repeat delay: the server repeats the key a few dozen times.
        const bool repeated =
            QTest::qWaitFor([this] { return m_x->rootPresses() >= 60; }, timeoutMs);
        m_x->sync();
        const int whileHeld = m_fired;
        xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+Return")});
        // The load ends and auto-repeat is set back before the first check, since a failing check
        // leaves the function at once.
        load.reset();
        shortcuts.grabber()->setDetectableAutoRepeat(true);
        // Looked at only now that the keys are up, so a failure leaves nothing held for the next
        // test. It guards against a pass where the server never repeated the key.
        QVERIFY(repeated);
        QCOMPARE(whileHeld, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_fired, 1, timeoutMs);
        m_x->sync();
        QCOMPARE(m_fired, 1);
    }

    void chordsFireByTheirOwnKeysOnly_data() {
        QTest::addColumn<QKeySequence>("chord");
        QTest::addColumn<QString>("fires");
        QTest::addColumn<QString>("doesNotFire");
        QTest::newRow("letter") << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K)
                                << QStringLiteral("ctrl+alt+k") << QStringLiteral("ctrl+k");
        QTest::newRow("function key alone")
            << QKeySequence(Qt::Key_F5) << QStringLiteral("F5") << QStringLiteral("shift+F5");
        QTest::newRow("Meta") << QKeySequence(Qt::META | Qt::Key_Space)
                              << QStringLiteral("super+space") << QStringLiteral("alt+space");
        // The exclamation mark sits on Shift+1 here, so typing the chord takes Shift although the
        // sequence does not name it. Ctrl+Alt+1 gives another symbol and must stay silent.
        QTest::newRow("shifted symbol")
            << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Exclam)
            << QStringLiteral("ctrl+alt+shift+1") << QStringLiteral("ctrl+alt+1");
        QTest::newRow("with Shift")
            << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)
            << QStringLiteral("ctrl+shift+Delete") << QStringLiteral("ctrl+Delete");
    }
    void chordsFireByTheirOwnKeysOnly() {
        QFETCH(QKeySequence, chord);
        QFETCH(QString, fires);
        QFETCH(QString, doesNotFire);
        // Stored before startListening because the new object takes its chord from the settings.
        UserDefaults::standard().setValue(GlobalShortcuts::storageKey(rewriteFocusedField()),
                                          chord.toString(QKeySequence::PortableText));
        GlobalShortcuts& shortcuts = startListening();
        QCOMPARE(shortcuts.shortcut(rewriteFocusedField()), chord);
        QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::registered);
        // A wrong fire is caught inside pressAndRelease: it notes 0 before any event has been
        // read, its first sync then handles this tap, and whileHeld would be 1 instead of 0.
        xdotool({QStringLiteral("key"), doesNotFire});
        pressAndRelease(fires, 1);
    }

    // When Return goes up last, its release event carries neither Control nor Mod1. The release
    // therefore has to be matched by its key and not by the modifiers it reports.
    void modifiersReleasedFirstStillFire() {
        startListening();
        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+Return")});
        xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")});
        xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
        m_x->sync();
        QCOMPARE(m_fired, 0);
        xdotool({QStringLiteral("keyup"), QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(m_fired, 1, timeoutMs);
    }

    // One chord lacks Alt and the other adds Shift, so both a subset and a superset of the
    // modifiers are covered.
    void otherChordsOnTheSameKeyDoNothing() {
        startListening();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+Return")});
        m_x->sync();
        QCOMPARE(m_fired, 0);
    }

    void aHandlerThatLetsGoOfTheChordLeavesItUsable() {
        // The status menu disables the shortcut from a handler; here the release is handed
        // over while a new press is read, inside the grabber.
        GlobalShortcuts& shortcuts = startListening([this] {
            ++m_fired;
            // Goes through the member because the local reference is not yet bound when this
            // lambda is made.
            m_shortcuts->disable({rewriteFocusedField()});
        });
        const xcb_keycode_t key = returnKeycode();
        QVERIFY(key);
        const quint16 chord = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        // The times differ, so the release at 1100 and the press at 1200 are no auto-repeat pair
        // but two real strokes. No event loop runs between the three calls, so the single count
        // comes from within them.
        sendKey(*shortcuts.grabber(), XCB_KEY_PRESS, key, chord, 1000);
        sendKey(*shortcuts.grabber(), XCB_KEY_RELEASE, key, chord, 1100);
        sendKey(*shortcuts.grabber(), XCB_KEY_PRESS, key, chord, 1200);
        QCOMPARE(m_fired, 1);
        QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::inactive);

        shortcuts.enable({rewriteFocusedField()});
        QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::registered);
        // The handler disables the chord again after this stroke, and m_fired goes from 1 to 2.
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 1);
    }

    void disabledItDoesNotFire() {
        GlobalShortcuts& shortcuts = startListening();
        shortcuts.disable({rewriteFocusedField()});
        QVERIFY(!shortcuts.isEnabled(rewriteFocusedField()));
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 0);
        shortcuts.enable({rewriteFocusedField()});
        // The same chord firing after enable shows that the silence above came from disable and
        // not from keys that never arrived.
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 1);
    }

    void aRecordedChordReplacesTheOldOne() {
        GlobalShortcuts& shortcuts = startListening();
        QAction openPanel;
        // The action takes the current chord at once and follows later changes, as the checks
        // below show for both.
        shortcuts.bindAction(&openPanel, rewriteFocusedField());
        QCOMPARE(openPanel.shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));

        ShortcutRecorder recorder(rewriteFocusedField(), shortcuts);
        startRecording(recorder);
        QVERIFY(recorder.editor()->hasFocus());
        // The grab is let go while recording, so the chord reaches the recorder.
        QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::inactive);

        QTest::keyClick(recorder.editor(), Qt::Key_K);
        QVERIFY(!recorder.message().isEmpty()); // a bare letter is refused
        QCOMPARE(shortcuts.shortcut(rewriteFocusedField()),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));

        // Sent straight to the editor widget, without the X server, so no grab could take it away.
        QTest::keyClick(recorder.editor(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(shortcuts.shortcut(rewriteFocusedField()),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
        QCOMPARE(openPanel.shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
        // The value is checked at once, but the new grab is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(shortcuts.status(rewriteFocusedField()),
                                  GlobalShortcuts::Status::registered, timeoutMs);
        QVERIFY(recorder.message().isEmpty());
        recorder.hide();

        // Both halves matter: the old chord must have been let go, and the new one must be the one
        // that fires.
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 0);
        pressAndRelease(QStringLiteral("ctrl+alt+k"), 1);
    }

    void whileRecordingTheChordReachesTheRecorder() {
        GlobalShortcuts& shortcuts = startListening();
        ShortcutRecorder recorder(rewriteFocusedField(), shortcuts);
        startRecording(recorder);
        QVERIFY(recorder.editor()->hasFocus());

        // Modifiers alone record nothing and clear nothing, also once the editor gives up.
        QSignalSpy gaveUp(recorder.editor(), &QKeySequenceEdit::editingFinished);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl")});
        // QKeySequenceEdit signals editingFinished some time after the last key goes up, so this
        // waits out its timer.
        QTRY_COMPARE_WITH_TIMEOUT(gaveUp.count(), 1, timeoutMs);
        QCOMPARE(shortcuts.shortcut(rewriteFocusedField()),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));
        QCOMPARE(recorder.editor()->keySequence(),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));

        // Typed on the real keyboard: the recorder gets it, the released grab does not fire.
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
        QTRY_COMPARE_WITH_TIMEOUT(shortcuts.shortcut(rewriteFocusedField()),
                                  QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K), timeoutMs);
        QVERIFY(!recorder.editor()->hasFocus()); // one chord ends the recording
        QCOMPARE(recorder.editor()->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
        QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::registered);

        // Records the chord that is already in force. The value does not change this time, so the
        // loss of focus is what shows that the recording has ended.
        startRecording(recorder);
        QVERIFY(recorder.editor()->hasFocus());
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.editor()->hasFocus(), timeoutMs);
        m_x->sync();
        // Covers both recordings, as nothing has reset the count since the test began.
        QCOMPARE(m_fired, 0);
        recorder.hide();
        pressAndRelease(QStringLiteral("ctrl+alt+k"), 1);
    }

    // Shift does not make a letter acceptable, as Shift+A is still ordinary typing, while Meta
    // does. F5 needs no modifier at all.
    void functionKeysAloneAreAccepted_data() {
        QTest::addColumn<QKeyCombination>("chord");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("F5") << QKeyCombination(Qt::Key_F5) << true;
        QTest::newRow("Shift+F5") << (Qt::SHIFT | Qt::Key_F5) << true;
        QTest::newRow("A") << QKeyCombination(Qt::Key_A) << false;
        QTest::newRow("Shift+A") << (Qt::SHIFT | Qt::Key_A) << false;
        QTest::newRow("Meta+A") << (Qt::META | Qt::Key_A) << true;
        // Pressing Ctrl by itself reaches Qt as Key_Control with the Ctrl modifier set, so a
        // modifier is present and yet there is no key to bind.
        QTest::newRow("Ctrl alone") << (Qt::CTRL | Qt::Key_Control) << false;
    }
    void functionKeysAloneAreAccepted() {
        QFETCH(QKeyCombination, chord);
        QFETCH(bool, accepted);
        QCOMPARE(ShortcutRecorder::isAcceptableChord(chord), accepted);
    }

    void aClearedShortcutSurvivesARestart() {
        {
            GlobalShortcuts& shortcuts = startListening();
            ShortcutRecorder recorder(rewriteFocusedField(), shortcuts);
            // The editor's clear button empties its text, which is how a user clears it.
            auto* line = recorder.editor()->findChild<QLineEdit*>();
            QVERIFY(line);
            line->clear();
            QVERIFY(shortcuts.shortcut(rewriteFocusedField()).isEmpty());
            QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::inactive);
            pressAndRelease(QStringLiteral("ctrl+alt+Return"), 0);
            // startListening builds its new object before the old one is dropped. Without this
            // reset both would exist for a moment, which is not how a restart looks.
            m_shortcuts.reset();
        }
        const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillet/Quillet.conf";
        QSettings onDisk(file, QSettings::IniFormat);
        // The key must be present with an empty value. A missing key would mean the default, and
        // Ctrl+Alt+Return would be back after the restart.
        QVERIFY(onDisk.contains(GlobalShortcuts::storageKey(rewriteFocusedField())));
        QCOMPARE(onDisk.value(GlobalShortcuts::storageKey(rewriteFocusedField())).toString(),
                 QString());

        GlobalShortcuts& restarted = startListening();
        QVERIFY(restarted.shortcut(rewriteFocusedField()).isEmpty());
        QAction openPanel;
        restarted.bindAction(&openPanel, rewriteFocusedField());
        QVERIFY(openPanel.shortcut().isEmpty());
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 0);
    }

    // Unlike the cleared value of the test above, which stays empty, text that names no known key
    // falls back to the default chord.
    void anUnreadableStoredValueMeansTheDefault() {
        UserDefaults::standard().setValue(GlobalShortcuts::storageKey(rewriteFocusedField()),
                                          QStringLiteral("Ctrl+Nonsense"));
        GlobalShortcuts& shortcuts = startListening();
        QCOMPARE(shortcuts.shortcut(rewriteFocusedField()),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));
    }

    void aChordHeldByAnotherClientIsReported() {
        // Another X client takes Ctrl+Alt+Return first.
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0xff0d);
        QVERIFY(codes);
        const xcb_keycode_t returnKey = codes[0];
        free(codes);
        xcb_key_symbols_free(symbols);
        const xcb_window_t otherWindow = xcb_generate_id(other);
        xcb_create_window(other, 0, otherWindow, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // The checked request waits for the server's verdict, so the grab is in force before
        // startListening tries for the same chord. The server lets one client at a time hold a key
        // and modifier combination on a window.
        xcb_generic_error_t* error = xcb_request_check(
            other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                        returnKey, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY(!error);

        GlobalShortcuts& shortcuts = startListening();
        QCOMPARE(shortcuts.status(rewriteFocusedField()),
                 GlobalShortcuts::Status::heldByAnotherProgram);
        ShortcutRecorder recorder(rewriteFocusedField(), shortcuts);
        QCOMPARE(recorder.message(), QStringLiteral("Another program already uses this shortcut."));

        // Once the other program has quit, enabling again takes the chord.
        xcb_disconnect(other);
        // xcb_disconnect does not wait for the server to clean up. The client's window and its
        // grab go when the server closes it down, so the missing window tells that the chord is
        // free.
        QTRY_VERIFY_WITH_TIMEOUT(!windowExists(otherWindow), timeoutMs);
        // Turning it off and on makes a fresh attempt at the grab; the recorder made earlier then
        // drops its message without being rebuilt.
        shortcuts.disable({rewriteFocusedField()});
        shortcuts.enable({rewriteFocusedField()});
        QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::registered);
        QVERIFY(recorder.message().isEmpty());
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 1);
    }

    // Qt runs on Xwayland there, where a grab would only see keys sent to our own windows:
    // the desktop has to bind the chord, and without its portal nothing is grabbed.
    void aWaylandSessionNeverGrabsOnXwayland_data() {
        // One variable per row, as each has to be enough by itself to mark the session as Wayland.
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("WAYLAND_DISPLAY")
            << QByteArray("WAYLAND_DISPLAY") << QByteArray("wayland-0");
        QTest::newRow("XDG_SESSION_TYPE")
            << QByteArray("XDG_SESSION_TYPE") << QByteArray("wayland");
    }
    void aWaylandSessionNeverGrabsOnXwayland() {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        const QByteArray before = qgetenv(variable.constData());
        qputenv(variable.constData(), value);
        GlobalShortcuts& shortcuts = startListening();
        // The variable is needed only while startListening builds the object. It is set back
        // before the first check, because a failing check would skip this line.
        qputenv(variable.constData(), before);
        QVERIFY(!shortcuts.grabber());
        QVERIFY(shortcuts.isBoundByDesktop());
        // This session has no bus, so no portal: the user is told where to bind the chord.
        QTRY_COMPARE_WITH_TIMEOUT(shortcuts.status(rewriteFocusedField()),
                                  GlobalShortcuts::Status::noDesktopShortcuts, timeoutMs);
        // The keys still go to the X server this test runs on, so a grab made in spite of the
        // variable would fire here.
        pressAndRelease(QStringLiteral("ctrl+alt+Return"), 0);
    }
};

QTEST_MAIN(TestGlobalShortcuts)
#include "tst_global_shortcuts.moc"
