/*
 * Checks the pack picker by its widgets and by what it hands to its two callbacks, one for a
 * chosen pack and one for cancelling. Picker wraps a view and records both, so a test can click or
 * press keys and then compare the record. The later tests go through the static text functions
 * (key, display name and summary) in tables of rows. The key matters most, because the picker
 * holds its selection as a key and finds the pack to hand over by it.
 */
#include "window/main/preset_pack_picker_view.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

using quillet::PresetPackDocument;
using quillet::PresetPackItem;
using quillet::PresetPackPickerView;

namespace {

// Builds a pack in which just the names vary; every item gets the same provider. A missing name or
// description (nullopt) is a different input from a blank one, and the tables below try both.
PresetPackDocument pack(const std::optional<QString>& name, const QStringList& items,
                        const std::optional<QString>& description = std::nullopt) {
    PresetPackDocument document;
    document.name = name;
    document.description = description;
    for (const QString& item : items) {
        PresetPackItem made;
        made.name = item;
        made.providerID = QStringLiteral("groq");
        document.presets.append(made);
    }
    return document;
}

// A shown picker that records what it hands back.
struct Picker {
    // The two records stand before view, so they exist before the callbacks that write to them can
    // run and are destroyed after the view.
    QList<PresetPackDocument> added;
    int cancels = 0;
    PresetPackPickerView view;

    explicit Picker(const QList<PresetPackDocument>& packs)
        : view(
              packs, [this](const PresetPackDocument& chosen) { added.append(chosen); },
              [this] { ++cancels; }) {}

    bool show() {
        view.show();
        // The keyboard tests need a focused widget, and showing alone need not make the window
        // active.
        view.activateWindow();
        return QTest::qWaitForWindowExposed(&view);
    }
    // Keys go where the keyboard is, as a person's would.
    void press(Qt::Key key) {
        // focusWidget() is null while no child has been given the focus; the key then goes to the
        // view itself.
        QWidget* focus = view.focusWidget();
        QTest::keyClick(focus ? focus : &view, key);
    }
};

// Whether the label has the style's button margin and frame on both of its sides.
bool labelHasRoom(const QPushButton* button) {
    // Measures the text with its mnemonic marker taken out, then asks for the margin on both
    // sides: a label 50 wide with a margin of 6 needs a button of at least 62.
    const QStyle* style = button->style();
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                       style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const int label = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
    // Without margin > 0, a style that reports no margin would pass with the text touching the
    // frame.
    return margin > 0 && button->width() >= label + 2 * margin;
}

} // namespace

class TestPresetPackPickerView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withoutPacksNothingCanBeAdded() {
        Picker p({});
        QVERIFY(p.show());
        QVERIFY(p.view.emptyLabel());
        QVERIFY(p.view.emptyLabel()->isVisible());
        QCOMPARE(p.view.emptyLabel()->text(), QStringLiteral("No bundled packs found."));
        QVERIFY(p.view.choices().isEmpty());
        QVERIFY(!p.view.summaryLabel());
        QVERIFY(!p.view.addButton()->isEnabled());
        QCOMPARE(p.view.selection(), std::nullopt);

        p.press(Qt::Key_Return);
        // Calling add() directly goes round the disabled button, so the function itself must do
        // nothing without a selection.
        p.view.add();
        QVERIFY(p.added.isEmpty());
        QCOMPARE(p.cancels, 0);

        p.press(Qt::Key_Escape);
        QCOMPARE(p.cancels, 1);
        p.view.cancelButton()->click();
        // Escape and the button lead to the same callback, and each use is reported anew: 1, then
        // 2.
        QCOMPARE(p.cancels, 2);
        // The picker never dismisses itself.
        QVERIFY(p.view.isVisible());
    }

    void theFirstPackIsChosenOnShowAndReturnAddsIt() {
        const QList<PresetPackDocument> packs{
            pack(QStringLiteral("Code"), {"Clarify", "Commit"}, QStringLiteral("For code.")),
            pack(QStringLiteral("Mail"), {"Polish"})};
        Picker p(packs);
        // The choice is made on showing, not on construction.
        QCOMPARE(p.view.selection(), std::nullopt);
        QVERIFY(p.show());
        // The key is the stored name, the item names joined by "|", and their count, with "#"
        // between the three parts.
        QCOMPARE(p.view.selection(), std::optional(QStringLiteral("Code#Clarify|Commit#2")));
        QCOMPARE(p.view.choices().size(), 2);
        QVERIFY(p.view.choices().at(0)->isChecked());
        QCOMPARE(p.view.choices().at(1)->text(), QStringLiteral("Mail"));
        QVERIFY(p.view.summaryLabel()->isVisible());
        QCOMPARE(p.view.summaryLabel()->text(), QStringLiteral("2 presets. For code."));
        QVERIFY(p.view.addButton()->isEnabled());
        QCOMPARE(p.view.size(), QSize(420, 320));

        // Return adds even while the radio group has the keyboard.
        p.view.choices().at(0)->setFocus();
        p.press(Qt::Key_Return);
        QCOMPARE(p.added, QList<PresetPackDocument>{packs.at(0)});

        // Clicking the other radio button moves the selection, and both the summary and the pack
        // handed over must follow it.
        p.view.choices().at(1)->click();
        QCOMPARE(p.view.summaryLabel()->text(), QStringLiteral("1 preset"));
        p.view.addButton()->click();
        QCOMPARE(p.added.size(), 2);
        QCOMPARE(p.added.at(1), packs.at(1));
        QCOMPARE(p.cancels, 0);
    }

    // The two buttons stand apart by the style's spacing, and their labels keep off the frame.
    void theButtonsHaveTheStylesRoom() {
        Picker p({pack(QStringLiteral("Code"), {"Clarify"})});
        QVERIFY(p.show());
        const QPushButton* cancel = p.view.cancelButton();
        const QPushButton* add = p.view.addButton();
        const QStyle* style = p.view.style();
        // A style answers with a negative number when its spacing depends on the kinds of widget
        // involved; the spacing between two push buttons is then asked for instead.
        int spacing = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &p.view);
        if (spacing < 0)
            spacing = style->combinedLayoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                   Qt::Horizontal, nullptr, &p.view);
        QVERIFY(spacing > 0);
        // x + width is the first pixel past the Cancel button, so the difference is the bare gap.
        // It also fixes the order, with Cancel on the left.
        QCOMPARE(add->x() - (cancel->x() + cancel->width()), spacing);
        QVERIFY(labelHasRoom(cancel));
        QVERIFY(labelHasRoom(add));
    }

    void aChosenPackStaysChosenWhenShownAgain() {
        Picker p({pack(QStringLiteral("A"), {"x"}), pack(QStringLiteral("B"), {"y"})});
        QVERIFY(p.show());
        p.view.choices().at(1)->click();
        p.view.hide();
        QVERIFY(p.show());
        // The first pack is chosen on show only when there is no choice yet; otherwise this would
        // read "A#x#1".
        QCOMPARE(p.view.selection(), std::optional(QStringLiteral("B#y#1")));
    }

    void packsWithTheSameKeyHandOverTheFirst() {
        // The description is not part of the key, so both packs give "Twin#Fix#1".
        const QList<PresetPackDocument> packs{
            pack(QStringLiteral("Twin"), {"Fix"}, QStringLiteral("first")),
            pack(QStringLiteral("Twin"), {"Fix"}, QStringLiteral("second"))};
        Picker p(packs);
        QVERIFY(p.show());
        p.view.choices().at(1)->click();
        QCOMPARE(p.view.selection(), std::optional(QStringLiteral("Twin#Fix#1")));
        // The second button was clicked, yet the summary is the first pack's, because the lookup
        // by key stops at the first match.
        QCOMPARE(p.view.summaryLabel()->text(), QStringLiteral("1 preset. first"));
        p.view.addButton()->click();
        QCOMPARE(p.added, QList<PresetPackDocument>{packs.at(0)});
    }

    void packKey_data() {
        QTest::addColumn<PresetPackDocument>("pack");
        QTest::addColumn<QString>("key");
        QTest::newRow("named") << pack(QStringLiteral("Writing"), {"Fix", "Shorten"})
                               << "Writing#Fix|Shorten#2";
        // A missing name leaves its part empty but keeps the separator.
        QTest::newRow("unnamed") << pack(std::nullopt, {"Fix"}) << "#Fix#1";
        // The key takes names untrimmed, unlike displayName(), which strips the spaces around
        // them.
        QTest::newRow("name as stored") << pack(QStringLiteral(" W "), {" Fix"}) << " W # Fix#1";
    }
    void packKey() {
        // The fetched variable hides the helper function pack() inside this slot.
        QFETCH(PresetPackDocument, pack);
        QFETCH(QString, key);
        QCOMPARE(PresetPackPickerView::packKey(pack), key);
    }

    void displayName_data() {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("named") << std::optional<QString>("Writing") << "Writing";
        QTest::newRow("trimmed") << std::optional<QString>(" Writing \n") << "Writing";
        QTest::newRow("no name") << std::optional<QString>() << "Untitled Pack";
        // A name that is empty once trimmed counts as no name.
        QTest::newRow("blank") << std::optional<QString>("  \n") << "Untitled Pack";
    }
    void displayName() {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, shown);
        QCOMPARE(PresetPackPickerView::displayName(pack(name, {"Fix"})), shown);
        // The radio button must carry the same text as the static function gives. It exists from
        // construction, so the picker is not shown.
        Picker p({pack(name, {"Fix"})});
        QCOMPARE(p.view.choices().first()->text(), shown);
    }

    void summary_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<QString>>("description");
        QTest::addColumn<QString>("summary");
        QTest::newRow("description trimmed")
            << 3 << std::optional<QString>("  For e-mail.\n") << "3 presets. For e-mail.";
        QTest::newRow("no description") << 2 << std::optional<QString>() << "2 presets";
        // A blank description must not leave the separating ". " behind.
        QTest::newRow("blank description") << 2 << std::optional<QString>(" \n\t") << "2 presets";
        QTest::newRow("one") << 1 << std::optional<QString>() << "1 preset";
    }
    void summary() {
        QFETCH(int, count);
        QFETCH(std::optional<QString>, description);
        QFETCH(QString, summary);
        QStringList items;
        // A count of 3 makes P0, P1 and P2; only the number of items reaches the summary.
        for (int i = 0; i < count; ++i)
            items.append(QStringLiteral("P%1").arg(i));
        QCOMPARE(PresetPackPickerView::summary(pack(QStringLiteral("N"), items, description)),
                 summary);
    }
};

QTEST_MAIN(TestPresetPackPickerView)
#include "tst_preset_pack_picker_view.moc"
