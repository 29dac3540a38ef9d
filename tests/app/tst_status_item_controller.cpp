#include "app/status_item_controller.h"
#include "controllers/updater_controller.h"
#include "platform/session/accessibility_announcer.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/tray/status_item.h"
#include "presets/preset_store.h"
#include "rewrite/rewrite_coordinator.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace quillet;
using State = OperationUIState;

Q_DECLARE_METATYPE(OperationUIState)

namespace {

// Answers every rewrite with one completed text; tells whether presets can run.
class AnsweringTransformer : public PresetTransforming {
public:
    QString answer = QStringLiteral("This sentence has a typo.");
    std::optional<UnavailableReason> reason;
    int availabilityDelayMs = 0;
    QList<QUuid> prewarmed;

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
        ~Answer() override { stopProducing(); }

    protected:
        void produce() override {
            emitEvent(TransformStreamEvent::completed(m_text));
            finish();
        }
        void stopProducing() override {}

    private:
        QString m_text;
    };
};

struct Fixture {
    AnsweringTransformer transformer;
    RewriteCoordinator coordinator{transformer};
    UpdaterController updater{[] { return std::nullopt; }, nullptr};
    int panelShown = 0;
    int settingsShown = 0;
    std::function<void()> installedCallback;
    int quits = 0;
    QStringList announcements;
    std::unique_ptr<StatusItemController> controller;

    Fixture() {
        PresetStore::shared().ensureDefaultPresets(false);
        StatusItemController::Actions actions;
        actions.presentPanel = [this] { ++panelShown; };
        actions.showSettings = [this](std::function<void()> onChanged) {
            ++settingsShown;
            installedCallback = std::move(onChanged);
        };
        actions.quit = [this] { ++quits; };
        controller = std::make_unique<StatusItemController>(coordinator, updater, actions);
        controller->setTimeScale(0.05);
        QObject::connect(controller.get(), &StatusItemController::announced,
                         [this](const QString& text) { announcements << text; });
    }

    QString icon() const { return controller->item().symbol(); }
    QString toolTip() const { return controller->item().toolTip(); }
    QString value() const { return controller->item().accessibilityValue(); }
};

const QString copyFailed = QStringLiteral("Couldn’t copy the result. Select and copy it manually.");

QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("----") : action->text());
    return texts;
}

} // namespace

class TestStatusItemController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        // Every case starts from the defaults, "Fix" active.
        PresetStore::shared().setPresets({});
        PresetStore::shared().ensureDefaultPresets(false);
    }

    void theMenuInItsOrder() {
        Fixture f;
        QCOMPARE(menuTexts(f.controller->menu()),
                 (QStringList{"Status: Checking…", "----", "Open Panel", "Preset", "----",
                              "Settings…", "----", "Quit Quillet"}));
        QVERIFY(!f.controller->menu()->actions().first()->isEnabled());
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
        QCOMPARE(f.value(), QStringLiteral("Ready"));
        QCOMPARE(f.controller->menu()->actions().first()->text(),
                 QStringLiteral("Status: Fix · Ready"));
    }

    void eachStateHasItsLook_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("statusLine"); // empty: unchanged
        QTest::addColumn<QString>("announcement");
        QTest::addColumn<int>("idleAfterSeconds"); // 0: no timer
        const QString wand = QStringLiteral("wand.and.sparkles");
        const QString check = QStringLiteral("checkmark.circle");
        const QString warn = QStringLiteral("exclamationmark.triangle");
        const UnavailableReason missing = UnavailableReason::missingAPIKey();
        QTest::newRow("idle") << State::idle() << wand << "Quillet"
                              << "Idle"
                              << ""
                              << "" << 0;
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
        QTRY_VERIFY(f.controller->statusLine().endsWith(QStringLiteral("Ready")));
        const QString before = f.controller->statusLine();
        f.announcements.clear();

        QElapsedTimer clock;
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
        QVERIFY(clock.elapsed() >= qint64(idleAfterSeconds * 1000 * 0.05) - 5);
        QCOMPARE(f.toolTip(), QStringLiteral("Quillet"));
        QTRY_COMPARE(f.controller->statusLine(), before);
        QCOMPARE(f.value(), QStringLiteral("Ready"));
    }

    void aSecondOutcomeCancelsTheFirstTimer() {
        Fixture f;
        f.controller->setTimeScale(0.1); // success: 200 ms, no change: 300 ms
        f.controller->apply(State::success());
        QTest::qWait(100);
        f.controller->apply(State::alreadyClean());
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
        f.announcements.clear();
        f.controller->apply(State::idle());
        QCOMPARE(f.icon(), QStringLiteral("wand.and.sparkles"));
        QCOMPARE(f.toolTip(), QStringLiteral("Quillet"));
        QCOMPARE(f.value(), QStringLiteral("Idle"));
        QCOMPARE(f.announcements, QStringList());
        QCOMPARE(f.controller->statusLine(), line);
        QVERIFY(!f.controller->isFeedbackResetPending());
    }

    void aRefreshDuringARunKeepsTheWorkingLook() {
        Fixture f;
        QTRY_VERIFY(f.controller->statusLine().endsWith(QStringLiteral("Ready")));
        f.transformer.reason = UnavailableReason::missingAPIKey();
        f.controller->apply(State::working());
        f.controller->refreshStatus();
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
        f.controller->refreshStatus();
        QTRY_COMPARE(f.controller->statusLine(), QStringLiteral("Status: Fix · Add API key"));
        QTest::qWait(400);
        QCOMPARE(f.controller->statusLine(), QStringLiteral("Status: Fix · Add API key"));
    }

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
        QTest::qWait(20);
        QCOMPARE(f.settingsShown, 0);

        // With the menu closed both run at once; settings install the refreshing callback.
        f.controller->showSettings();
        QCOMPARE(f.settingsShown, 1);
        QVERIFY(f.installedCallback);
        f.transformer.prewarmed.clear();
        f.installedCallback();
        QTRY_COMPARE(f.transformer.prewarmed.size(), 1);
    }

    void aTrayThatNeverReportsTheMenuClosingDoesNotLeaveTheShortcutOff() {
        Fixture f;
        f.controller->setTimeScale(0.01); // the watchdog: 100 ms
        f.controller->menuWillOpen();
        QVERIFY(!GlobalShortcuts::shared().isEnabled(rewriteFocusedField()));
        f.controller->openPanel();
        QTRY_VERIFY(GlobalShortcuts::shared().isEnabled(rewriteFocusedField()));
        QVERIFY(!f.controller->isMenuOpen());
        QTRY_COMPARE(f.panelShown, 1);
        // Choosing an item closes it as well, whatever the tray says.
        f.controller->setTimeScale(100);
        f.controller->menuWillOpen();
        Q_EMIT f.controller->menu()->triggered(f.controller->menu()->actions().at(2));
        QTRY_VERIFY(GlobalShortcuts::shared().isEnabled(rewriteFocusedField()));
    }

    void choosingAPresetMovesTheCheckAndPrewarms() {
        Fixture f;
        PresetStore& store = PresetStore::shared();
        QTRY_COMPARE(f.controller->statusLine(), QStringLiteral("Status: Fix · Ready"));
        QMenu* presets = f.controller->presetMenu();
        QCOMPARE(presets->actions().size(), store.presets().size());
        QVERIFY(presets->actions().at(0)->isChecked());
        const Preset second = store.presets().at(1);
        presets->actions().at(1)->trigger();
        QCOMPARE(store.activePresetID(), std::optional(second.id));
        QVERIFY(!presets->actions().at(0)->isChecked());
        QVERIFY(presets->actions().at(1)->isChecked());
        QTRY_COMPARE(f.transformer.prewarmed, QList<QUuid>{second.id});
        QTRY_COMPARE(f.controller->statusLine(), "Status: " + second.name + " · Ready");
        // Not a UUID: nothing happens.
        f.controller->selectPreset(QStringLiteral("not-an-id"));
        QCOMPARE(store.activePresetID(), std::optional(second.id));
    }

    void anActiveIDNoPresetHasChecksTheFirst() {
        Fixture f;
        PresetStore::shared().setActivePresetID(QUuid::createUuid());
        f.controller->menuWillOpen();
        QVERIFY(f.controller->presetMenu()->actions().at(0)->isChecked());
        PresetStore::shared().setPresets({});
        f.controller->menuDidClose();
        f.controller->menuWillOpen();
        QCOMPARE(f.controller->presetMenu()->actions().size(), 0);
        f.controller->menuDidClose();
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
        f.announcements.clear();
        if (delivery == 0)
            f.controller->resultCopied();
        else if (delivery == 1)
            f.controller->resultCopyFailed(copyFailed);
        else
            f.controller->resultDropped();
        QCOMPARE(f.value(), value);
        QCOMPARE(f.announcements,
                 announcement.isEmpty() ? QStringList() : QStringList{announcement});
        if (delivery == 1)
            QCOMPARE(f.controller->statusLine(), "Status: " + copyFailed);
        // A late word about an outcome already shown changes nothing.
        f.controller->resultCopyFailed(copyFailed);
        QCOMPARE(f.value(), value);
    }

    void quitGoesThroughTheApplicationsEnd() {
        Fixture f;
        f.controller->menu()->actions().last()->trigger();
        QCOMPARE(f.quits, 1);
    }
};

QTEST_MAIN(TestStatusItemController)
#include "tst_status_item_controller.moc"
