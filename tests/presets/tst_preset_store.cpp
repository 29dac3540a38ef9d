/*
 * Drives the preset store against real stored settings and checks three things side by side: the
 * list in memory, what was saved, and how often the change signals fired. Settings are cleared
 * before each test, and many tests then open ThreePresets, which stores A, B and C before creating
 * a store on them and begins counting signals once that store is loaded. Saved values are read
 * back through onDisk and storedList() and not through the store, so a change that stayed in
 * memory is noticed. Some tests write to the settings behind the store's back, to see whether a
 * later call writes again.
 */
#include "support/pack_fixture.h"
#include "support/stored_settings.h"

#include "platform/user_defaults.h"
#include "presets/preset_store.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using quillet::Preset;
using quillet::PresetPackDocument;
using quillet::PresetPackError;
using quillet::PresetStore;
using quillet::UserDefaults;
using storedsettings::idText;
using storedsettings::onDisk;

namespace {

// Decodes what is saved at this moment. value() throws if an element cannot be read, so a badly
// saved preset stops the test instead of going missing from the list. With nothing saved the
// result is an empty list.
QList<Preset> storedList() {
    QList<Preset> presets;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(onDisk(PresetStore::presetsKey).toByteArray()).array())
        presets.append(Preset::fromJson(value).value());
    return presets;
}

// Takes the second default, which does not depend on the on-device model, and renames it. Each
// call brings a new id, so two presets with the same name are still different presets.
Preset named(const QString& name) {
    Preset preset = Preset::defaultPresets(false).at(1);
    preset.name = name;
    return preset;
}

// A store opened on three stored presets A, B, C with the given one active.
struct ThreePresets {
    QList<Preset> presets{named(QStringLiteral("A")), named(QStringLiteral("B")),
                          named(QStringLiteral("C"))};
    // Declared before the spies, so it is destroyed after them and they never outlive the object
    // they watch.
    std::unique_ptr<PresetStore> store;
    std::unique_ptr<QSignalSpy> listSpy;
    std::unique_ptr<QSignalSpy> activeSpy;

    // The order matters: the settings are filled first because the store reads them when it is
    // constructed, and the spies are attached last so that their counts start at zero after
    // loading.
    explicit ThreePresets(int active = 0) {
        auto& defaults = UserDefaults::standard();
        QJsonArray array;
        for (const Preset& preset : presets)
            array.append(preset.toJson());
        defaults.setValue(PresetStore::presetsKey, QJsonDocument(array).toJson());
        defaults.setValue(PresetStore::activePresetKey, idText(presets.at(active).id));
        store = std::make_unique<PresetStore>(defaults);
        listSpy = std::make_unique<QSignalSpy>(store.get(), &PresetStore::presetsChanged);
        activeSpy = std::make_unique<QSignalSpy>(store.get(), &PresetStore::activePresetIDChanged);
    }
    // Reads from the fixture's own copy of the list, so an index means the same preset even after
    // the store has moved or deleted some.
    QUuid id(int i) const { return presets.at(i).id; }
};

} // namespace

class TestPresetStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test and before each row of a table. The check makes sure
    // that clearing worked; a list left by an earlier test would otherwise decide the next one.
    void init() {
        storedsettings::clear();
        QVERIFY(!UserDefaults::standard().contains(PresetStore::presetsKey));
    }

    void firstLaunchInstallsTheDefaults() {
        // An active id without a list to go with it. Opening the store removes it, since there is
        // no preset it could refer to.
        UserDefaults::standard().setValue(PresetStore::activePresetKey, QStringLiteral("x"));
        PresetStore store(UserDefaults::standard());
        // Opening a store does not install anything; the defaults come with
        // ensureDefaultPresets(). That leaves time to connect to the signals in between.
        QVERIFY(store.presets().isEmpty());
        QVERIFY(!store.activePresetID());
        QVERIFY(!store.activePreset());
        QVERIFY(!onDisk(PresetStore::activePresetKey).isValid());

        QSignalSpy listSpy(&store, &PresetStore::presetsChanged);
        QSignalSpy activeSpy(&store, &PresetStore::activePresetIDChanged);
        store.ensureDefaultPresets(true);
        QCOMPARE(store.presets().size(), 3);
        QCOMPARE(store.presets().first().providerID, QStringLiteral("onDevice"));
        // Installing the list also makes its first preset the active one, with one signal for each
        // of the two changes.
        QCOMPARE(store.activePresetID(), std::optional(store.presets().first().id));
        QCOMPARE(listSpy.size(), 1);
        QCOMPARE(activeSpy.size(), 1);
        QCOMPARE(storedList(), store.presets());
        QCOMPARE(onDisk(PresetStore::activePresetKey).toString(),
                 idText(store.presets().first().id));
        // Compact, with the slash of the model id escaped.
        const QByteArray bytes = onDisk(PresetStore::presetsKey).toByteArray();
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(bytes.contains(R"(openai\/gpt-oss-120b)"));

        // The list is no longer empty, so this call does nothing, although its argument asks for a
        // different first preset. Defaults once installed do not follow later changes in what the
        // device offers.
        store.ensureDefaultPresets(false);
        QCOMPARE(listSpy.size(), 1);
        QCOMPARE(store.presets().first().providerID, QStringLiteral("onDevice"));

        PresetStore reopened(UserDefaults::standard());
        QCOMPARE(reopened.presets(), store.presets());
        QCOMPARE(reopened.activePresetID(), store.activePresetID());
    }

    void anUnreadableStoredListIsSetAsideBeforeTheDefaultsReplaceIt_data() {
        QTest::addColumn<QVariant>("stored");
        // An object left open on purpose, which lets each row add the remaining keys and the
        // closing brackets.
        const QByteArray preset = R"({"id":"6F1C2A4E-0B7D-4C55-9A3E-1D2B3C4D5E6F","name":"Mine",)"
                                  R"("providerID":"groq","model":"m","instructions":"i")";
        QTest::newRow("not JSON") << QVariant(QByteArray("[{\"id\":"));
        QTest::newRow("not an array") << QVariant(QByteArray(R"({"presets":[]})"));
        // One bad element makes the whole list unreadable. Dropping that element and keeping the
        // others would lose it at the next save.
        QTest::newRow("an element without validatesEdits") << QVariant("[" + preset + "}]");
        QTest::newRow("a temperature beyond any double")
            << QVariant("[" + preset + R"(,"temperature":1e400,"validatesEdits":true}])");
        // The characters would be a valid empty list, but the value is stored as text where bytes
        // are expected, so the type alone makes it unreadable.
        QTest::newRow("a text, not data") << QVariant(QStringLiteral("[]"));
        QTest::newRow("a name with an escaped lone surrogate")
            << QVariant(QByteArray("[" + preset + R"(,"validatesEdits":true}])")
                            .replace("Mine", R"(Mine\ud800)"));
    }
    void anUnreadableStoredListIsSetAsideBeforeTheDefaultsReplaceIt() {
        QFETCH(QVariant, stored);
        UserDefaults::standard().setValue(PresetStore::presetsKey, stored);

        // Has to come before the store is opened, or the warning could pass unnoticed. Qt Test
        // also fails the test if the announced message never appears.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("unreadable; kept under quillet.presets.unreadable"));
        PresetStore store(UserDefaults::standard());
        // An unreadable list counts as empty, which is why the next call goes on to install the
        // defaults under the same key.
        QVERIFY(store.presets().isEmpty());
        store.ensureDefaultPresets(false);
        QCOMPARE(storedList().size(), 3);
        QCOMPARE(onDisk(PresetStore::unreadablePresetsKey), stored);
    }

    void anEarlierSetAsideCopyIsNeverOverwritten() {
        auto& defaults = UserDefaults::standard();
        // Plays one start of the program: an unreadable list lies under the main key, the store
        // sets it aside, and the defaults then take its place. The store is gone again when the
        // lambda returns, so the next start begins with a new one.
        const auto startWith = [&](const QByteArray& unreadable) {
            defaults.setValue(PresetStore::presetsKey, unreadable);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unreadable; kept under"));
            PresetStore store(defaults);
            store.ensureDefaultPresets(false);
        };
        startWith("first");
        startWith("second");
        startWith("first"); // already kept: no third copy
        startWith("third");
        QCOMPARE(onDisk(PresetStore::unreadablePresetsKey).toByteArray(), QByteArray("first"));
        QCOMPARE(onDisk(PresetStore::unreadablePresetsKey + "-2").toByteArray(),
                 QByteArray("second"));
        // The third distinct content gets "-3": the first took the plain key and the second "-2",
        // while the repeated "first" matched an existing copy and used no number. A key ending in
        // "-4" would mean that the repeat had been stored again.
        QCOMPARE(onDisk(PresetStore::unreadablePresetsKey + "-3").toByteArray(),
                 QByteArray("third"));
        QVERIFY(!onDisk(PresetStore::unreadablePresetsKey + "-4").isValid());
    }

    // Tries the three ways in: add(), update() and importPack(). A preset with such a temperature
    // is not refused but kept without it.
    void aTemperatureThatIsNotFiniteNeverReachesTheStore() {
        ThreePresets fixture;
        Preset infinite = named(QStringLiteral("D"));
        infinite.temperature = qInf();
        fixture.store->add(infinite);
        Preset nan = fixture.presets.at(0);
        nan.temperature = qQNaN();
        fixture.store->update(nan);
        PresetPackDocument pack = PresetPackDocument::fromPresets({named(QStringLiteral("E"))});
        pack.presets[0].temperature = -qInf();
        // Imported as a copy, so E joins the end of the list and no error is reported. The order
        // is now A, B, C, D, E, which explains the indexes 3, 0 and 4 below.
        QVERIFY(!fixture.store->importPack(pack, true).error);

        // All saved, without the temperature, and later saves keep working.
        QCOMPARE(storedList().size(), 5);
        QVERIFY(!storedList().at(3).temperature);
        QVERIFY(!storedList().at(0).temperature);
        QVERIFY(!storedList().at(4).temperature);
        // Taken from the store and not from the local variable, which still holds the infinite
        // temperature.
        Preset renamed = fixture.store->presets().at(3);
        renamed.name = QStringLiteral("D2");
        fixture.store->update(renamed);
        QCOMPARE(storedList().at(3).name, QStringLiteral("D2"));
        // Memory and saved list agree, so the temperature was removed from the list itself and not
        // just while writing.
        QCOMPARE(storedList(), fixture.store->presets());
    }

    void theStoredActiveIDIsCheckedOnLoad_data() {
        QTest::addColumn<QString>("form"); // how the id of preset 1 or 2 is stored
        QTest::addColumn<int>("active");
        // The usable ids point to presets 1 and 2 and the unusable ones are expected to give 0, so
        // a fallback to the first preset cannot be mistaken for a match.
        QTest::newRow("upper case") << "upper" << 1;
        QTest::newRow("lower case") << "lower" << 2;
        QTest::newRow("unknown id") << "unknown" << 0;
        QTest::newRow("not a UUID") << "name" << 0;
        QTest::newRow("not a text") << "number" << 0;
    }
    void theStoredActiveIDIsCheckedOnLoad() {
        QFETCH(QString, form);
        QFETCH(int, active);
        // Opened for the list it stores. The key is changed afterwards, and a second store then
        // loads the result.
        ThreePresets fixture;
        const QVariant stored = form == "upper"     ? QVariant(idText(fixture.id(1)))
                                : form == "lower"   ? QVariant(idText(fixture.id(2)).toLower())
                                : form == "unknown" ? QVariant(idText(QUuid::createUuid()))
                                : form == "name"    ? QVariant(QStringLiteral("B"))
                                                    : QVariant(7);
        UserDefaults::standard().setValue(PresetStore::activePresetKey, stored);
        PresetStore store(UserDefaults::standard());
        QCOMPARE(store.activePresetID(), std::optional(fixture.id(active)));
        // Loading also repairs the saved value: a lower-case id is rewritten in the usual form,
        // and one that cannot be used is replaced by the id of the first preset.
        QCOMPARE(onDisk(PresetStore::activePresetKey).toString(), idText(fixture.id(active)));
    }

    void activePresetFallsBackToTheFirst() {
        ThreePresets fixture(2);
        QCOMPARE(fixture.store->activePreset()->name, QStringLiteral("C"));
        // This setter takes an id that no preset has, unlike selectPreset(), which ignores it. The
        // fallback to the first preset happens when activePreset() looks the id up.
        fixture.store->setActivePresetID(QUuid::createUuid());
        QCOMPARE(fixture.store->activePreset()->name, QStringLiteral("A"));
        // Clearing the id removes the key from the settings, while activePreset() still offers the
        // first preset.
        fixture.store->setActivePresetID(std::nullopt);
        QCOMPARE(fixture.store->activePreset()->name, QStringLiteral("A"));
        QVERIFY(!onDisk(PresetStore::activePresetKey).isValid());
    }

    void signalsFireOnlyOnARealChange() {
        ThreePresets fixture(1);
        // An equal list is assigned, so no change is announced.
        fixture.store->setPresets(fixture.store->presets());
        // Assigning the same id still writes the key, without a signal.
        UserDefaults::standard().remove(PresetStore::activePresetKey);
        fixture.store->setActivePresetID(fixture.id(1));
        QCOMPARE(onDisk(PresetStore::activePresetKey).toString(), idText(fixture.id(1)));
        // None of these three calls may signal: an unknown id is not selected, an update equal to
        // the stored preset changes nothing, and an update for an id outside the list does not add
        // it.
        fixture.store->selectPreset(QUuid::createUuid());
        fixture.store->update(fixture.store->presets().at(0));
        fixture.store->update(named(QStringLiteral("not stored")));
        QCOMPARE(fixture.listSpy->size(), 0);
        QCOMPARE(fixture.activeSpy->size(), 0);

        fixture.store->selectPreset(fixture.id(2));
        QCOMPARE(fixture.activeSpy->size(), 1);
        QCOMPARE(onDisk(PresetStore::activePresetKey).toString(), idText(fixture.id(2)));
    }

    void operationsThatChangeNothingWriteNothing() {
        ThreePresets fixture;
        // A marker written behind the store's back survives only if it saves nothing.
        UserDefaults::standard().setValue(PresetStore::presetsKey, QByteArray("marker"));
        fixture.store->update(fixture.store->presets().at(0));
        fixture.store->update(named(QStringLiteral("not stored")));
        // Does save something, but under the key of the active id, so the marker under the list's
        // key stays.
        fixture.store->selectPreset(fixture.id(1));
        fixture.store->ensureDefaultPresets(true);
        QCOMPARE(onDisk(PresetStore::presetsKey).toByteArray(), QByteArray("marker"));

        // The counterpart to the checks above: one changed field has to replace the marker with
        // the complete list and signal once, or the test would also pass for a store that never
        // saves.
        Preset changed = fixture.store->presets().at(1);
        changed.instructions = QStringLiteral("Other.");
        fixture.store->update(changed);
        QCOMPARE(storedList().at(1), changed);
        QCOMPARE(fixture.listSpy->size(), 1);
        QCOMPARE(fixture.store->activePresetID(), std::optional(fixture.id(1)));
    }

    void deleting_data() {
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("deleted"); // -1: an id that no preset has
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("activeAfter");
        QTest::addColumn<QString>("returned");
        // The id passed as a list view does, straight from the store's own list, with a
        // handler that allocates while the list is replaced.
        QTest::addColumn<bool>("fromTheList");
        // The returned id belongs to the preset that moves into the gap: deleting B from A, B, C
        // returns C, and deleting A returns B. When the last one goes there is nothing behind it,
        // so the new last one is returned.
        QTest::newRow("active last of three") << 2 << 2 << QStringList{"A", "B"} << "B"
                                              << "B" << false;
        QTest::newRow("active middle") << 1 << 1 << QStringList{"A", "C"} << "C"
                                       << "C" << false;
        // The returned and the active preset differ here: B moves into the gap, while C stays
        // active because it was not the one deleted.
        QTest::newRow("non-active first") << 2 << 0 << QStringList{"B", "C"} << "C"
                                          << "B" << false;
        // Nothing is removed and B stays active, but the call still returns an id, that of the
        // first preset.
        QTest::newRow("unknown id") << 1 << -1 << QStringList{"A", "B", "C"} << "B"
                                    << "A" << false;
        QTest::newRow("active middle, id from the list") << 1 << 1 << QStringList{"A", "C"} << "C"
                                                         << "C" << true;
    }
    void deleting() {
        QFETCH(int, active);
        QFETCH(int, deleted);
        QFETCH(QStringList, remaining);
        QFETCH(QString, activeAfter);
        QFETCH(QString, returned);
        QFETCH(bool, fromTheList);
        ThreePresets fixture(active);
        // Lists as large as the store's take over the memory its old list gives back.
        QList<QList<Preset>> taken;
        if (fromTheList)
            connect(fixture.store.get(), &PresetStore::presetsChanged, this, [&] {
                // Four lists of three presets have the size of the old list and are held until the
                // test ends. If the store still read the id through a reference into the released
                // list, it would now find other data there.
                for (int i = 0; i < 4; ++i)
                    taken.append(QList<Preset>(3, named(QStringLiteral("X"))));
            });
        const QUuid id = deleted < 0 ? QUuid::createUuid() : fixture.id(deleted);
        // In the first case the argument refers into the list that the call is about to change. In
        // the second it is an independent copy.
        const std::optional<QUuid> next =
            fromTheList ? fixture.store->deletePreset(fixture.store->presets().at(deleted).id)
                        : fixture.store->deletePreset(id);

        QStringList names;
        for (const Preset& preset : storedList())
            names.append(preset.name);
        QCOMPARE(names, remaining);
        QCOMPARE(fixture.store->presets(), storedList());
        // Holds for the unknown id as well: the list is announced once although it stayed the
        // same.
        QCOMPARE(fixture.listSpy->size(), 1);
        QCOMPARE(fixture.store->activePreset()->name, activeAfter);
        QCOMPARE(onDisk(PresetStore::activePresetKey).toString(),
                 idText(*fixture.store->activePresetID()));
        QVERIFY(next);
        // Searches the original three presets, because the table names the expected preset and the
        // call returns an id.
        const auto returnedPreset = std::find_if(fixture.presets.cbegin(), fixture.presets.cend(),
                                                 [&](const Preset& p) { return p.id == *next; });
        QCOMPARE(returnedPreset->name, returned);
    }

    void theLastPresetIsNeverDeleted() {
        const Preset only = named(QStringLiteral("Only"));
        UserDefaults::standard().setValue(PresetStore::presetsKey,
                                          QJsonDocument(QJsonArray{only.toJson()}).toJson());
        PresetStore store(UserDefaults::standard());
        QSignalSpy listSpy(&store, &PresetStore::presetsChanged);
        // The call gives back the id of the preset it kept, so the caller still has something to
        // select.
        QCOMPARE(store.deletePreset(only.id), std::optional(only.id));
        QCOMPARE(store.presets().size(), 1);
        QCOMPARE(listSpy.size(), 0);

        // Called by hand to clear the settings halfway through, so that the second store opens
        // without a list. This is the one case where deleting returns no id.
        init();
        PresetStore empty(UserDefaults::standard());
        QCOMPARE(empty.deletePreset(only.id), std::optional<QUuid>());
    }

    void moving_data() {
        QTest::addColumn<QList<int>>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("order");
        // The target is a gap in the list as it was before the move, counted from 0. Three is
        // therefore the end of a list of three, and moving the first preset to gap 2 puts it
        // behind B, giving B, A, C.
        QTest::newRow("to its own place") << QList<int>{1} << 1 << QStringList{"A", "B", "C"};
        QTest::newRow("first to the end") << QList<int>{0} << 3 << QStringList{"B", "C", "A"};
        QTest::newRow("last to the front") << QList<int>{2} << 0 << QStringList{"C", "A", "B"};
        // A and C go to the gap before B and keep their order: A, C, B.
        QTest::newRow("two keep their order")
            << QList<int>{0, 2} << 1 << QStringList{"A", "C", "B"};
        QTest::newRow("just after itself") << QList<int>{0} << 2 << QStringList{"B", "A", "C"};
    }
    void moving() {
        QFETCH(QList<int>, from);
        QFETCH(int, to);
        QFETCH(QStringList, order);
        ThreePresets fixture(1);
        // The indexes are passed as a set, so the order in which they were chosen carries no
        // meaning.
        fixture.store->move(QSet<int>(from.cbegin(), from.cend()), to);
        QStringList names;
        for (const Preset& preset : storedList())
            names.append(preset.name);
        QCOMPARE(names, order);
        QCOMPARE(fixture.listSpy->size(), 1); // even when nothing moved
        // The active preset is remembered by id, so it is still B wherever B ends up.
        QCOMPARE(fixture.store->activePresetID(), std::optional(fixture.id(1)));
    }

    void newPresetsCopyTheirTemplate() {
        PresetStore empty(UserDefaults::standard());
        // With no preset to copy, the first default for a device without an on-device model serves
        // as the template. It checks edits, but a new preset does not, so that flag is reset and
        // not copied.
        const Preset fromDefaults = empty.makeNewPreset();
        QCOMPARE(fromDefaults.name, QStringLiteral("New Preset"));
        QCOMPARE(fromDefaults.providerID, QStringLiteral("groq"));
        QCOMPARE(fromDefaults.model, QStringLiteral("openai/gpt-oss-120b"));
        QCOMPARE(fromDefaults.instructions, Preset::defaultPresets(false).first().instructions);
        QVERIFY(!fromDefaults.validatesEdits);
        // The call just builds a preset; adding it is left to the caller.
        QVERIFY(empty.presets().isEmpty());

        ThreePresets fixture(2);
        Preset source = fixture.presets.at(2);
        source.reasoningEffort = QStringLiteral("high");
        source.validatesEdits = true;
        // A given template takes precedence, and its values are taken as passed in, not as stored:
        // the reasoning effort was set on the local copy alone.
        const Preset copy = fixture.store->makeNewPreset(source);
        QVERIFY(copy.id != source.id);
        QCOMPARE(copy.reasoningEffort, source.reasoningEffort);
        QVERIFY(!copy.validatesEdits);
        // Without an argument the template comes from the stored presets, so the instructions are
        // theirs and not those of the first default used for an empty store.
        QCOMPARE(fixture.store->makeNewPreset().instructions, fixture.presets.at(2).instructions);
        QCOMPARE(fixture.listSpy->size(), 0);
    }

    void packDocumentsFollowTheStoreOrder() {
        ThreePresets fixture;
        // A set has no order, so the items follow the store: asking for C, A and an unknown id
        // gives A and C. The unknown id is passed over without an error.
        const PresetPackDocument chosen = fixture.store->makePackDocument(
            QSet<QUuid>{fixture.id(2), fixture.id(0), QUuid::createUuid()}, QStringLiteral("N"));
        QCOMPARE(chosen.presets.size(), 2);
        QCOMPARE(chosen.presets.at(0).name, QStringLiteral("A"));
        QCOMPARE(chosen.presets.at(1).name, QStringLiteral("C"));
        QCOMPARE(chosen.presets.at(0).id, std::optional(fixture.id(0)));
        QCOMPARE(chosen.name, std::optional<QString>(QStringLiteral("N")));
        // An empty set selects nothing, while no set at all selects everything. Mixing up the two
        // would export the full list when nothing is chosen.
        QVERIFY(fixture.store->makePackDocument(QSet<QUuid>{}).presets.isEmpty());
        QCOMPARE(fixture.store->makePackDocument(std::nullopt).presets.size(), 3);
    }

    void importReplacesFirstThenAdds() {
        ThreePresets fixture(0);
        PresetPackDocument pack =
            fixture.store->makePackDocument(QSet<QUuid>{fixture.id(1), fixture.id(2)});
        pack.presets[0].instructions = QStringLiteral("Changed B.");
        pack.presets[1].instructions = QStringLiteral("Changed C.");
        quillet::PresetPackItem extra = pack.presets[0];
        extra.id.reset();
        extra.name = QStringLiteral("  D  ");
        // Puts the item without an id first, so the pack reads D, B, C. The result must still list
        // the replaced B and C ahead of the added D.
        pack.presets.prepend(extra);

        const PresetStore::ImportResult result = fixture.store->importPack(pack, false);
        QVERIFY(!result.error);
        QCOMPARE(result.added, 1);
        QCOMPARE(result.replaced, 2);
        QCOMPARE(result.affectedIDs.size(), 3);
        QCOMPARE(result.affectedIDs.mid(0, 2), (QList<QUuid>{fixture.id(1), fixture.id(2)}));
        const QList<Preset> stored = storedList();
        QCOMPARE(stored.size(), 4);
        QCOMPARE(stored.at(1).instructions, QStringLiteral("Changed B."));
        // Replaced presets keep their places and added ones follow at the end, so D has index 3
        // and its generated id is the third affected one.
        QCOMPARE(stored.at(3).id, result.affectedIDs.at(2));
        QCOMPARE(stored.at(3).name, QStringLiteral("D"));
        QCOMPARE(fixture.listSpy->size(), 1); // the merged list, announced once
        QCOMPARE(fixture.store->activePresetID(), std::optional(fixture.id(0)));

        // The same pack imported as copies ignores its ids: nothing is replaced, and 4 stored
        // presets plus 3 new ones make 7.
        const PresetStore::ImportResult copies = fixture.store->importPack(pack, true);
        QCOMPARE(copies.added, 3);
        QCOMPARE(copies.replaced, 0);
        QCOMPARE(storedList().size(), 7);
    }

    void importedReplacementsThatChangeNothingWriteNothing() {
        ThreePresets fixture;
        // A marker written behind the store's back survives only if it saves nothing.
        UserDefaults::standard().setValue(PresetStore::presetsKey, QByteArray("marker"));
        const PresetPackDocument same = fixture.store->makePackDocument(QSet<QUuid>{fixture.id(1)});
        const PresetStore::ImportResult unchanged = fixture.store->importPack(same, false);
        // The counts report what the pack asked for and not what changed: the item matched a
        // stored preset and counts as replaced although it was identical.
        QCOMPARE(unchanged.replaced, 1);
        QCOMPARE(unchanged.added, 0);
        QCOMPARE(unchanged.affectedIDs, QList<QUuid>{fixture.id(1)});
        QCOMPARE(onDisk(PresetStore::presetsKey).toByteArray(), QByteArray("marker"));
        QCOMPARE(fixture.listSpy->size(), 0);

        // A new id given twice: the first item is added, the second replaces nothing.
        PresetPackDocument repeated = same;
        quillet::PresetPackItem first = same.presets.first();
        first.id = QUuid::createUuid();
        first.name = QStringLiteral("New");
        quillet::PresetPackItem again = first;
        again.name = QStringLiteral("Again");
        repeated.presets = {first, again};
        const PresetStore::ImportResult result = fixture.store->importPack(repeated, false);
        QCOMPARE(result.added, 1);
        QCOMPARE(result.replaced, 1);
        // Both items count, so the same id is listed twice, once as added and once as replaced.
        // The list grows by one, from 3 to 4, and the name stays "New".
        QCOMPARE(result.affectedIDs, (QList<QUuid>{*first.id, *first.id}));
        QCOMPARE(fixture.listSpy->size(), 1);
        QCOMPARE(storedList().size(), 4);
        QCOMPARE(storedList().last().name, QStringLiteral("New"));
    }

    void aLargePackImportsInOneWrite() {
        // Saving once per preset made this take about half an hour.
        ThreePresets fixture;
        PresetPackDocument pack = fixture.store->makePackDocument(QSet<QUuid>{fixture.id(0)});
        quillet::PresetPackItem item = pack.presets.first();
        // Without an id the item can be repeated as often as needed, and each repetition becomes a
        // preset of its own.
        item.id.reset();
        pack.presets = QList<quillet::PresetPackItem>(20000, item);
        QElapsedTimer timer;
        timer.start();
        const PresetStore::ImportResult result = fixture.store->importPack(pack, true);
        // The limit of 20 seconds is generous, so a slow machine should pass while a save for each
        // preset would not. The single signal checked below points to the same thing without a
        // clock.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(result.added, 20000);
        QCOMPARE(fixture.listSpy->size(), 1);
        QCOMPARE(storedList().size(), 20003);
    }

    void aRefusedImportChangesNothing_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<PresetPackError>("error");
        namespace fx = packfixture;
        using storedsettings::idText;
        using storedsettings::onDisk;
        QTest::newRow("empty") << fx::pack({}) << PresetPackError::emptyPack();
        // The first item is valid, which makes this the row that shows a refusal to be complete: A
        // must not be added before the second item is found to be bad.
        QTest::newRow("blank name in the second item")
            << fx::pack(fx::item("A") + "," + fx::item(" "))
            << PresetPackError::invalidPreset(QStringLiteral("empty name"));
        QTest::newRow("other kind")
            << QByteArray(R"({"formatVersion":1,"kind":"other","presets":[)" + fx::item("A") + "]}")
            << PresetPackError::wrongKind(QStringLiteral("other"));
    }
    void aRefusedImportChangesNothing() {
        QFETCH(QByteArray, json);
        QFETCH(PresetPackError, error);
        ThreePresets fixture(1);
        // Taken after the fixture has stored its presets. Comparing the whole file also catches a
        // write to another key or a rewrite of the same values in another form.
        const QByteArray before = storedsettings::fileBytes();
        // The rows must decode, or value() throws. The refusal tested here comes from the import,
        // which validates the document before it touches the list.
        const auto result =
            fixture.store->importPack(PresetPackDocument::decode(json).value(), false);
        QCOMPARE(result.error, std::optional(error));
        QVERIFY(result.affectedIDs.isEmpty());
        QCOMPARE(fixture.store->presets(), fixture.presets);
        QCOMPARE(storedsettings::fileBytes(), before);
        QCOMPARE(fixture.listSpy->size(), 0);
        QCOMPARE(fixture.activeSpy->size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPresetStore)
#include "tst_preset_store.moc"
