/*
 * Drives the fix panel's view with key presses and mouse clicks and checks that what it shows
 * agrees with the model behind it. A test queues scripts on the fixture's transformer, puts text
 * in, starts a run with Return or the Run button, and waits for the stage the script leads to
 * before it looks at controls, status, text or focus. The scripts have to be set before the run
 * starts, since they decide how it goes. Every test builds its own fixture, while the global
 * shortcuts and the clipboard are shared by the whole process.
 */
#include "fix_panel_fixture.h"
#include "panel/fix_panel_controls_row.h"
#include "panel/fix_panel_view.h"
#include "panel/panel_text_editor.h"
#include "platform/shortcut/global_shortcuts.h"
#include "widgets/settings_status_label.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace quillet;
using namespace quillet::test;

namespace {

// The two texts differ in one letter, sentense against sentence, so a check that mixes them up
// fails. Answering with the submitted text itself is how a test gets a run that changes nothing.
const QString submitted = QStringLiteral("This sentense has a typo.");
const QString fixedText = QStringLiteral("This sentence has a typo.");

// The model with its view, as the panel holds them.
struct ViewFixture : PanelFixture {
    int exits = 0;
    // The exit action captures this, so the fixture must stay where it was built. The view is a
    // member of the derived struct and the model belongs to the base, so the view is destroyed
    // first and does not outlive the model it was given.
    FixPanelView view{model, [this] { ++exits; }};

    using PanelFixture::PanelFixture;

    FixPanelControlsRow& row() { return *view.controlsRow(); }
    // What the row shows after the preset menu, in order.
    QStringList trailingControls() {
        QStringList shown;
        // The names come out in the order of this table, so an expected list has to follow it, for
        // example Revert before Run.
        const QList<std::pair<QWidget*, QString>> controls{
            {row().openPresetsButton(), QStringLiteral("Open Presets\u2026")},
            {row().revertButton(), QStringLiteral("Revert")},
            {row().progressIndicator(), QStringLiteral("progress")},
            {row().runningLabel(), QStringLiteral("Running\u2026")},
            {row().cancelButton(), QStringLiteral("Cancel")},
            {row().runButton(), QStringLiteral("Run")}};
        // isVisibleTo tells whether a control would show once the view does, so the answer is also
        // right while the window is still closed; isVisible would be false for all of them then.
        for (const auto& [widget, name] : controls) {
            if (widget->isVisibleTo(&view))
                shown.append(name);
        }
        return shown;
    }
    // What the user does: types into the editor.
    void typeInEditor(const QString& text) { QTest::keyClicks(view.editor()->editor(), text); }
    // False when the window is not exposed in time, so callers wrap it in QVERIFY. Tests that
    // depend on keyboard focus or on final sizes need the window open first.
    bool show() {
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }
};

// `size` characters of prose, one paragraph from start to end.
QString oneParagraph(qsizetype size) {
    QString text;
    while (text.size() < size)
        text.append(QStringLiteral("The quick brown fox jumps over the lazy dog. "));
    // Whole sentences overshoot the size, so the text is cut back, possibly inside a word.
    // Trimming can then remove one trailing space: size 5 gives "The q", but size 4 gives the
    // three letters of "The".
    text.truncate(size);
    return text.trimmed();
}

// Cuts the text into consecutive pieces that join back to exactly the same text. The last piece
// holds the rest: 1000 characters at size 512 give 512 and 488. Empty text gives no pieces, and
// the size must be above zero or the position would not advance.
QStringList piecesOf(const QString& text, qsizetype size) {
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += size)
        pieces.append(text.mid(at, size));
    return pieces;
}

// Runs the event loop freely, as the program's does, until done() or the time is up. QTest's
// waits sleep between turns, which would stretch a stream of one piece per turn.
bool runUntil(const std::function<bool()>& done, int ms = 60000) {
    const QDeadlineTimer deadline(ms);
    QTimer wake; // so that each wait below ends even when nothing else happens
    wake.start(50);
    // The condition is tested before the deadline, so a result that arrives in the last turn still
    // counts. The deadline is looked at only between turns, so one long turn can overrun it.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Names count from 1 while the list counts from 0, so Preset 9 is at index 8. The tests for the
// menu and the Ctrl+digit keys rely on that offset.
QList<Preset> numberedPresets(int count) {
    QList<Preset> presets;
    for (int i = 1; i <= count; ++i)
        presets.append(testPreset(QStringLiteral("Preset %1").arg(i)));
    return presets;
}

} // namespace

// Each slot is a test of its own, and a slot ending in _data fills the table for the slot it is
// named after, which then runs once per row. A failing QVERIFY or QCOMPARE returns from the slot,
// so later steps can rely on the checks before them.
class TestFixPanelView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachStageShowsItsControls_data() {
        // An empty optional means that no run is started, which is how the input row stays in the
        // first stage.
        QTest::addColumn<std::optional<StreamScript>>("script");
        QTest::addColumn<bool>("copySucceeds");
        QTest::addColumn<Stage::Kind>("stage");
        QTest::addColumn<QStringList>("controls");
        // The status kind travels as an int so that -1 can stand beside the enum's values for a
        // row without a status line.
        QTest::addColumn<int>("statusKind"); // -1: no status line
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<bool>("readOnly");

        const int none = -1;
        QTest::newRow("input") << std::optional<StreamScript>() << true << Stage::Kind::Input
                               << QStringList{"Run"} << none << QString() << false;
        QTest::newRow("working") << std::optional(StreamScript::stalling({QStringLiteral("Part")}))
                                 << true << Stage::Kind::Working
                                 << QStringList{"progress", QStringLiteral("Running\u2026"),
                                                "Cancel"}
                                 << none << QString() << true;
        QTest::newRow("copied") << std::optional(StreamScript::answer({fixedText})) << true
                                << Stage::Kind::Copied << QStringList{"Revert", "Run"}
                                << int(SettingsStatus::Kind::Success)
                                << QStringLiteral("Copied. Press Ctrl+V to replace your text.")
                                << false;
        // The answer equals what was typed, so the stage differs from Copied and the status is
        // neutral. Revert is offered all the same.
        QTest::newRow("already clean")
            << std::optional(StreamScript::answer({submitted})) << true << Stage::Kind::AlreadyClean
            << QStringList{"Revert", "Run"} << int(SettingsStatus::Kind::Neutral)
            << QStringLiteral("No change needed. Nothing was copied.") << false;
        QTest::newRow("failure that needs a key")
            << std::optional(StreamScript::failing(
                   RewriteError::modelUnavailable(UnavailableReason::rejectedAPIKey())))
            << true << Stage::Kind::Failure
            << QStringList{QStringLiteral("Open Presets\u2026"), "Run"}
            << int(SettingsStatus::Kind::Error)
            << QStringLiteral("API key was rejected. Check it in Presets.") << false;
        QTest::newRow("other failure")
            << std::optional(StreamScript::failing(RewriteError::timeout())) << true
            << Stage::Kind::Failure << QStringList{"Run"} << int(SettingsStatus::Kind::Error)
            << QStringLiteral("Timed out. Try again.") << false;
        // The run itself succeeds here and only the copy fails. That ends in Failure like a failed
        // request, so Revert is missing although an answer came back.
        QTest::newRow("failed copy")
            << std::optional(StreamScript::answer({fixedText})) << false << Stage::Kind::Failure
            << QStringList{"Run"} << int(SettingsStatus::Kind::Error)
            << QStringLiteral("Couldn\u2019t copy the result. Select and copy it manually.")
            << false;
    }
    void eachStageShowsItsControls() {
        QFETCH(std::optional<StreamScript>, script);
        QFETCH(bool, copySucceeds);
        QFETCH(Stage::Kind, stage);
        QFETCH(QStringList, controls);
        QFETCH(int, statusKind);
        QFETCH(QString, statusText);
        QFETCH(bool, readOnly);

        ViewFixture f;
        f.copySucceeds = copySucceeds;
        QVERIFY(f.show());
        f.typeInEditor(submitted);
        // Measured with the text already typed but before the run, so that a later gain in height
        // comes from the run and not from the typing.
        const int inputHeight = f.view.height();
        if (script) {
            f.transformer.scripts = {*script};
            QTest::keyClick(f.view.editor()->editor(), Qt::Key_Return);
            QVERIFY(f.waitForStage(stage));
        }
        f.waitUntilIdle();
        // Checked again after the idle wait, because a stage that was reached and then left would
        // have satisfied the wait above. For the input row, which skips that wait, this is the
        // first check of the stage.
        QCOMPARE(f.model.stage().kind(), stage);
        QCOMPARE(f.trailingControls(), controls);
        QCOMPARE(f.row().runButton()->isEnabled(), stage != Stage::Kind::Working);
        QVERIFY(f.row().runButton()->isDefault());
        QCOMPARE(f.row().presetMenu()->isEnabled(), stage != Stage::Kind::Working);
        QCOMPARE(f.view.editor()->editor()->isReadOnly(), readOnly);
        // During a run the editor is read-only but stays enabled. A disabled widget would lose the
        // keyboard focus, and with it the keys the panel answers while it works.
        QVERIFY(f.view.editor()->isEnabled());
        SettingsStatusLabel* status = f.view.statusLabel();
        QCOMPARE(status->isVisibleTo(&f.view), statusKind != -1);
        // The status is dereferenced below, so this guard has to stay: a row without a status line
        // has nothing to point to.
        if (statusKind != -1) {
            QCOMPARE(int(status->status()->kind), statusKind);
            QCOMPARE(status->status()->text, statusText);
            QTRY_VERIFY(f.view.height() > inputHeight); // the panel grows to hold it
        }
        // Only the height follows the content; the width is the same in every stage.
        QCOMPARE(f.view.width(), 440);
    }

    void runNeedsTextAndAPreset() {
        ViewFixture f;
        QVERIFY(!f.row().runButton()->isEnabled());
        // Text made up of spaces and line feeds counts as no text.
        f.model.setText(QStringLiteral(" \n "));
        QVERIFY(!f.row().runButton()->isEnabled());
        f.model.setText(submitted);
        QVERIFY(f.row().runButton()->isEnabled());
        // Removing the presets disables Run although the text is still there, so both conditions
        // are needed at once. The click below then lands on a disabled button and must leave the
        // stage alone.
        f.store.setPresets({});
        QVERIFY(!f.row().runButton()->isEnabled());
        QCOMPARE(f.row().presetMenu()->count(), 0);
        QTest::mouseClick(f.row().runButton(), Qt::LeftButton);
        QCOMPARE(f.model.stage(), Stage::input());
    }

    void theButtonsReachTheModel() {
        ViewFixture f;
        // One script for each run, in order: the first sends a part and stalls until Cancel, the
        // second fails for want of a key, which brings up the Open Presets button.
        f.transformer.scripts = {StreamScript::stalling({QStringLiteral("Part")}),
                                 StreamScript::failing(RewriteError::modelUnavailable(
                                     UnavailableReason::missingAPIKey()))};
        f.model.setText(submitted);
        QTest::mouseClick(f.row().runButton(), Qt::LeftButton);
        // The stage changes within the click itself, while the part arrives later through the
        // event loop. That is why the next check retries and this one does not.
        QCOMPARE(f.model.stage(), Stage::working());
        QTRY_COMPARE(f.view.editor()->text(), QStringLiteral("Part"));
        QTest::mouseClick(f.row().cancelButton(), Qt::LeftButton);
        QCOMPARE(f.model.stage(), Stage::input());
        // Cancelling drops the partial answer and puts back the text the run started from.
        QCOMPARE(f.view.editor()->text(), submitted);
        QTest::mouseClick(f.row().runButton(), Qt::LeftButton);
        QVERIFY(f.waitForStage(Stage::Kind::Failure));
        // Its long label keeps the style's margin off the frame on both sides.
        QVERIFY(f.show());
        const QPushButton* open = f.row().openPresetsButton();
        // The room wanted on each side is the style's button margin plus its frame width. With a
        // label 100 wide and a sum of 8, the button must be at least 116 wide.
        const int margin = open->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, open) +
                           open->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, open);
        // With a margin of zero the width check below would pass for a label that touches the
        // frame.
        QVERIFY(margin > 0);
        QVERIFY(open->width() >=
                open->fontMetrics().size(Qt::TextShowMnemonic, open->text()).width() + 2 * margin);
        QTest::mouseClick(f.row().openPresetsButton(), Qt::LeftButton);
        QCOMPARE(f.presetsOpened, 1);
    }

    void typingAfterAResultReturnsToInput() {
        ViewFixture f;
        f.transformer.scripts = {StreamScript::answer({fixedText})};
        QVERIFY(f.show());
        f.typeInEditor(submitted);
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_Return);
        QVERIFY(f.waitForStage(Stage::Kind::Copied));
        QCOMPARE(f.view.editor()->text(), fixedText);
        QVERIFY(f.row().revertButton()->isVisibleTo(&f.view));
        // The key is typed without moving the cursor, so the comparison below also shows that the
        // cursor stands at the end of the result.
        f.typeInEditor(QStringLiteral("!"));
        QCOMPARE(f.model.stage(), Stage::input());
        QCOMPARE(f.model.text(), fixedText + QLatin1Char('!'));
        QVERIFY(!f.row().revertButton()->isVisibleTo(&f.view));
        QVERIFY(!f.view.statusLabel()->isVisibleTo(&f.view));
    }

    // The editor takes a longer or equal text whose end matches for an extension of what it
    // shows; a typo fixed in the first word keeps the length and the end of the sentence.
    void revertOfAFixThatKeptTheLengthShowsTheOriginal() {
        ViewFixture f;
        // Both sentences have 37 characters and differ only in the second and third, so neither
        // the length nor the ending tells them apart.
        const QString typo = QStringLiteral("Teh cat sat on the mat all afternoon.");
        const QString fixedTypo = QStringLiteral("The cat sat on the mat all afternoon.");
        f.transformer.scripts = {StreamScript::answer({fixedTypo})};
        QVERIFY(f.show());
        f.typeInEditor(typo);
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_Return);
        QVERIFY(f.waitForStage(Stage::Kind::Copied));
        QCOMPARE(f.view.editor()->editor()->toPlainText(), fixedTypo);
        QTest::mouseClick(f.row().revertButton(), Qt::LeftButton);
        QCOMPARE(f.model.text(), typo);
        // The editor's text and the document's are compared separately, since the first can be
        // right while the screen still shows the fix.
        QCOMPARE(f.view.editor()->text(), typo);
        QCOMPARE(f.view.editor()->editor()->toPlainText(), typo);
    }

    // The document behind the editor reads a no-break space as a space and the line and
    // paragraph separators as line feeds; none of that may reach the result or the clipboard.
    void aResultKeepsEveryCharacterOnItsWayThroughTheEditor() {
        // The escape takes exactly four hex digits, so the first piece is a no-break space
        // followed by 42. The special characters fall inside a piece and at both its ends, so
        // joining the pieces is tested as well.
        const QStringList pieces{QStringLiteral("Price:\u00A042"), QStringLiteral("\u00A0EUR."),
                                 QStringLiteral("\u2028Next line.\u2029"),
                                 QStringLiteral("Next paragraph.")};
        const QString result = pieces.join(QString());
        ViewFixture f;
        f.usesClipboard = true;
        f.transformer.scripts = {StreamScript::answer(pieces)};
        QVERIFY(f.show());
        // Typed with ordinary spaces and without the final full stop, so the answer differs from
        // it by more than the special characters and the run ends in Copied.
        f.typeInEditor(QStringLiteral("Price: 42 EUR. Next line. Next paragraph"));
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_Return);
        QVERIFY(f.waitForStage(Stage::Kind::Copied));
        QCOMPARE(f.model.text(), result);
        QCOMPARE(f.view.editor()->text(), result);
        QCOMPARE(f.model.stage(), Stage::copied()); // the write did not read back as an edit
        const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(clipboard->text(), result);
        // The same text is also offered as UTF-8 bytes under a type that names the charset, and it
        // has to decode to the identical result.
        QCOMPARE(QString::fromUtf8(clipboard->data(QStringLiteral("text/plain;charset=utf-8"))),
                 result);
        // By convention this format asks clipboard managers not to keep the entry.
        QVERIFY(clipboard->hasFormat(QStringLiteral("org.nspasteboard.ConcealedType")));
        QVERIFY(f.row().revertButton()->isVisibleTo(&f.view));
    }

    // A long answer in one paragraph used to be laid out whole for every piece, more slowly
    // with every piece, and the panel froze until it ended.
    void aLongSingleParagraphStreamsAtAPaceTheEventLoopKeepsUpWith_data() {
        QTest::addColumn<bool>("cancels");
        QTest::newRow("answered") << false;
        QTest::newRow("cancelled while it streams") << true;
    }
    void aLongSingleParagraphStreamsAtAPaceTheEventLoopKeepsUpWith() {
        QFETCH(bool, cancels);
        // 512 * 1024 is 524288 characters. The cut falls inside the word lazy, so trimming removes
        // nothing and the pieces are 1024 of 512 characters each.
        const QString answer = oneParagraph(512 * 1024);
        const QStringList pieces = piecesOf(answer, 512);
        ViewFixture f;
        f.transformer.scripts = {cancels ? StreamScript::stalling(pieces)
                                         : StreamScript::answer(pieces)};
        QVERIFY(f.show());
        const QString request = QStringLiteral("Write a long story.");
        f.typeInEditor(request);
        PanelTextEditor* editor = f.view.editor();
        QTextDocument* document = editor->editor()->document();
        int displays = 0;
        int longest = 0;
        // Counts the changes of the document and its greatest length, but only while the run is
        // working. The typing before it and the full text set after it would spoil both numbers.
        connect(document, &QTextDocument::contentsChanged, &f.view, [&] {
            if (f.model.stage().kind() != Stage::Kind::Working)
                return;
            ++displays;
            longest = qMax(longest, document->characterCount());
        });
        const QScrollBar* bar = editor->editor()->verticalScrollBar();

        QTest::keyClick(editor->editor(), Qt::Key_Return);
        if (cancels) {
            QVERIFY(runUntil([&] {
                // All pieces being sent is not enough, because the display lags behind them. The
                // last 64 characters must be on screen too before the checks below look at the
                // document.
                return f.transformer.streams.first()->partialsSent == pieces.size() &&
                       document->toPlainText().endsWith(answer.right(64));
            }));
            // Only the end is shown, after an ellipsis, at the end; the text is all there.
            QCOMPARE(document->toPlainText().front(), QChar(0x2026));
            QCOMPARE(editor->text(), answer);
            // Without something to scroll, value and maximum would both be 0 and the next check
            // would prove nothing.
            QVERIFY(bar->maximum() > 0);
            QCOMPARE(bar->value(), bar->maximum());
            QTest::mouseClick(f.row().cancelButton(), Qt::LeftButton);
        }
        QVERIFY(runUntil([&] { return f.model.stage().kind() != Stage::Kind::Working; }));
        QCOMPARE(f.transformer.streams.first()->partialsSent, pieces.size());
        // Far fewer displays than pieces, each of a document that stays small.
        QVERIFY2(displays * 8 <= pieces.size(), qPrintable(QString::number(displays)));
        // The 2 leaves room for the ellipsis in front and for the closing paragraph separator,
        // which characterCount includes even for an empty document.
        QVERIFY2(longest <= BoundedTextEditor::streamedLimit + 2,
                 qPrintable(QString::number(longest)));
        // The text the run leaves is shown whole and exactly, at its end.
        const QString shown = cancels ? request : answer;
        QCOMPARE(f.model.stage(), cancels ? Stage::input() : Stage::copied());
        QCOMPARE(f.model.text(), shown);
        QCOMPARE(editor->text(), shown);
        QCOMPARE(document->toPlainText(), shown);
        QVERIFY(editor->showsWholeText());
        QVERIFY(!editor->editor()->isReadOnly());
        QCoreApplication::processEvents();
        // The cancelled run returns to a request of one short line, which need not scroll, so only
        // the long answer must have a range.
        QVERIFY(bar->maximum() > 0 || cancels);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void theHintNamesTheShortcutWhileItHasOne() {
        ViewFixture f;
        QVERIFY(!f.view.hintLabel()->isVisibleTo(&f.view));
        const int withoutHint = f.view.height();
        f.model.setShowsShortcutHint(true);
        QVERIFY(f.view.hintLabel()->isVisibleTo(&f.view));
        QTRY_VERIFY(f.view.height() > withoutHint);
        QCOMPARE(f.view.hintLabel()->text(),
                 QStringLiteral("Press Ctrl+Alt+Return anywhere to open Quillet."));
        const int withHint = f.view.height();

        // An empty key sequence takes the shortcut away. The hint must go by itself, although the
        // model is still set to show it, and the panel must shrink again.
        GlobalShortcuts::shared().setShortcut(rewriteFocusedField(), QKeySequence());
        QVERIFY(!f.view.hintLabel()->isVisibleTo(&f.view));
        QCOMPARE(FixPanelView::hintText(f.model), QString());
        QTRY_VERIFY(f.view.height() < withHint);

        GlobalShortcuts::shared().setShortcut(rewriteFocusedField(),
                                              QKeySequence(Qt::META | Qt::Key_F2));
        QCOMPARE(f.view.hintLabel()->text(),
                 QStringLiteral("Press Meta+F2 anywhere to open Quillet."));
        // Reset turns the hint off in the model, so it hides even though a shortcut is set at this
        // point.
        f.model.reset();
        QVERIFY(!f.view.hintLabel()->isVisibleTo(&f.view));
        // The shortcuts are shared and outlive this fixture, so the default goes back for the
        // tests that follow.
        GlobalShortcuts::shared().setShortcut(rewriteFocusedField(),
                                              rewriteFocusedField().defaultShortcut);
    }

    void theMenuListsEveryPresetWhileCtrlDigitsReachTheFirstNine() {
        const QList<Preset> presets = numberedPresets(12);
        ViewFixture f(presets);
        QVERIFY(f.show());
        QComboBox* menu = f.row().presetMenu();
        QCOMPARE(menu->count(), 12);
        QCOMPARE(menu->itemText(11), QStringLiteral("Preset 12"));
        QCOMPARE(menu->accessibleName(), QStringLiteral("Preset"));
        QCOMPARE(f.view.presetShortcuts().size(), 9);
        // The first preset is active at the start, so counting down makes every key change the
        // choice. Ctrl+9 picks index 8, Preset 9, and the last key, Ctrl+1, returns to the first.
        for (int digit = 9; digit >= 1; --digit) {
            QTest::keyClick(f.view.editor()->editor(), Qt::Key(Qt::Key_0 + digit),
                            Qt::ControlModifier);
            QCOMPARE(f.store.activePresetID(), std::optional(presets.at(digit - 1).id));
            QCOMPARE(menu->currentText(), presets.at(digit - 1).name);
        }
        // Ctrl+0 belongs to no preset and must leave the first one active.
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(f.store.activePresetID(), std::optional(presets.first().id));
    }

    void ctrlDigitWorksDuringARun() {
        const QList<Preset> presets = numberedPresets(3);
        ViewFixture f(presets);
        f.transformer.scripts = {StreamScript::stalling({QStringLiteral("Part")})};
        QVERIFY(f.show());
        f.typeInEditor(submitted);
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_Return);
        QCOMPARE(f.model.stage(), Stage::working());
        QVERIFY(!f.row().presetMenu()->isEnabled());
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(f.store.activePresetID(), std::optional(presets.at(2).id));
        QCOMPARE(f.row().presetMenu()->currentText(), presets.at(2).name);
        QCOMPARE(f.model.stage(), Stage::working());
        // The choice applies to the next run; the stream under way keeps the preset it started
        // with.
        QCOMPARE(f.transformer.streams.first()->preset, presets.first());
        // Typing and Return do nothing meanwhile.
        QTRY_COMPARE(f.view.editor()->text(), QStringLiteral("Part"));
        f.typeInEditor(QStringLiteral("xyz"));
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_Return);
        QCOMPARE(f.model.text(), QStringLiteral("Part"));
        QCOMPARE(f.transformer.streams.size(), 1);
        QCOMPARE(QApplication::focusWidget(), f.view.editor()->editor());
    }

    void theMenuChoosesOnlyWhenTheUserDoes() {
        const QList<Preset> presets = numberedPresets(3);
        ViewFixture f(presets);
        QVERIFY(f.show());
        QComboBox* menu = f.row().presetMenu();
        // Reordered and renamed: the menu follows, the active preset stays, nothing warms up.
        QList<Preset> changed{presets.at(2), presets.at(1), presets.at(0)};
        changed[1].name = QStringLiteral("Renamed");
        f.store.setPresets(changed);
        QCOMPARE(menu->itemText(1), QStringLiteral("Renamed"));
        QCOMPARE(menu->currentText(), presets.at(0).name);
        QCOMPARE(f.store.activePresetID(), std::optional(presets.at(0).id));
        // Warming up happens later, through the event loop, so an unwanted one gets its chance to
        // appear before the check.
        QCoreApplication::processEvents();
        QVERIFY(f.transformer.prewarmed.isEmpty());

        menu->setFocus();
        // Up goes from index 2 to index 1, which holds the renamed preset. Its id is unchanged, so
        // it is still compared with the original list.
        QTest::keyClick(menu, Qt::Key_Up);
        QCOMPARE(f.store.activePresetID(), std::optional(presets.at(1).id));
        QTRY_COMPARE(f.transformer.prewarmed.size(), 1);
        QCOMPARE(f.transformer.prewarmed.first().id, presets.at(1).id);
    }

    void escapeRunsTheExitAction() {
        ViewFixture f;
        f.transformer.scripts = {StreamScript::stalling()};
        QVERIFY(f.show());
        f.typeInEditor(submitted);
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_Escape);
        QCOMPARE(f.exits, 1);
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_Return);
        QTest::keyClick(f.view.editor()->editor(), Qt::Key_Escape);
        QCOMPARE(f.exits, 2);
        f.row().runButton()->setFocus();
        // The key goes straight to a button, which shows that Escape does not depend on the editor
        // receiving it.
        QTest::keyClick(f.row().cancelButton(), Qt::Key_Escape);
        QCOMPARE(f.exits, 3);
    }

    void eachPresentationFocusesTheEditor() {
        ViewFixture f;
        QVERIFY(f.show());
        QTRY_COMPARE(QApplication::focusWidget(), f.view.editor()->editor());
        f.row().presetMenu()->setFocus();
        // Makes sure that the focus really left the editor; otherwise the last check would pass
        // without any change.
        QCOMPARE(QApplication::focusWidget(), f.row().presetMenu());
        // A fresh id stands for a new presentation, and the focus must move at once, without a
        // turn of the event loop.
        f.model.setPresentationID(QUuid::createUuid());
        QCOMPARE(QApplication::focusWidget(), f.view.editor()->editor());
    }
};

// Widgets need a QApplication, which this main creates. The moc file is included because the class
// with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestFixPanelView)
#include "tst_fix_panel_view.moc"
