/*
 * Takes a StatusItemController through rewrite states, menu openings and preset choices, and
 * checks what the tray item shows, announces and asks for. Each case builds a Fixture, whose
 * transformer answers from fields the case can change and whose handlers count the controller's
 * requests. Readiness answers arrive through the event loop, so many cases wait for the "Ready"
 * line before they act. The preset store and the global shortcuts are shared by the whole process,
 * so the presets are reset before each case. Feedback times are scaled down to keep the waits
 * short.
 */
#include "app/status_item_controller.h"
#include "controllers/updater_controller.h"
#include "platform/session/accessibility_announcer.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/symbols/symbol_image.h"
#include "platform/tray/status_item.h"
#include "presets/preset_store.h"
#include "rewrite/rewrite_coordinator.h"
#include "support/qt_helpers.h"

#include <QAccessible>
#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace quillet;
using State = OperationUIState;

// Lets a state be a column of test data, which QTest stores by its meta-type.
Q_DECLARE_METATYPE(OperationUIState)

namespace {

// Answers every rewrite with one completed text; tells whether presets can run.
class AnsweringTransformer : public PresetTransforming {
public:
    // Differs by one letter from the sentence aSuccessWaitsForTheCopy sends, so that rewrite ends
    // as a success and not as a text that needed no change.
    QString answer = QStringLiteral("This sentence has a typo.");
    // Empty means that presets can run; otherwise this is the reason given for every preset.
    std::optional<UnavailableReason> reason;
    // In milliseconds. Even at 0 the answer comes from the event loop, after availability() has
    // returned.
    int availabilityDelayMs = 0;
    // One entry for each prewarm call, in order and with repeats, so a case can count the calls as
    // well as compare the presets.
    QList<QUuid> prewarmed;

    // The reason is copied at the time of the call, so changing the field later does not alter an
    // answer already on its way; anOverTakenRefreshDropsItsAnswer relies on that. The timer is
    // tied to the context and never fires once that is deleted.
    void availability(const Preset&, QObject* context, AvailabilityCompletion completion) override {
        QTimer::singleShot(availabilityDelayMs, context,
                           [completion, r = reason] { completion(r); });
    }
    void prewarm(const Preset& preset) override { prewarmed.append(preset.id); }
    std::unique_ptr<TransformEventStream> stream(const QString&, const Preset&) override {
        return std::make_unique<Answer>(answer);
    }

private:
    class Answer : public TransformEventStream {
    public:
        explicit Answer(QString text)
            : m_text(std::move(text)) {}
        // Called here because a virtual call from the base class's destructor would no longer
        // reach this class.
        ~Answer() override { stopProducing(); }

    protected:
        // Sends the whole text as a single completed event, with no partial text before it, and
        // then ends the stream.
        void produce() override {
            emitEvent(TransformStreamEvent::completed(m_text));
            finish();
        }
        // Nothing to stop: produce() has sent everything by the time it returns.
        void stopProducing() override {}

    private:
        QString m_text;
    };
};

// The controller is declared last and so destroyed first, before the coordinator and the updater
// it was given and before the counters its handlers write to. Keep it at the end when adding
// members.
struct Fixture {
    AnsweringTransformer transformer;
    RewriteCoordinator coordinator{transformer};
    UpdaterController updater{[] { return std::nullopt; }, nullptr};
    int panelShown = 0;
    int settingsShown = 0;
    // Empty until the settings are first requested.
    std::function<void()> installedCallback;
    int quits = 0;
    QStringList announcements;
    std::unique_ptr<StatusItemController> controller;

    Fixture() {
        // Fills the store only if it is empty: aPresetsNameShowsAsItStandsInTheMenu puts in a
        // preset of its own first and still finds it in the menu.
        PresetStore::shared().ensureDefaultPresets(false);
        controller = std::make_unique<StatusItemController>(coordinator, updater);
        // A feedback of 2 seconds lasts 100 ms at this scale, one of 3 seconds 150 ms. Cases that
        // need other times set their own scale.
        controller->setTimeScale(0.05);
        // As the application wires them.
        QObject::connect(controller.get(), &StatusItemController::openPanelRequested,
                         [this] { ++panelShown; });
        // Plays the part of the settings window: it takes the callback as it opens, and a case
        // calls it later to report a change.
        QObject::connect(controller.get(), &StatusItemController::settingsRequested, [this] {
            ++settingsShown;
            installedCallback = controller->changeCallback();
        });
        QObject::connect(controller.get(), &StatusItemController::quitRequested,
                         [this] { ++quits; });
        QObject::connect(controller.get(), &StatusItemController::announced,
                         [this](const QString& text) { announcements << text; });
    }

    // The symbol's name, not its picture; the pixels are checked through the tray icon itself.
    QString icon() const { return controller->item().symbol(); }
    QString toolTip() const { return controller->item().toolTip(); }
    QString value() const { return controller->item().accessibilityValue(); }
};

const QString copyFailed = QStringLiteral("Couldn’t copy the result. Select and copy it manually.");

// WCAG's relative luminance of an opaque colour and the contrast ratio of two of them.
double luminance(QRgb rgb) {
    // Undoes the sRGB curve for one channel. Dark values take the straight part: 10 / 255 is about
    // 0.039 and is divided by 12.92, while 11 / 255 is about 0.043 and already goes through the
    // power.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white comes out as 1 and black as 0.
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// The order of the colours does not matter, since the lighter one always goes on top. Black
// against white gives 1.05 / 0.05 = 21, equal colours give 1, and the added 0.05 keeps black from
// dividing by zero.
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// How many pixels of a picture drawn on a plain background stand out from it by at least
// 3:1, the contrast WCAG asks of the graphics one needs to see (1.4.11, non-text contrast).
int legiblePixels(const QImage& drawn, QColor background) {
    int count = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            // One colour can pass on both backgrounds: a grey of 128 has a luminance of about
            // 0.216, which gives about 3.9 on white and 5.3 on black.
            if (contrast(drawn.pixel(x, y), background.rgb()) >= 3.0)
                ++count;
        }
    }
    return count;
}

// The ink of the symbol's own drawing at that size: its pixels at least half covered.
int inkPixels(const QString& symbol, const QSize& size) {
    // Only the alpha is read below, so the colour drawn here has no effect on the count.
    const QImage plain = SymbolImage::pixmap(symbol, size, Qt::black).toImage();
    int count = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (qAlpha(plain.pixel(x, y)) >= 128)
                ++count;
        }
    }
    return count;
}

QImage onBackground(const QPixmap& pixmap, QColor background) {
    QImage image(pixmap.size(), QImage::Format_RGB32);
    image.fill(background);
    // The format has no alpha, so half-transparent edges are mixed with the background as they
    // would be on a panel. The painter is a temporary that ends with this statement, before the
    // image is returned.
    QPainter(&image).drawPixmap(0, 0, pixmap);
    return image;
}

// What the menu shows for an item, mnemonic marks taken out: its accessible name.
QString shownText(QMenu* menu, int index) {
    // The index counts separators too, as it does in actions(). An item that is not there gives an
    // empty text, which fails the comparison instead of crashing.
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(menu)->child(index);
    return item ? item->text(QAccessible::Name) : QString();
}

} // namespace

class TestStatusItemController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        // Every case starts from the defaults, "Fix" active.
        PresetStore::shared().setPresets({});
        // Has an effect because the store was just emptied; presets left by the case before would
        // otherwise stay.
        PresetStore::shared().ensureDefaultPresets(false);
    }

    void theMenuInItsOrder() {
        Fixture f;
        // The readiness comes in two answers; on a slow machine the second one lags.
        f.transformer.availabilityDelayMs = 50;
        // No event loop has run since the controller was built, so the readiness answer cannot
        // have arrived and the line still says "Checking…".
        QCOMPARE(testsupport::menuTitles(f.controller->menu()),
                 (QStringList{"Status: Checking…", "----", "Open Panel", "Preset", "----",
                              "Settings…", "----", "Quit Quillet"}));
        // The status line is there to be read, not chosen.
        QVERIFY(!f.controller->menu()->actions().first()->isEnabled());
        // Separators count: 0 is the status line, 1 a separator, 2 "Open Panel", 3 "Preset", 4 a
        // separator and 5 "Settings…".
        QCOMPARE(f.controller->menu()->actions().at(5)->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_Comma));
        // "Open Panel" shows the global shortcut's chord.
        QCOMPARE(f.controller->menu()->actions().at(2)->shortcut(),
                 GlobalShortcuts::shared().shortcut(rewriteFocusedField()));
        QCOMPARE(f.icon(), QStringLiteral("wand.and.sparkles"));
        QCOMPARE(f.toolTip(), QStringLiteral("Quillet"));
        QCOMPARE(f.value(), QStringLiteral("Idle"));
        QCOMPARE(f.controller->item().accessibilityHelp(),
                 QStringLiteral("Opens the Quillet menu"));
        // The first refresh replaces "Checking…" with the readiness line.
        QTRY_COMPARE(f.controller->statusLine(), QStringLiteral("Status: Fix · Ready"));
        QTRY_COMPARE(f.value(), QStringLiteral("Ready"));
        QTRY_COMPARE(f.controller->menu()->actions().first()->text(),
                     QStringLiteral("Status: Fix · Ready"));
    }

    void eachStateHasItsLook_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("statusLine"); // empty: unchanged
        // Empty: nothing may be announced.
        QTest::addColumn<QString>("announcement");
        // Given at full length; the check applies the Fixture's scale of 0.05.
        QTest::addColumn<int>("idleAfterSeconds"); // 0: no timer
        const QString wand = QStringLiteral("wand.and.sparkles");
        const QString check = QStringLiteral("checkmark.circle");
        const QString warn = QStringLiteral("exclamationmark.triangle");
        const UnavailableReason missing = UnavailableReason::missingAPIKey();
        QTest::newRow("idle") << State::idle() << wand << "Quillet"
                              << "Idle"
                              << ""
                              << "" << 0;
        // The readiness line stays during a run, and no timer is set because a run ends with
        // another state.
        QTest::newRow("working") << State::working() << "progress.indicator"
                                 << "Working"
                                 << "Working"
                                 << ""
                                 << "Working" << 0;
        QTest::newRow("success") << State::success() << check << "Complete"
                                 << "Complete"
                                 << "Status: Complete"
                                 << "Done. Copied. Press Ctrl+V to paste." << 2;
        QTest::newRow("already clean") << State::alreadyClean() << check << "No change"
                                       << "No change"
                                       << "Status: No change"
                                       << "No change needed. Nothing was copied." << 3;
        // Here the tooltip carries the full reason and the value a short phrase, while the error
        // below uses its text for both.
        QTest::newRow("model unavailable")
            << State::modelUnavailable(missing) << warn << missing.message() << "Model unavailable"
            << "Status: Model unavailable"
            << "Model unavailable. " + missing.message() << 3;
        QTest::newRow("error") << State::error("Timed out. Try again.") << warn
                               << "Timed out. Try again."
                               << "Timed out. Try again."
                               << "Status: Timed out. Try again."
                               << "Timed out. Try again." << 3;
    }
    void eachStateHasItsLook() {
        QFETCH(State, state);
        QFETCH(QString, icon);
        QFETCH(QString, toolTip);
        QFETCH(QString, value);
        QFETCH(QString, statusLine);
        QFETCH(QString, announcement);
        QFETCH(int, idleAfterSeconds);
        Fixture f;
        // Wait for the first readiness answer, or it could arrive after apply() and replace the
        // line under test.
        QTRY_VERIFY(f.controller->statusLine().endsWith(QStringLiteral("Ready")));
        const QString before = f.controller->statusLine();
        f.announcements.clear();

        QElapsedTimer clock;
        // Started before apply(), so the time measured cannot come out shorter than the timer
        // really ran.
        clock.start();
        f.controller->apply(state);
        QCOMPARE(f.icon(), icon);
        QCOMPARE(f.toolTip(), toolTip);
        QCOMPARE(f.value(), value);
        QCOMPARE(f.controller->statusLine(), statusLine.isEmpty() ? before : statusLine);
        QCOMPARE(f.controller->menu()->actions().first()->text(), f.controller->statusLine());
        QCOMPARE(f.announcements,
                 announcement.isEmpty() ? QStringList() : QStringList{announcement});
        if (announcement.size())
            QCOMPARE(AccessibilityAnnouncer::shared().lastAnnouncement(), announcement);
        QCOMPARE(f.controller->isFeedbackResetPending(), idleAfterSeconds > 0);
        if (idleAfterSeconds == 0)
            return;
        // Back to idle after the delay (scaled), never before; then the readiness line.
        QTRY_COMPARE(f.icon(), QStringLiteral("wand.and.sparkles"));
        // For 2 seconds this asks for at least 2 * 1000 * 0.05 - 5 = 95 ms, for 3 seconds 145 ms.
        // The 5 ms allow for a timer that fires slightly early.
        QVERIFY(clock.elapsed() >= qint64(idleAfterSeconds * 1000 * 0.05) - 5);
        QCOMPARE(f.toolTip(), QStringLiteral("Quillet"));
        QTRY_COMPARE(f.controller->statusLine(), before);
        // "Ready" and not "Idle": the return to idle is followed by a fresh readiness answer,
        // which the wait above has seen arrive.
        QCOMPARE(f.value(), QStringLiteral("Ready"));
    }

    // The tray's panel has the desktop's colours, which the application's palette does not
    // tell: each state's icon must read on black and on white, whatever the theme.
    void eachStatesIconReadsOnLightAndDarkPanels_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<QColor>("themeText"); // the palette's text colour
        // Four states are enough for the pictures: "already clean" has the symbol of success and
        // "model unavailable" that of an error.
        const QList<std::pair<const char*, State>> states{
            {"idle", State::idle()},
            {"working", State::working()},
            {"complete", State::success()},
            {"error", State::error(QStringLiteral("Timed out. Try again."))}};
        for (const auto& [name, state] : states) {
            QTest::addRow("%s, light theme", name) << state << QColor(Qt::black);
            QTest::addRow("%s, dark theme", name) << state << QColor(Qt::white);
        }
    }
    void eachStatesIconReadsOnLightAndDarkPanels() {
        QFETCH(State, state);
        QFETCH(QColor, themeText);
        const QPalette before = QGuiApplication::palette();
        // The palette belongs to the whole application. The guard puts it back even when a failed
        // check returns early, so later cases do not inherit the theme.
        const auto restore = qScopeGuard([&] { QGuiApplication::setPalette(before); });
        QPalette theme = before;
        theme.setColor(QPalette::WindowText, themeText);
        // Set before the Fixture is built, so the icon is made and drawn under this theme from the
        // start.
        QGuiApplication::setPalette(theme);
        Fixture f;
        f.controller->apply(state);
        const QIcon icon = f.controller->item().trayIcon()->icon();
        // The sizes a StatusNotifierItem host is sent, and the XEmbed icon's own size (22 under
        // the test desktop's tray), which is painted rather than asked for as a pixmap.
        QList<QSize> sizes = icon.availableSizes();
        // Without this an icon that offers no sizes would be tested at 22 pixels alone.
        QVERIFY(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)));
        for (const QSize& size : sizes + QList<QSize>{QSize(22, 22)}) {
            QPixmap painted(size);
            painted.fill(Qt::transparent);
            {
                // In a block of its own so that the painter has ended before the pixmap is read.
                QPainter painter(&painted);
                icon.paint(&painter, QRect(QPoint(), size));
            }
            const int ink = inkPixels(f.icon(), size);
            // With no ink the check below would hold for an empty picture, since 0 * 2 >= 0.
            QVERIFY(ink > 0);
            for (const QPixmap& pixmap : {icon.pixmap(size), painted}) {
                for (const QColor background : {QColor(Qt::black), QColor(Qt::white)}) {
                    // At least half as many pixels as the drawing has ink stand out: the shape
                    // is there to see, not a few pixels of its edge.
                    const int legible = legiblePixels(onBackground(pixmap, background), background);
                    // With 120 pixels of ink, for example, at least 60 pixels have to reach the
                    // contrast, on black as well as on white.
                    QVERIFY2(legible * 2 >= ink,
                             qPrintable(QStringLiteral("%1 px on %2: %3 legible pixels, ink %4")
                                            .arg(size.width())
                                            .arg(background.name())
                                            .arg(legible)
                                            .arg(ink)));
                }
            }
        }
    }

    void aSecondOutcomeCancelsTheFirstTimer() {
        Fixture f;
        f.controller->setTimeScale(0.1); // success: 200 ms, no change: 300 ms
        f.controller->apply(State::success());
        // Half of the success feedback, so its timer is still running when the second outcome
        // arrives.
        QTest::qWait(100);
        f.controller->apply(State::alreadyClean());
        // Started after the second apply(), so it may read slightly less than the full 300 ms; the
        // check allows 10.
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.icon(), QStringLiteral("wand.and.sparkles"), 5000);
        // The success timer would have ended 100 ms in; only the second one counts.
        QVERIFY2(clock.elapsed() >= 290, qPrintable(QString::number(clock.elapsed())));
    }

    void aCancelledRewriteGoesStraightBackToIdle() {
        Fixture f;
        QTRY_VERIFY(f.controller->statusLine().endsWith(QStringLiteral("Ready")));
        const QString line = f.controller->statusLine();
        f.controller->apply(State::working());
        // The start of the run is announced as "Working"; cleared here, so the empty list below
        // speaks for the cancellation alone.
        f.announcements.clear();
        f.controller->apply(State::idle());
        QCOMPARE(f.icon(), QStringLiteral("wand.and.sparkles"));
        QCOMPARE(f.toolTip(), QStringLiteral("Quillet"));
        // "Idle" rather than "Ready", because no new readiness answer has come since the run
        // began.
        QCOMPARE(f.value(), QStringLiteral("Idle"));
        QCOMPARE(f.announcements, QStringList());
        QCOMPARE(f.controller->statusLine(), line);
        QVERIFY(!f.controller->isFeedbackResetPending());
    }

    void aRefreshDuringARunKeepsTheWorkingLook() {
        Fixture f;
        QTRY_VERIFY(f.controller->statusLine().endsWith(QStringLiteral("Ready")));
        // Changed after the first answer is in, so it takes the refresh below to bring the new
        // reason to the controller.
        f.transformer.reason = UnavailableReason::missingAPIKey();
        f.controller->apply(State::working());
        f.controller->refreshStatus();
        // The changed line proves that the answer has arrived, so the checks below show a look
        // that was kept and not one that was merely not updated yet.
        QTRY_COMPARE(f.controller->statusLine(), QStringLiteral("Status: Fix · Add API key"));
        QCOMPARE(f.toolTip(), QStringLiteral("Working"));
        QCOMPARE(f.value(), QStringLiteral("Working"));
        // Outside a run the reason shows.
        f.controller->apply(State::idle());
        f.controller->refreshStatus();
        QTRY_COMPARE(f.value(), QStringLiteral("Model unavailable"));
        QCOMPARE(f.toolTip(), UnavailableReason::missingAPIKey().message());
    }

    void anOverTakenRefreshDropsItsAnswer() {
        Fixture f;
        QTRY_VERIFY(f.controller->statusLine().endsWith(QStringLiteral("Ready")));
        f.transformer.availabilityDelayMs = 200;
        f.controller->refreshStatus(); // answers "Ready" late
        f.transformer.availabilityDelayMs = 0;
        f.transformer.reason = UnavailableReason::missingAPIKey();
        // Asked second but answered first: this answer is due at once, while the one before it is
        // still 200 ms away.
        f.controller->refreshStatus();
        QTRY_COMPARE(f.controller->statusLine(), QStringLiteral("Status: Fix · Add API key"));
        // Twice the delay of the late answer. Without the wait the last check would pass before
        // that answer had a chance to do harm.
        QTest::qWait(400);
        QCOMPARE(f.controller->statusLine(), QStringLiteral("Status: Fix · Add API key"));
    }

    // Calls the menu's open and close handlers directly, with no menu on screen. A request made in
    // between is held, a newer one takes its place, and it is carried out from the event loop
    // after the close.
    void whileTheMenuIsOpenTheShortcutIsOffAndPresentationsWait() {
        Fixture f;
        GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
        f.controller->menuWillOpen();
        QVERIFY(f.controller->isMenuOpen());
        QVERIFY(!shortcuts.isEnabled(rewriteFocusedField()));
        f.controller->showSettings();
        f.controller->openPanel(); // replaces the pending settings
        QCOMPARE(f.panelShown + f.settingsShown, 0);
        f.controller->menuDidClose();
        QVERIFY(shortcuts.isEnabled(rewriteFocusedField()));
        QCOMPARE(f.panelShown, 0); // not from inside the close notification
        QTRY_COMPARE(f.panelShown, 1);
        // Gives a settings request that was wrongly kept the time to show up.
        QTest::qWait(20);
        QCOMPARE(f.settingsShown, 0);

        // With the menu closed both run at once; settings install the refreshing callback.
        f.controller->showSettings();
        QCOMPARE(f.settingsShown, 1);
        QVERIFY(f.installedCallback);
        // Cleared so that the one prewarm counted below comes from the callback.
        f.transformer.prewarmed.clear();
        f.installedCallback();
        QTRY_COMPARE(f.transformer.prewarmed.size(), 1);
    }

    // Ctrl, then Alt, then Return with the menu open: Alt closes the menu while Ctrl and Alt
    // are still down. The rest of that chord must not fire the shortcut; the next one does.
    void theShortcutWaitsForTheKeysHeldAsTheMenuCloses() {
        Fixture f;
        GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
        QMenu* menu = f.controller->menu();
        // A real popup, so that opening and closing reach the controller from the menu itself and
        // not through calls made by the test.
        menu->popup(QPoint(20, 20));
        QTRY_VERIFY(f.controller->isMenuOpen());
        QVERIFY(!shortcuts.isEnabled(rewriteFocusedField()));
        QTest::keyPress(menu, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyPress(menu, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(!f.controller->isMenuOpen());
        // Off for as long as either is held: a few looks at the keyboard go by meanwhile.
        QTest::qWait(200);
        QVERIFY(!shortcuts.isEnabled(rewriteFocusedField()));
        // Ctrl is still down, so the shortcut has to stay off; letting go of one key of the chord
        // is not enough.
        QTest::keyRelease(menu, Qt::Key_Alt, Qt::ControlModifier);
        QTest::qWait(200);
        QVERIFY(!shortcuts.isEnabled(rewriteFocusedField()));
        QTest::keyRelease(menu, Qt::Key_Control, Qt::NoModifier);
        // Waited for, because the release is noticed at the next look at the keyboard and not at
        // once.
        QTRY_VERIFY(shortcuts.isEnabled(rewriteFocusedField()));
    }

    void aTrayThatNeverReportsTheMenuClosingDoesNotLeaveTheShortcutOff() {
        Fixture f;
        f.controller->setTimeScale(0.01); // the watchdog: 100 ms
        f.controller->menuWillOpen();
        QVERIFY(!GlobalShortcuts::shared().isEnabled(rewriteFocusedField()));
        // Held back like any request made while the menu is open; the watchdog's close has to let
        // it through as well.
        f.controller->openPanel();
        QTRY_VERIFY(GlobalShortcuts::shared().isEnabled(rewriteFocusedField()));
        QVERIFY(!f.controller->isMenuOpen());
        QTRY_COMPARE(f.panelShown, 1);
        // Choosing an item closes it as well, whatever the tray says.
        f.controller->setTimeScale(100);
        // At this scale the watchdog would take 1000 seconds, so it cannot be what turns the
        // shortcut on again below.
        f.controller->menuWillOpen();
        // Sends the menu's signal alone, without menuDidClose() and without triggering the action
        // itself.
        Q_EMIT f.controller->menu()->triggered(f.controller->menu()->actions().at(2));
        QTRY_VERIFY(GlobalShortcuts::shared().isEnabled(rewriteFocusedField()));
    }

    void choosingAPresetMovesTheCheckAndPrewarms() {
        Fixture f;
        PresetStore& store = PresetStore::shared();
        // Lets the first refresh finish, so that the prewarm seen later belongs to the choice.
        QTRY_COMPARE(f.controller->statusLine(), QStringLiteral("Status: Fix · Ready"));
        QMenu* presets = f.controller->presetMenu();
        QCOMPARE(presets->actions().size(), store.presets().size());
        QVERIFY(presets->actions().at(0)->isChecked());
        const Preset second = store.presets().at(1);
        presets->actions().at(1)->trigger();
        QCOMPARE(store.activePresetID(), std::optional(second.id));
        QVERIFY(!presets->actions().at(0)->isChecked());
        QVERIFY(presets->actions().at(1)->isChecked());
        // The list was not cleared before, so this also shows that building the controller
        // prewarmed nothing.
        QTRY_COMPARE(f.transformer.prewarmed, QList<QUuid>{second.id});
        QTRY_COMPARE(f.controller->statusLine(), "Status: " + second.name + " · Ready");
        // Not a UUID: nothing happens.
        f.controller->selectPreset(QStringLiteral("not-an-id"));
        QCOMPARE(store.activePresetID(), std::optional(second.id));
    }

    void anActiveIDNoPresetHasChecksTheFirst() {
        Fixture f;
        // A fresh UUID that matches no preset in the store.
        PresetStore::shared().setActivePresetID(QUuid::createUuid());
        f.controller->menuWillOpen();
        QVERIFY(f.controller->presetMenu()->actions().at(0)->isChecked());
        // Emptied while the menu is open. The next opening has to cope with having no first preset
        // to check and show an empty list.
        PresetStore::shared().setPresets({});
        f.controller->menuDidClose();
        f.controller->menuWillOpen();
        QCOMPARE(f.controller->presetMenu()->actions().size(), 0);
        // The shared shortcut is off while a menu is open, so the case closes it before it ends.
        f.controller->menuDidClose();
    }

    // A menu reads a single ampersand as a mnemonic mark and a double one as a plain ampersand.
    // Put in as they are, "Q&A" would show as "QA" and "Fish && Chips" as "Fish & Chips".
    void aPresetsNameShowsAsItStandsInTheMenu_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an ampersand") << "Q&A"
                                      << "Q&A";
        QTest::newRow("two ampersands") << "Fish && Chips"
                                        << "Fish && Chips";
        QTest::newRow("an ampersand at the end") << "R&"
                                                 << "R&";
        // A tab would start the shortcut column.
        QTest::newRow("a tab") << "Tab\tName"
                               << "Tab Name";
    }
    void aPresetsNameShowsAsItStandsInTheMenu() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        // A copy of a default preset, so that the name is the one thing that differs from a normal
        // one.
        Preset preset = Preset::defaultPresets(false).first();
        preset.name = name;
        PresetStore::shared().setPresets({preset});
        Fixture f;
        QCOMPARE(shownText(f.controller->presetMenu(), 0), shown);
        // The status line names the preset too; so does an error that quotes the user.
        QTRY_COMPARE(f.controller->statusLine(), "Status: " + name + " · Ready");
        // The status line itself keeps the name untouched, tab included; the replacement happens
        // on the way into the menu.
        QCOMPARE(shownText(f.controller->menu(), 0), "Status: " + shown + " · Ready");
        f.controller->apply(State::error("No model named " + name));
        QCOMPARE(shownText(f.controller->menu(), 0), "Status: No model named " + shown);
    }

    void aSuccessWaitsForTheCopy_data() {
        QTest::addColumn<int>("delivery"); // 0 copied, 1 copy failed, 2 dropped
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("announcement");
        QTest::newRow("copied") << 0 << "Complete"
                                << "Done. Copied. Press Ctrl+V to paste.";
        QTest::newRow("copy failed") << 1 << copyFailed << copyFailed;
        QTest::newRow("dropped") << 2 << "Idle"
                                 << "";
    }
    void aSuccessWaitsForTheCopy() {
        QFETCH(int, delivery);
        QFETCH(QString, value);
        QFETCH(QString, announcement);
        Fixture f;
        // Has to be set before the rewrite starts. From here on a success from the coordinator is
        // held until one of the three result calls says what became of the text.
        f.controller->setSuccessWaitsForCopy(true);
        QTRY_VERIFY(f.controller->statusLine().endsWith(QStringLiteral("Ready")));
        bool done = false;
        QObject context;
        f.coordinator.fix(QStringLiteral("This sentense has a typo."),
                          *PresetStore::shared().activePreset(), &context,
                          [&](const RewriteCoordinator::FixOutcome&) { done = true; });
        QTRY_VERIFY(done);
        // The coordinator said success; nothing is announced until the panel's word.
        QCOMPARE(f.value(), QStringLiteral("Working"));
        QCOMPARE(f.announcements, QStringList{"Working"});
        // Drops "Working", so the list below holds only what the result call announces.
        f.announcements.clear();
        if (delivery == 0)
            f.controller->resultCopied();
        else if (delivery == 1)
            f.controller->resultCopyFailed(copyFailed);
        else
            f.controller->resultDropped();
        // No event loop runs between the result call and these checks, so the short feedback timer
        // cannot have brought the item back to idle.
        QCOMPARE(f.value(), value);
        QCOMPARE(f.announcements,
                 announcement.isEmpty() ? QStringList() : QStringList{announcement});
        if (delivery == 1)
            QCOMPARE(f.controller->statusLine(), "Status: " + copyFailed);
        // A late word about an outcome already shown changes nothing.
        f.controller->resultCopyFailed(copyFailed);
        QCOMPARE(f.value(), value);
    }

    // The controller only asks for the end. The Fixture counts the request and nothing quits, so
    // the test program goes on.
    void quitGoesThroughTheApplicationsEnd() {
        Fixture f;
        f.controller->menu()->actions().last()->trigger();
        QCOMPARE(f.quits, 1);
    }
};

QTEST_MAIN(TestStatusItemController)
#include "tst_status_item_controller.moc"
