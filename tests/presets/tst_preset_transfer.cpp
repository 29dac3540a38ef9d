/*
 * Exercises preset import and export from end to end: a real store over the shared user settings,
 * real pack files in a temporary folder, and fake dialogs in place of the panels and alerts. A
 * test sets the answer the fake should give, starts a transfer, then checks what the fake
 * recorded, what the store and settings hold, and which signals were sent. Imports go through a
 * helper that supplies the chosen path and returns the id handed to the completion callback. The
 * settings and the object sending the import signal outlive a single test, so the setup has to run
 * before each one.
 */
#include "support/pack_fixture.h"
#include "support/stored_settings.h"

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "presets/preset_transfer.h"
#include "support/fake_transfer_dialogs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using quillet::FakeTransferDialogs;
using quillet::Preset;
using quillet::PresetPackDocument;
using quillet::PresetStore;
using quillet::PresetTransfer;
using quillet::UserDefaults;
namespace fx = packfixture;
using storedsettings::idText;
using storedsettings::onDisk;

// Qt Test runs the private slots as tests on a single instance, calling init before each one and
// before each data row. A slot ending in _data supplies the rows for the test of the same name.
class TestPresetTransfer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rebuilds the state a test may have changed. Settings are cleared before the store is created
    // over them, so presets from an earlier test cannot reach the new store. The spy is recreated
    // because it listens to a shared object, and a fresh one makes the counts start at zero.
    void init() {
        storedsettings::clear();
        m_dialogs = FakeTransferDialogs();
        m_store = std::make_unique<PresetStore>(UserDefaults::standard());
        m_store->ensureDefaultPresets(false);
        m_didImport =
            std::make_unique<QSignalSpy>(&PresetTransfer::shared(), &PresetTransfer::didImport);
    }

    void cancellingTheOpenPanelDoesNothing() {
        m_dialogs.openAnswer.reset();
        bool called = false;
        // The flag becomes true only if the callback runs and receives no id, so one check covers
        // both. The check follows directly, which means the callback has to run before
        // importPresets returns.
        PresetTransfer::importPresets(
            *m_store, this, [&](std::optional<QUuid> id) { called = !id; }, &m_dialogs);
        QVERIFY(called);
        QCOMPARE(m_dialogs.openPanels.size(), 1);
        QCOMPARE(m_dialogs.openPanels.first().message,
                 QStringLiteral("Import a Quillet preset pack."));
        QCOMPARE(m_dialogs.openPanels.first().prompt, QStringLiteral("Import"));
        QVERIFY(m_dialogs.alerts.isEmpty());
        QCOMPARE(m_didImport->size(), 0);
    }

    // Each row pairs file content with the exact alert text. The two bracketed markers are not
    // written to disk but select a special case in the test body.
    void aRefusedFileShowsItsSentenceAndChangesNothing_data() {
        QTest::addColumn<QByteArray>("content"); // "<missing>": no such file, "<huge>": too big
        QTest::addColumn<QString>("sentence");
        const QString invalid = QStringLiteral("This file is not a valid Quillet preset pack.");
        QTest::newRow("not JSON") << QByteArray("hello") << invalid;
        QTest::newRow("wrong shape") << QByteArray(R"({"presets":{}})") << invalid;
        QTest::newRow("item without instructions")
            << fx::pack(R"({"name":"A","providerID":"groq","model":"m","validatesEdits":true})")
            << invalid;
        // Inside the raw string the escape stays as six characters of JSON text. It names a low
        // surrogate with no high one before it, which is not valid Unicode text, so the whole pack
        // is refused.
        QTest::newRow("instructions with an escaped lone surrogate")
            << fx::pack(
                   R"({"name":"A","providerID":"groq","model":"m","instructions":"Fix \udc00 this.","validatesEdits":true})")
            << invalid;
        // This row and the next carry a well-formed preset, so the refusal can only come from the
        // kind or the version in the header.
        QTest::newRow("other kind")
            << QByteArray(R"({"formatVersion":1,"kind":"other.pack","presets":[)" + fx::item("A") +
                          "]}")
            << QStringLiteral("This file is not a Quillet preset pack.");
        QTest::newRow("version 2")
            << QByteArray(R"({"formatVersion":2,"kind":"quillet.preset-pack","presets":[)" +
                          fx::item("A") + "]}")
            << QStringLiteral("This pack uses a format version Quillet does not support yet.");
        QTest::newRow("empty") << fx::pack({})
                               << QStringLiteral("This pack does not contain any presets.");
        // The first preset is fine and the second has only spaces as its name. The refusal must
        // cover the whole pack: importing the good preset before finding the bad one would fail
        // the unchanged-store checks.
        QTest::newRow("blank name")
            << fx::pack(fx::item("A") + "," + fx::item("  "))
            << QStringLiteral("This pack has a preset that is missing a name or provider.");
        // The doubled backslash puts a JSON line-break escape into the pack, so the provider is
        // not empty text but counts as blank.
        QTest::newRow("blank provider")
            << fx::pack(fx::item("A", "\\n"))
            << QStringLiteral("This pack has a preset that is missing a name or provider.");
        QTest::newRow("huge file") << QByteArray("<huge>") << invalid;
        QTest::newRow("unreadable")
            << QByteArray("<missing>")
            << QStringLiteral("The pack could not be read. Check the file and try again.");
    }
    void aRefusedFileShowsItsSentenceAndChangesNothing() {
        QFETCH(QByteArray, content);
        QFETCH(QString, sentence);
        QString path;
        if (content == "<missing>") {
            // No test writes a file of this name. The folder is shared by all tests, so creating
            // one elsewhere would break this row.
            path = m_dir.filePath(QStringLiteral("absent.quillet.json"));
        } else if (content == "<huge>") {
            // A valid pack padded far beyond the bound with white space.
            QByteArray padded = fx::pack(fx::item("A"));
            // Trailing white space is legal JSON, so size alone makes this file unacceptable. The
            // padding equals the limit by itself, and the pack's own bytes take the total over it.
            padded.append(QByteArray(PresetPackDocument::maximumFileSize, ' '));
            path = packFile(padded);
        } else {
            path = packFile(content);
        }
        // The presets in memory and the raw settings bytes are both captured before the import, so
        // a change that reached only one of them would still be noticed.
        const QList<Preset> before = m_store->presets();
        const QByteArray storedBefore = storedsettings::fileBytes();
        QSignalSpy listSpy(m_store.get(), &PresetStore::presetsChanged);

        QCOMPARE(importFile(path), std::optional<QUuid>());
        QCOMPARE(m_dialogs.alerts.size(), 1);
        QCOMPARE(m_dialogs.alerts.first().title, QStringLiteral("Couldn’t import presets"));
        QCOMPARE(m_dialogs.alerts.first().informativeText, sentence);
        QCOMPARE(m_dialogs.alerts.first().button, QStringLiteral("Close"));
        QCOMPARE(m_store->presets(), before);
        QCOMPARE(storedsettings::fileBytes(), storedBefore);
        QCOMPARE(listSpy.size(), 0);
        QCOMPARE(m_didImport->size(), 0);
    }

    // The pack lists a new preset first and a changed copy of a stored one second. The reported id
    // must still be the replaced preset's, so replacements outrank additions whatever the order in
    // the file. The replaced preset keeps index 1, and the three defaults plus one addition give
    // four.
    void replacementsComeFirstInTheNotification() {
        const Preset stored = m_store->presets().at(1);
        PresetPackDocument pack = PresetPackDocument::fromPresets({stored});
        pack.presets[0].name = QStringLiteral("Renamed");
        quillet::PresetPackItem fresh = pack.presets[0];
        fresh.id = QUuid::createUuid();
        pack.presets.prepend(fresh);

        const std::optional<QUuid> selected = importFile(packFile(pack.encode().value()));
        QCOMPARE(selected, std::optional(stored.id));
        QCOMPARE(m_didImport->size(), 1);
        const QVariantMap userInfo = m_didImport->first().first().toMap();
        QCOMPARE(userInfo.value(PresetTransfer::firstAffectedIDKey).toString(), idText(stored.id));
        QCOMPARE(m_store->presets().at(1).name, QStringLiteral("Renamed"));
        QCOMPARE(m_store->presets().size(), 4);
        QVERIFY(m_dialogs.alerts.isEmpty());
    }

    void onlyAdditionsNotifyTheFirstAddedID() {
        const QUuid own = QUuid::createUuid();
        // The pack spells the id in lower case, while the notification must carry it in the form
        // idText produces. Keeping the id from the file is also what lets the returned value equal
        // it.
        const QByteArray item =
            fx::item("Mine", "groq", ",\"id\":\"" + idText(own).toLower().toUtf8() + "\"");
        QCOMPARE(importFile(packFile(fx::pack(item + "," + fx::item("Other")))),
                 std::optional(own));
        QCOMPARE(m_didImport->first().first().toMap().value(PresetTransfer::firstAffectedIDKey),
                 QVariant(idText(own)));
        // Three default presets plus the two added ones.
        QCOMPARE(m_store->presets().size(), 5);
    }

    // With no affected ids the signal is still sent, but its map is empty rather than holding a
    // blank id, so receivers have to test for the key.
    void postingWithoutIDsLeavesTheKeyOut() {
        PresetTransfer::postDidImport({});
        QCOMPARE(m_didImport->size(), 1);
        QVERIFY(m_didImport->first().first().toMap().isEmpty());
        QCOMPARE(PresetTransfer::didImportName, QStringLiteral("quillet.presetTransfer.didImport"));
    }

    void exportingEverything() {
        const QString target = m_dir.filePath(QStringLiteral("out.quillet.json"));
        m_dialogs.saveAnswer = target;
        bool done = false;
        PresetTransfer::exportAllPresets(
            *m_store, this, [&] { done = true; }, &m_dialogs);
        QVERIFY(done);
        QCOMPARE(m_dialogs.savePanels.size(), 1);
        QCOMPARE(m_dialogs.savePanels.first().fileName,
                 QStringLiteral("Quillet Presets.quillet.json"));
        QCOMPARE(m_dialogs.savePanels.first().message,
                 QStringLiteral("Export presets as a shareable pack."));
        QCOMPARE(m_dialogs.savePanels.first().prompt, QStringLiteral("Export"));

        const auto written = PresetPackDocument::readFile(target);
        QVERIFY(written.document);
        QCOMPARE(written.document->name, std::optional<QString>(QStringLiteral("Quillet Presets")));
        // Reading the file back and comparing it with a document built directly from the store
        // checks the whole round trip, not just the name.
        QCOMPARE(*written.document,
                 m_store->makePackDocument(std::nullopt, QStringLiteral("Quillet Presets")));
        QVERIFY(m_dialogs.alerts.isEmpty());
    }

    void exportingAnEmptyStoreShowsNoPanel() {
        init();
        storedsettings::clear();
        // The defaults are never requested for this store, so over cleared settings it holds no
        // presets.
        PresetStore empty(UserDefaults::standard());
        bool done = false;
        PresetTransfer::exportAllPresets(
            empty, this, [&] { done = true; }, &m_dialogs);
        // The store has presets here, but a newly created id matches none of them, so this export
        // also ends before a panel is shown. The completion callback is left empty, which the
        // export must accept.
        PresetTransfer::exportPresets({QUuid::createUuid()}, *m_store, this, {}, &m_dialogs);
        QVERIFY(done);
        QVERIFY(m_dialogs.savePanels.isEmpty());
    }

    void exportingOnePresetNamesTheFileAfterIt() {
        Preset preset = m_store->presets().at(2);
        // The outer spaces must vanish from the suggested file name and the slash must become a
        // hyphen, since a slash would otherwise act as a folder separator.
        preset.name = QStringLiteral(" Mail/Replies ");
        m_store->update(preset);
        const QString target = m_dir.filePath(QStringLiteral("one.quillet.json"));
        m_dialogs.saveAnswer = target;
        PresetTransfer::exportPresets({preset.id}, *m_store, this, {}, &m_dialogs);
        QCOMPARE(m_dialogs.savePanels.first().fileName,
                 QStringLiteral("Mail-Replies.quillet.json"));

        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
        // A single-preset pack has no top-level name, unlike the export of everything.
        QVERIFY(!written.contains(QStringLiteral("name")));
        QCOMPARE(written.value(QStringLiteral("presets")).toArray().size(), 1);

        // With two ids no single preset can name the file, so the general name is suggested. The
        // fake keeps adding to its list of panels, hence the check on the last entry.
        PresetTransfer::exportPresets({preset.id, m_store->presets().at(0).id}, *m_store, this, {},
                                      &m_dialogs);
        QCOMPARE(m_dialogs.savePanels.last().fileName,
                 QStringLiteral("Quillet Presets.quillet.json"));
    }

    void aCancelledOrFailedExport() {
        m_dialogs.saveAnswer.reset();
        PresetTransfer::exportAllPresets(*m_store, this, {}, &m_dialogs);
        QVERIFY(m_dialogs.alerts.isEmpty());

        // The parent folders do not exist, so the write fails. Cancelling above raised no alert,
        // which is why exactly one is expected now, and the callback must run even after a
        // failure.
        m_dialogs.saveAnswer = m_dir.filePath(QStringLiteral("no/such/folder/out.quillet.json"));
        bool done = false;
        PresetTransfer::exportAllPresets(
            *m_store, this, [&] { done = true; }, &m_dialogs);
        QVERIFY(done);
        QCOMPARE(m_dialogs.alerts.size(), 1);
        QCOMPARE(m_dialogs.alerts.first().title, QStringLiteral("Couldn’t export presets"));
        QCOMPARE(m_dialogs.alerts.first().button, QStringLiteral("Close"));
    }

    void aFailedWriteLeavesNothingBehind() {
        // The target is a folder: the atomic write cannot replace it and leaves no stray file.
        const QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("taken.quillet.json"));
        QVERIFY(QDir().mkpath(target));
        m_dialogs.saveAnswer = target;
        PresetTransfer::exportAllPresets(*m_store, this, {}, &m_dialogs);
        QCOMPARE(m_dialogs.alerts.size(), 1);
        QVERIFY(QFileInfo(target).isDir());
        // The filter lists files only, so the folder standing at the target path does not appear
        // in the result.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

private:
    QTemporaryDir m_dir;
    FakeTransferDialogs m_dialogs;
    std::unique_ptr<PresetStore> m_store;
    std::unique_ptr<QSignalSpy> m_didImport;

    // Runs the import against the fake dialogs and hands back what `done` got.
    std::optional<QUuid> importFile(const QString& path) {
        m_dialogs.openAnswer = path;
        bool called = false;
        std::optional<QUuid> selected;
        PresetTransfer::importPresets(
            *m_store, this,
            [&](std::optional<QUuid> id) {
                called = true;
                selected = id;
            },
            &m_dialogs);
        // An empty result normally means a refused import, so a callback that never ran must not
        // look the same. Aborting also matters because the callback refers to local variables that
        // are gone once this function returns.
        if (!called)
            qFatal("import did not finish");
        return selected;
    }

    // The name is fixed, so a later call in the same folder targets the same path. Import one pack
    // before writing the next.
    QString packFile(const QByteArray& bytes) {
        return fx::write(QDir(m_dir.path()), QStringLiteral("in.quillet.json"), bytes);
    }
};

// No GUI application is created, which suffices because the dialogs are fake. The generated moc
// source is included below since the Q_OBJECT class is defined in a source file rather than a
// header.
QTEST_GUILESS_MAIN(TestPresetTransfer)
#include "tst_preset_transfer.moc"
