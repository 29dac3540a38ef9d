/*
 * Checks which sidebar item the main window model selects when the window is prepared, and when
 * its setters send change signals. Selections in the table rows are plain words, and one helper
 * turns both the starting and the expected word into items, so the two can be compared directly.
 * Each test, and each table row, builds its own set of presets with its own model, so nothing
 * carries over between them.
 */
#include "window/window_fixture.h"

#include <QSignalSpy>
#include <QTest>

using quillet::MainSidebarItem;
using windowfixture::Presets;

namespace {

// How a selection is written in the tables: "none", "settings", a preset's name, or "gone"
// for a preset that no longer exists.
std::optional<MainSidebarItem> itemFor(const Presets& f, const QString& text, const QUuid& gone) {
    // The three reserved words are matched before preset names, so a row cannot refer to a preset
    // that is itself called "none", "settings" or "gone".
    if (text == QLatin1String("none"))
        return std::nullopt;
    if (text == QLatin1String("settings"))
        return MainSidebarItem::settings();
    if (text == QLatin1String("gone"))
        return MainSidebarItem::preset(gone);
    return MainSidebarItem::preset(f.idOf(text));
}

} // namespace

class TestMainWindowModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prepareSelection_data() {
        QTest::addColumn<QStringList>("presets");
        // A zero-based index into the row's presets: with A, B, C and active 1, an empty selection
        // becomes B.
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("showingSettings");
        QTest::addColumn<QString>("after");
        const QStringList abc{"A", "B", "C"};
        QTest::newRow("empty store") << QStringList() << 0 << "none" << false << "none";
        QTest::newRow("empty store, settings")
            << QStringList() << 0 << "none" << true << "settings";
        QTest::newRow("nothing selected: the active preset") << abc << 1 << "none" << false << "B";
        QTest::newRow("settings: the active preset") << abc << 2 << "settings" << false << "C";
        // The active preset is C here, so ending on A shows that the selection was kept and not
        // replaced by the active one.
        QTest::newRow("a preset stays") << abc << 2 << "A" << false << "A";
        QTest::newRow("a deleted preset stays") << abc << 0 << "gone" << false << "gone";
        QTest::newRow("settings asked for, from a preset") << abc << 0 << "B" << true << "settings";
        QTest::newRow("settings asked for, from nothing")
            << abc << 0 << "none" << true << "settings";
    }
    void prepareSelection() {
        QFETCH(QStringList, presets);
        QFETCH(int, active);
        QFETCH(QString, before);
        QFETCH(bool, showingSettings);
        QFETCH(QString, after);
        Presets f(presets, active);
        // One id serves both conversions below; a fresh one for each would make "gone" before and
        // "gone" after unequal.
        const QUuid gone = QUuid::createUuid();
        f.model->setSelection(itemFor(f, before, gone));
        f.model->prepareSelection(showingSettings);
        QCOMPARE(f.model->selection(), itemFor(f, after, gone));
    }

    void activeIDOfNoPresetFallsBackToTheFirst() {
        Presets f({"A", "B"});
        // A random id matches neither A nor B, so only the fallback can give the first preset.
        f.store->setActivePresetID(QUuid::createUuid());
        f.model->prepareSelection(false);
        QCOMPARE(f.model->selection(), std::optional(MainSidebarItem::preset(f.id(0))));
    }

    void settersNotifyOnlyOnARealChange() {
        Presets f({"A", "B"});
        QSignalSpy selection(f.model.get(), &quillet::MainWindowModel::selectionChanged);
        QSignalSpy picker(f.model.get(), &quillet::MainWindowModel::isShowingPackPickerChanged);

        f.model->setSelection(MainSidebarItem::preset(f.id(0)));
        f.model->setSelection(MainSidebarItem::preset(f.id(0)));
        QCOMPARE(selection.size(), 1);
        f.model->setSelection(MainSidebarItem::preset(f.id(1)));
        f.model->setSelection(MainSidebarItem::settings());
        f.model->setSelection(MainSidebarItem::settings());
        // The spy's count runs on from 1: B and the first switch to settings add two, the repeated
        // settings none.
        QCOMPARE(selection.size(), 3);
        f.model->setSelection(std::nullopt);
        f.model->setSelection(std::nullopt);
        QCOMPARE(selection.size(), 4);
        // Preparing onto what is already there notifies nobody.
        f.model->setSelection(MainSidebarItem::preset(f.id(0)));
        // Drops the signals counted so far, including the one from selecting A just above, so that
        // zero below speaks for prepareSelection alone.
        selection.clear();
        f.model->prepareSelection(false);
        QCOMPARE(selection.size(), 0);

        f.model->setShowingPackPicker(false);
        QCOMPARE(picker.size(), 0);
        f.model->setShowingPackPicker(true);
        f.model->setShowingPackPicker(true);
        QCOMPARE(picker.size(), 1);
        f.model->setShowingPackPicker(false);
        QCOMPARE(picker.size(), 2);

        // The change callback is for changes to the presets, which the view makes; selecting
        // and showing the picker never call it.
        QCOMPARE(f.changes, 0);
    }

    // Guards the comparison of items: a null id must not be enough to make a preset equal to
    // settings.
    void aPresetWithANullIDIsNotTheSettingsItem() {
        QVERIFY(MainSidebarItem::preset(QUuid()) != MainSidebarItem::settings());
    }
};

// Runs on a QCoreApplication, so no display is needed and nothing used here may create a widget.
QTEST_GUILESS_MAIN(TestMainWindowModel)
#include "tst_main_window_model.moc"
