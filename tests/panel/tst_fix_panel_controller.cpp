/*
 * Drives a real panel controller over scripted streams and checks where the panel appears, what
 * hides it and which text survives. Each test builds its own ControllerFixture and acts through
 * the controller or model, through keys sent to the editor, or through made-up deactivation and X
 * focus events. Stream steps and focus reports arrive in later turns of the event loop, so checks
 * that depend on them wait, while the effects of a direct call are checked at once.
 */
#include "fix_panel_fixture.h"
#include "panel/fix_panel_controller.h"
#include "panel/fix_panel_view.h"
#include "panel/panel_placement.h"
#include "panel/panel_text_editor.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

using namespace quillet;
using namespace quillet::test;

namespace {

const QString submitted = QStringLiteral("This sentense has a typo.");

// A controller over the fixture's store and coordinator.
struct ControllerFixture {
    ScriptedTransformer transformer;
    RewriteCoordinator coordinator{transformer};
    PresetStore store{UserDefaults::standard()};
    QStringList copies;
    // Stands in for the clipboard: the text is recorded and the copy reported as successful. The
    // controller comes last in the struct because it is built from the members above and must be
    // destroyed before them.
    FixPanelController controller{store, coordinator, [this](const QString& text) {
                                      copies.append(text);
                                      return true;
                                  }};

    ControllerFixture() {
        const Preset preset = testPreset(QStringLiteral("Fix"));
        store.setPresets({preset});
        store.setActivePresetID(preset.id);
    }
    FixPanelModel& model() { return controller.model(); }
    // Null until the controller has first shown the panel, so tests call show or presentCentered
    // before using it.
    FixPanelView* view() { return static_cast<FixPanelView*>(controller.panel()); }
    QRect visibleFrame() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

// What the X server tells the panel about its keyboard focus, handed to the application's
// native event filters as the xcb connection hands them.
void sendFocusEvent(QWidget* panel, uint8_t type, uint8_t mode) {
    // Focus in and focus out share one layout in xcb, so this struct serves for both and
    // response_type tells them apart.
    xcb_focus_in_event_t event{};
    event.response_type = type;
    // The same detail goes out with every mode, so type and mode are what distinguishes the steps
    // of a test.
    event.detail = XCB_NOTIFY_DETAIL_ANCESTOR;
    // windowHandle() is null before the widget has a native window, so the panel must have been
    // shown by now.
    event.event = xcb_window_t(panel->windowHandle()->winId());
    event.mode = mode;
    qintptr result = 0;
    // The string is the event type Qt uses on X11, which a filter checks before it reads the
    // message as an xcb event.
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &event, &result);
}

} // namespace

class TestFixPanelController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void thePanelIsBuiltOnceAndPlacedByThePointer() {
        ControllerFixture f;
        QCOMPARE(f.controller.panel(), nullptr);
        QVERIFY(!f.controller.isPanelVisible());
        const QRect frame = f.visibleFrame();
        const QPoint anchor = frame.center();
        const QUuid before = f.model().presentationID();
        f.controller.show(anchor);
        QWidget* panel = f.controller.panel();
        QVERIFY(panel);
        QVERIFY(f.controller.isPanelVisible());
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        const Qt::WindowFlags flags = panel->windowFlags();
        // The mask strips the hint flags and leaves the window type, which has to be compared as a
        // whole because the type values share bits.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(flags.testFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
        QCOMPARE(panel->width(), 440);
        // The expected position comes from panelOrigin itself, so this checks that the controller
        // passes it the right anchor, size and frame. The corner case below spells the numbers
        // out.
        QCOMPARE(panel->pos(), panelOrigin(anchor, panel->size(), frame));
        QVERIFY(f.model().presentationID() != before);
        QTRY_COMPARE(QApplication::focusWidget(), f.view()->editor()->editor());

        // Shown again where it is: it moves, keeps its window and gets a new presentation.
        const QUuid first = f.model().presentationID();
        // The last pixel of the frame, where the panel has to be pushed back until 8 pixels are
        // left to the right and bottom edges. In a frame at x 0 that is 1920 wide, its left edge
        // lands at 1920 - 440 - 8 = 1472.
        const QPoint corner(frame.x() + frame.width() - 1, frame.y() + frame.height() - 1);
        f.controller.show(corner);
        QCOMPARE(f.controller.panel(), panel);
        QCOMPARE(panel->pos(), QPoint(frame.x() + frame.width() - 440 - 8,
                                      frame.y() + frame.height() - panel->height() - 8));
        QVERIFY(f.model().presentationID() != first);

        f.controller.handleCancel();
        QVERIFY(!f.controller.isPanelVisible());
        // Cancelling hides the panel without discarding it, so the same widget must come back.
        f.controller.show(anchor);
        QCOMPARE(f.controller.panel(), panel);
    }

    void aPanelThatGrowsStaysInsideTheScreen() {
        ControllerFixture f;
        const QRect frame = f.visibleFrame();
        // Near the bottom edge, with the shortest panel: input, one line.
        f.controller.show(QPoint(frame.center().x(), frame.y() + frame.height() - 1));
        QWidget* panel = f.controller.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // Edges are worked out as position plus height, one past the last row, because
        // QRect::bottom() returns one less.
        const int bottom = frame.y() + frame.height() - 8;
        QCOMPARE(panel->y() + panel->height(), bottom);
        const int shortHeight = panel->height();
        // A failure adds its line and more text adds lines; the panel grows and moves up.
        f.transformer.scripts = {StreamScript::failing(RewriteError::timeout())};
        // Ten line breaks and a word make eleven lines, against the single line the panel was
        // first sized for.
        f.model().setText(QString(10, QLatin1Char('\n')) + QStringLiteral("text"));
        f.model().submit();
        QTRY_COMPARE(f.model().stage().kind(), FixPanelModel::Stage::Kind::Failure);
        QTRY_VERIFY(panel->height() > shortHeight);
        // The lower edge stays where it was while the height grows, so the panel has moved up by
        // as much as it grew.
        QTRY_COMPARE(panel->y() + panel->height(), bottom);
    }

    void escapeCancelsARunAndOtherwiseEmptiesAndHides() {
        ControllerFixture f;
        // The stream sends Part and then neither completes nor fails, which keeps the run going
        // until Escape cancels it.
        f.transformer.scripts = {StreamScript::stalling({QStringLiteral("Part")})};
        f.controller.show(f.visibleFrame().center());
        QVERIFY(QTest::qWaitForWindowExposed(f.controller.panel()));
        QPlainTextEdit* editor = f.view()->editor()->editor();
        QTest::keyClicks(editor, submitted);
        QTest::keyClick(editor, Qt::Key_Return);
        // Waiting for the partial text makes sure that the stream is running and has replaced the
        // submitted text before Escape is pressed.
        QTRY_COMPARE(f.model().text(), QStringLiteral("Part"));

        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(f.controller.isPanelVisible());
        QCOMPARE(f.model().stage(), Stage::input());
        // The partial answer is dropped and the user's own text comes back.
        QCOMPARE(f.model().text(), submitted);
        // The record is marked by the stream's stopProducing, so this shows that the work
        // underneath ended too, not just its display.
        QVERIFY(f.transformer.streams.first()->stopped);

        // No run is left, so the same key now empties and hides the panel.
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!f.controller.isPanelVisible());
        QCOMPARE(f.model().text(), QString());
        QCOMPARE(f.model().originalText(), std::nullopt);
    }

    void losingTheKeyboardHidesAnIdlePanelOnly() {
        ControllerFixture f;
        f.transformer.scripts = {StreamScript::stalling()};
        f.controller.show(f.visibleFrame().center());
        f.model().setText(submitted);
        f.model().submit();
        // Sent straight to the panel, so no second window has to take the focus. sendEvent does
        // not take ownership, which is why the same object can be sent twice.
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(f.controller.panel(), &deactivate);
        QVERIFY(f.controller.isPanelVisible());
        QCOMPARE(f.model().stage(), Stage::working());

        // Cancelling returns the panel to input, and the same event that was ignored during the
        // run now hides and empties it.
        f.model().cancel();
        QCoreApplication::sendEvent(f.controller.panel(), &deactivate);
        QVERIFY(!f.controller.isPanelVisible());
        QCOMPARE(f.model().text(), QString());
    }

    // A grab, our shortcut's while its chord is down, takes the keyboard but leaves the panel
    // the focus; Qt deactivates the panel all the same.
    void aKeyboardGrabIsNotTheUserLeaving_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("kept");
        QTest::newRow("focus moved away") << QStringList{"leave", "deactivate"} << false;
        QTest::newRow("keyboard grabbed") << QStringList{"grab", "deactivate"} << true;
        // The end of a grab has to be noticed: if the grab were still taken to be active, the
        // later deactivation would be excused and the panel would stay.
        QTest::newRow("grab ended, then focus moved away")
            << QStringList{"grab", "deactivate", "ungrab", "leave", "deactivate"} << false;
        // No second deactivation follows, since the panel was already deactivated for the grab.
        // The focus event alone must hide it.
        QTest::newRow("focus moved away during the grab")
            << QStringList{"grab", "deactivate", "leave while grabbed"} << false;
    }
    void aKeyboardGrabIsNotTheUserLeaving() {
        QFETCH(QStringList, steps);
        QFETCH(bool, kept);
        ControllerFixture f;
        f.controller.show(f.visibleFrame().center());
        f.model().setText(submitted);
        QWidget* panel = f.controller.panel();
        for (const QString& step : steps) {
            if (step == QLatin1String("deactivate")) {
                QEvent deactivate(QEvent::WindowDeactivate);
                QCoreApplication::sendEvent(panel, &deactivate);
            } else if (step == QLatin1String("grab")) {
                sendFocusEvent(panel, XCB_FOCUS_OUT, XCB_NOTIFY_MODE_GRAB);
            } else if (step == QLatin1String("ungrab")) {
                sendFocusEvent(panel, XCB_FOCUS_IN, XCB_NOTIFY_MODE_UNGRAB);
            } else if (step == QLatin1String("leave")) {
                sendFocusEvent(panel, XCB_FOCUS_OUT, XCB_NOTIFY_MODE_NORMAL);
            } else if (step == QLatin1String("leave while grabbed")) {
                sendFocusEvent(panel, XCB_FOCUS_OUT, XCB_NOTIFY_MODE_WHILE_GRABBED);
            } else {
                // A misspelled step fails its row instead of being skipped, which could let the
                // row pass without testing anything.
                QFAIL(qPrintable(step));
            }
        }
        // The watch reports in a later turn; a call queued now runs after it.
        bool turned = false;
        QMetaObject::invokeMethod(
            panel, [&] { turned = true; }, Qt::QueuedConnection);
        // Without this wait the row that keeps the panel could pass merely because nothing had
        // been reported yet.
        QTRY_VERIFY(turned);
        QCOMPARE(f.controller.isPanelVisible(), kept);
        QCOMPARE(f.model().text(), kept ? submitted : QString());
    }

    void hidingForTheShortcutKeepsTheContents() {
        ControllerFixture f;
        f.controller.hidePanel(); // before any panel exists
        f.controller.show(f.visibleFrame().center());
        f.model().setText(submitted);
        // In contrast to handleCancel and to losing the focus, hidePanel leaves the model's text
        // alone, so the next show finds it again.
        f.controller.hidePanel();
        QVERIFY(!f.controller.isPanelVisible());
        QCOMPARE(f.model().text(), submitted);
    }

    void theCentredPresentationShowsTheHintAndASampleInAnEmptyPanel() {
        ControllerFixture f;
        const QString sample = QStringLiteral("This sentense has a typo.");
        // Called without an earlier show, so presentCentered has to build the panel itself.
        f.controller.presentCentered(sample);
        QCOMPARE(f.model().text(), sample);
        QVERIFY(f.model().showsShortcutHint());
        QWidget* panel = f.controller.panel();
        QCOMPARE(panel->pos(),
                 panelOrigin(centredAnchor(f.visibleFrame()), panel->size(), f.visibleFrame()));
        QCOMPARE(f.view()->editor()->text(), sample);

        // The panel now holds text, so the sample must not replace it. The hint is switched off
        // first to prove that presentCentered turns it on again.
        f.model().setText(QStringLiteral("Kept"));
        f.model().setShowsShortcutHint(false);
        f.controller.presentCentered(sample);
        QCOMPARE(f.model().text(), QStringLiteral("Kept"));
        QVERIFY(f.model().showsShortcutHint());
        f.controller.presentCentered(std::nullopt);
        QCOMPARE(f.model().text(), QStringLiteral("Kept"));
    }
};

// Creates a full QApplication, which the widgets here need.
QTEST_MAIN(TestFixPanelController)
#include "tst_fix_panel_controller.moc"
