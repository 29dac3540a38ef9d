/*
 * Follows preset packs from bytes to presets and back: validation, decoding, encoding, conversion
 * with or without the ids of the pack, export names, and finding and reading pack files. Decoding
 * judges the shape and types of the JSON, while validation judges the content afterwards, so a
 * pack can decode and still be refused. Loading a folder applies both and leaves out what fails
 * either. The file tests work in temporary folders that are deleted when the test ends, and the
 * last test applies the same steps to the packs that ship with the program.
 */
#include "support/pack_fixture.h"

#include "presets/preset_pack.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using quillet::Preset;
using quillet::PresetPackDocument;
using quillet::PresetPackError;
using quillet::PresetPackItem;
namespace fx = packfixture;

// Lets the optional error travel as a test column, which Qt Test stores by its meta-type. An empty
// optional means that no error is expected.
Q_DECLARE_METATYPE(std::optional<PresetPackError>)

namespace {

// storedID plays a preset that already exists and is passed to the conversion as such, while newID
// is never passed. Both are fixed because the expected JSON spells them out.
const QUuid storedID = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid newID = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));

// Builds a valid item with the optional fields empty, so a test sets just what it is about. The
// values are given by position and follow the field order of PresetPackItem.
PresetPackItem packItem(const QString& name, std::optional<QUuid> id = std::nullopt) {
    return {id,
            name,
            QStringLiteral("groq"),
            std::nullopt,
            QStringLiteral("openai/gpt-oss-120b"),
            QStringLiteral("Do it."),
            std::nullopt,
            std::nullopt,
            false};
}

// Leaves the format version and kind at their defaults, which the row "valid" shows to be
// acceptable.
PresetPackDocument document(QList<PresetPackItem> items) {
    PresetPackDocument doc;
    doc.presets = items;
    return doc;
}

// Drops the folder, whose path differs in each run, and keeps the order, which the discovery tests
// check.
QStringList fileNames(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths)
        names.append(QFileInfo(path).fileName());
    return names;
}

} // namespace

class TestPresetPack : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validation_data() {
        QTest::addColumn<PresetPackDocument>("doc");
        QTest::addColumn<std::optional<PresetPackError>>("error");
        const PresetPackDocument good = document({packItem(QStringLiteral("A"))});

        QTest::newRow("valid") << good << std::optional<PresetPackError>();
        PresetPackDocument v2 = good;
        v2.formatVersion = 2;
        QTest::newRow("version 2")
            << v2 << std::optional(PresetPackError::unsupportedFormatVersion(2));
        // Copied from v2, so both the version and the kind are wrong, and the expected error shows
        // which one is looked at first. The kind differs from the accepted one in its capital Q
        // alone, so the comparison minds case.
        PresetPackDocument otherKind = v2;
        otherKind.kind = QStringLiteral("Quillet.preset-pack");
        QTest::newRow("kind checked before version")
            << otherKind << std::optional(PresetPackError::wrongKind(otherKind.kind));
        QTest::newRow("empty") << document({}) << std::optional(PresetPackError::emptyPack());

        // Whitespace of any sort, line breaks and tabs included, does not make a name.
        PresetPackItem blankName = packItem(QStringLiteral(" \n\t "));
        QTest::newRow("blank name")
            << document({blankName})
            << std::optional(PresetPackError::invalidPreset(QStringLiteral("empty name")));
        PresetPackItem blankProvider = packItem(QStringLiteral("B"));
        blankProvider.providerID = QStringLiteral("  ");
        // The first item is valid, the second has a blank provider and the third a blank name. The
        // error names the provider, so items are checked in list order and the check ends at the
        // first failure.
        QTest::newRow("first bad item wins")
            << document({packItem(QStringLiteral("A")), blankProvider, blankName})
            << std::optional(PresetPackError::invalidPreset(QStringLiteral("empty providerID")));
    }
    void validation() {
        QFETCH(PresetPackDocument, doc);
        QFETCH(std::optional<PresetPackError>, error);
        QCOMPARE(doc.validate(), error);
    }

    void decoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("minimal items") << fx::pack(fx::item("A")) << true;
        // Extra keys are handed to the helpers as raw JSON. Those for an item begin with a comma
        // and those for the pack end with one, because of where they are inserted.
        QTest::newRow("nulls read as absent")
            << fx::pack(fx::item("A", "groq", R"(,"temperature":null,"id":null)"),
                        R"("name":null,"description":null,)")
            << true;
        QTest::newRow("empty presets decode (validation refuses them)") << fx::pack({}) << true;
        QTest::newRow("not JSON") << QByteArray("formatVersion: 1") << false;
        // The element inside is a valid pack, so it is the outer array that causes the refusal.
        QTest::newRow("an array") << QByteArray("[" + fx::pack(fx::item("A")) + "]") << false;
        QTest::newRow("no presets key")
            << QByteArray(R"({"formatVersion":1,"kind":"quillet.preset-pack"})") << false;
        QTest::newRow("no kind") << QByteArray(R"({"formatVersion":1,"presets":[]})") << false;
        QTest::newRow("version as text")
            << QByteArray(R"({"formatVersion":"1","kind":"quillet.preset-pack","presets":[]})")
            << false;
        // A number, but not a whole one. Cut down to an integer it would become 1 and pass
        // validation, so it has to be refused while decoding.
        QTest::newRow("fractional version")
            << QByteArray(R"({"formatVersion":1.5,"kind":"quillet.preset-pack","presets":[]})")
            << false;
        QTest::newRow("name as number") << fx::pack(fx::item("A"), R"("name":3,)") << false;
        QTest::newRow("item id not a UUID")
            << fx::pack(fx::item("A", "groq", R"(,"id":"12345")")) << false;
        QTest::newRow("item without model")
            << fx::pack(
                   R"({"name":"A","providerID":"groq","instructions":"i","validatesEdits":false})")
            << false;
        QTest::newRow("item without validatesEdits")
            << fx::pack(R"({"name":"A","providerID":"groq","model":"m","instructions":"i"})")
            << false;
        QTest::newRow("item not an object") << fx::pack(R"("A")") << false;
        // Qt reads an escaped lone surrogate into the string; saved, it would become "?".
        QTest::newRow("lone surrogate in the pack name")
            << fx::pack(fx::item("A"), R"("name":"\ud800",)") << false;
        QTest::newRow("lone surrogate in the description")
            << fx::pack(fx::item("A"), R"("description":"a\udfff",)") << false;
        // The text would not match the accepted kind anyway, but it must fail here as undecodable
        // and not reach validation as a wrong kind.
        QTest::newRow("lone surrogate in the kind")
            << QByteArray(R"({"formatVersion":1,"kind":"quillet.preset-pack\ud83d","presets":[)" +
                          fx::item("A") + "]}")
            << false;
        QTest::newRow("lone surrogate in an item") << fx::pack(fx::item(R"(A\ud800)")) << false;
    }
    void decoding() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const std::optional<PresetPackDocument> doc = PresetPackDocument::decode(json);
        QCOMPARE(doc.has_value(), decodes);
        // The rows that decode with items set none of these fields or set them to null. The empty
        // pack also decodes and has to be kept out, because first() must not be called on an empty
        // list.
        if (doc && !doc->presets.isEmpty()) {
            QVERIFY(!doc->name && !doc->description);
            QVERIFY(!doc->presets.first().id);
            QVERIFY(!doc->presets.first().temperature);
        }
    }

    void encodingSortsKeysEscapesSlashesAndOmitsAbsentFields() {
        // The instructions hold a quotation mark, a tab, a line break and letters outside ASCII,
        // so one text covers both the escaped characters and those written as they are.
        Preset preset{storedID,
                      QStringLiteral("Fix"),
                      QStringLiteral("groq"),
                      std::nullopt,
                      QStringLiteral("openai/gpt-oss-120b"),
                      QStringLiteral("Say \"hi\"\tto Zoë’s\nteam."),
                      std::nullopt,
                      0.3,
                      true};
        // Complements the first preset: it sets the URL and the reasoning effort and drops the
        // temperature. Between the two, each of these optional keys is written once and left out
        // once.
        Preset custom = preset;
        custom.id = newID;
        custom.customBaseURL = QStringLiteral("https://x.test/v1");
        custom.instructions = QStringLiteral("I.");
        custom.reasoningEffort = QStringLiteral("low");
        custom.temperature.reset();
        custom.validatesEdits = false;
        const PresetPackDocument doc = PresetPackDocument::fromPresets(
            {preset, custom}, QStringLiteral("Pack"), QStringLiteral("About"));
        const std::optional<QByteArray> bytes = doc.encode();
        QVERIFY(bytes);

        // Not a raw string literal: moc 6.4 loses the test class after one holding \".
        const QByteArray expected =
            "{\n"
            "  \"description\" : \"About\",\n"
            "  \"formatVersion\" : 1,\n"
            "  \"kind\" : \"quillet.preset-pack\",\n"
            "  \"name\" : \"Pack\",\n"
            "  \"presets\" : [\n"
            "    {\n"
            "      \"id\" : \"11111111-1111-4111-8111-111111111111\",\n"
            "      \"instructions\" : \"Say \\\"hi\\\"\\tto Zoë’s\\nteam.\",\n"
            "      \"model\" : \"openai\\/gpt-oss-120b\",\n"
            "      \"name\" : \"Fix\",\n"
            "      \"providerID\" : \"groq\",\n"
            "      \"temperature\" : 0.3,\n"
            "      \"validatesEdits\" : true\n"
            "    },\n"
            "    {\n"
            "      \"customBaseURL\" : \"https:\\/\\/x.test\\/v1\",\n"
            "      \"id\" : \"22222222-2222-4222-8222-222222222222\",\n"
            "      \"instructions\" : \"I.\",\n"
            "      \"model\" : \"openai\\/gpt-oss-120b\",\n"
            "      \"name\" : \"Fix\",\n"
            "      \"providerID\" : \"groq\",\n"
            "      \"reasoningEffort\" : \"low\",\n"
            "      \"validatesEdits\" : false\n"
            "    }\n"
            "  ]\n"
            "}";
        // Compares every byte, which fixes the two-space indent, the space on both sides of the
        // colon, the sorted keys, the escaped slashes, the unescaped UTF-8 text and the missing
        // line break at the end. Any change of JSON writer shows up here.
        QCOMPARE(*bytes, expected);
        // The escapes are a matter of spelling: "\/" reads back as a plain slash, so the decoded
        // document equals the one that was written.
        QCOMPARE(PresetPackDocument::decode(*bytes), std::optional<PresetPackDocument>(doc));

        // A document without name, description or item ids has none of those keys.
        PresetPackDocument bare = document({packItem(QStringLiteral("A"))});
        const QByteArray bareText = bare.encode().value();
        const QJsonObject top = QJsonDocument::fromJson(bareText).object();
        // Comparing the full list of keys also rules out a name or description written as null.
        QCOMPARE(top.keys(), QStringList({"formatVersion", "kind", "presets"}));
        QVERIFY(!top.value("presets").toArray().first().toObject().contains("id"));
        QCOMPARE(PresetPackDocument::decode(bareText), std::optional<PresetPackDocument>(bare));
    }

    // Qt's own JSON writer puts null in place of infinity, and null reads back as no temperature.
    // The value would change silently, so encode() returns nothing instead.
    void encodingRefusesATemperatureJsonCannotCarry() {
        PresetPackItem item = packItem(QStringLiteral("A"));
        item.temperature = qInf();
        QVERIFY(!document({item}).encode());
    }

    void conversionAsCopiesOnlyAdds() {
        const PresetPackDocument doc =
            document({packItem(QStringLiteral("A"), storedID), packItem(QStringLiteral("B"))});
        // The first argument asks for copies, and the set names the ids already in use. Item A
        // carries a stored id and would be a replacement in the other mode; here it gets a new id
        // and becomes an addition like B.
        const auto conversion = doc.makePresets(true, {storedID});
        QVERIFY(conversion.replacements.isEmpty());
        QCOMPARE(conversion.additions.size(), 2);
        QVERIFY(conversion.additions.at(0).id != storedID);
        QVERIFY(conversion.additions.at(0).id != conversion.additions.at(1).id);
    }

    // With ids kept, the four items divide as follows: A has a stored id and is a replacement, B
    // brings an unknown id and is an addition, C has none and is added under a generated one, and
    // "B again" repeats B's id. That gives the additions B and C, and the replacements A and "B
    // again", each list in pack order.
    void conversionKeepingIDs() {
        // Name and provider both have outer spaces, but the conversion trims just the name: the
        // result is "C" with the provider still " groq".
        PresetPackItem c = packItem(QStringLiteral("  C  "));
        c.providerID = QStringLiteral(" groq");
        const PresetPackDocument doc =
            document({packItem(QStringLiteral("A"), storedID), packItem(QStringLiteral("B"), newID),
                      c, packItem(QStringLiteral("B again"), newID)});
        const auto conversion = doc.makePresets(false, {storedID});

        QCOMPARE(conversion.additions.size(), 2);
        QCOMPARE(conversion.additions.at(0).id, newID);
        QCOMPARE(conversion.additions.at(0).name, QStringLiteral("B"));
        const Preset& fresh = conversion.additions.at(1);
        // A generated id must be a real one and collide neither with the stored ids nor with those
        // the pack brings.
        QVERIFY(fresh.id != storedID && fresh.id != newID && !fresh.id.isNull());
        QCOMPARE(fresh.name, QStringLiteral("C"));
        QCOMPARE(fresh.providerID, QStringLiteral(" groq"));

        // A repeated id that was not stored becomes a replacement of the first addition.
        QCOMPARE(conversion.replacements.size(), 2);
        QCOMPARE(conversion.replacements.at(0).id, storedID);
        QCOMPARE(conversion.replacements.at(1).id, newID);
        QCOMPARE(conversion.replacements.at(1).name, QStringLiteral("B again"));
    }

    void exportFileName_data() {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("fileName");
        // A colon and a slash cannot be relied on in file names, so each becomes a hyphen:
        // "Writing: A/B" turns into "Writing- A-B" before the suffix is added. Spaces inside the
        // name stay.
        QTest::newRow("colon and slash") << "Writing: A/B"
                                         << "Writing- A-B.quillet.json";
        // Nothing is left after trimming, so a fixed name takes over and the file never consists
        // of the suffix alone.
        QTest::newRow("blank") << "  \n "
                               << "Presets.quillet.json";
        QTest::newRow("trimmed") << "  Mail  "
                                 << "Mail.quillet.json";
    }
    void exportFileName() {
        QFETCH(QString, suggested);
        QFETCH(QString, fileName);
        QCOMPARE(PresetPackDocument::exportFileName(suggested), fileName);
    }

    void discoveryPrefersThePacksFolder() {
        QTemporaryDir bundle;
        const QDir root(bundle.path());
        // Written with b before a, so the expected order has to come from sorting and not from the
        // order of creation.
        fx::write(root, QStringLiteral("Packs/b.quillet.json"), fx::pack(fx::item("B")));
        fx::write(root, QStringLiteral("Packs/a.quillet.json"), fx::pack(fx::item("A")));
        // This file and the next are left out: one lacks ".quillet" before its extension, and the
        // other has the extension in capitals, which the case-sensitive match does not accept.
        fx::write(root, QStringLiteral("Packs/other.json"), fx::pack(fx::item("O")));
        fx::write(root, QStringLiteral("Packs/c.quillet.JSON"), fx::pack(fx::item("C")));
        fx::write(root, QStringLiteral("Packs/Z.quillet.json"), fx::pack(fx::item("Z")));
        // A valid pack name, yet ignored, because the root does not count once the Packs folder
        // holds JSON files.
        fx::write(root, QStringLiteral("root.quillet.json"), fx::pack(fx::item("R")));
        // Plain, case-sensitive file-name order: capitals first.
        QCOMPARE(fileNames(PresetPackDocument::resourcePackURLs(bundle.path())),
                 QStringList({"Z.quillet.json", "a.quillet.json", "b.quillet.json"}));
    }

    void discoveryFallsBackToTheRootOnlyWithoutJsonInPacks() {
        QTemporaryDir bundle;
        const QDir root(bundle.path());
        fx::write(root, QStringLiteral("root.quillet.json"), fx::pack(fx::item("R")));
        // A file of another type in Packs does not count, so the root is still searched.
        fx::write(root, QStringLiteral("Packs/readme.txt"), "not a pack");
        QCOMPARE(fileNames(PresetPackDocument::resourcePackURLs(bundle.path())),
                 QStringList({"root.quillet.json"}));

        // Ends in .json but not in .quillet.json. That is enough to stop the fallback to the root,
        // though the file is no pack itself, so the result is empty.
        fx::write(root, QStringLiteral("Packs/plain.json"), "{}");
        QVERIFY(PresetPackDocument::resourcePackURLs(bundle.path()).isEmpty());
    }

    void loadingSkipsBadFilesAndOrdersByName() {
        QTemporaryDir bundle;
        const QDir root(bundle.path());
        // An empty argument leaves the name key out altogether, which gives a pack without a name
        // and not one with an empty name.
        const auto named = [](const QByteArray& name) {
            return fx::pack(fx::item("X"),
                            name.isEmpty() ? QByteArray() : R"("name":")" + name + R"(",)");
        };
        fx::write(root, QStringLiteral("Packs/1.quillet.json"), named("writing"));
        fx::write(root, QStringLiteral("Packs/2.quillet.json"), named("Email"));
        fx::write(root, QStringLiteral("Packs/3.quillet.json"), named("apple"));
        fx::write(root, QStringLiteral("Packs/4.quillet.json"), named("Banana"));
        fx::write(root, QStringLiteral("Packs/5.quillet.json"), named(""));
        fx::write(root, QStringLiteral("Packs/6.quillet.json"), named("EMAIL"));
        // Three files that must vanish from the result for different reasons: this one does not
        // parse, the next decodes but has no presets, and the last has a sound shape but a format
        // version that validation refuses.
        fx::write(root, QStringLiteral("Packs/7.quillet.json"), "{ not json");
        fx::write(root, QStringLiteral("Packs/8.quillet.json"), fx::pack({}, R"("name":"Empty",)"));
        fx::write(root, QStringLiteral("Packs/9.quillet.json"),
                  R"({"formatVersion":2,"kind":"quillet.preset-pack","name":"Future","presets":[)" +
                      fx::item("F") + "]}");

        // Six of the nine files remain. Case is ignored in the order, so "apple" comes before
        // "Banana", and the pack without a name comes first.
        QStringList names;
        for (const PresetPackDocument& doc : PresetPackDocument::loadResourcePacks(bundle.path()))
            names.append(doc.name.value_or(QStringLiteral("<none>")));
        // Equal names keep the file order (stable).
        QCOMPARE(names, QStringList({"<none>", "apple", "Banana", "Email", "EMAIL", "writing"}));
        // A folder that does not exist gives an empty list, the same as a folder without packs.
        QVERIFY(PresetPackDocument::loadResourcePacks(root.filePath("missing")).isEmpty());
    }

    void readingRefusesOversizedInputWithoutReadingItWhole() {
        QTemporaryDir dir;
        QFile big(dir.filePath(QStringLiteral("big.quillet.json")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte above the limit, the smallest size that must be refused.
        QVERIFY(big.resize(PresetPackDocument::maximumFileSize + 1)); // sparse, nothing written
        big.close();
        const auto bigRead = PresetPackDocument::readFile(big.fileName());
        QVERIFY(!bigRead.document);
        // Too large a file is reported as invalid content, the same failure as text that is not
        // JSON, and not as a file error.
        QCOMPARE(bigRead.failure,
                 std::optional<quillet::PackFailure>(PresetPackError::invalidJSON()));

        // Only regular files are read, judged by what was opened rather than by the name: a
        // plain open of a named pipe without a writer blocks forever, and a device may never
        // end. A hang here means the open waited.
        const QString pipe = dir.filePath(QStringLiteral("pipe.quillet.json"));
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // The three paths stand for an open that could wait, a read without end and something that
        // is not a file at all. Each must give a file error; the name of the pipe ends like that
        // of a real pack, so the suffix alone cannot have decided.
        for (const QString& special : {pipe, QStringLiteral("/dev/zero"), dir.path()}) {
            const auto read = PresetPackDocument::readFile(special);
            QVERIFY2(read.failure && std::holds_alternative<quillet::PackFileError>(*read.failure),
                     qPrintable(special));
        }

        const auto missing = PresetPackDocument::readFile(dir.filePath(QStringLiteral("none")));
        QVERIFY(missing.failure &&
                std::holds_alternative<quillet::PackFileError>(*missing.failure));
    }

    void shippedPacksDecodeAndValidate() {
        const QList<PresetPackDocument> packs =
            PresetPackDocument::loadResourcePacks(PresetPackDocument::bundledResourceDirectory());
        // Loading drops bad files without a word, so a broken shipped pack would merely be
        // missing. Comparing the number loaded with the number found makes such a loss fail the
        // test.
        QCOMPARE(packs.size(), PresetPackDocument::resourcePackURLs(
                                   PresetPackDocument::bundledResourceDirectory())
                                   .size());
        // Without this, a wrong resource folder would pass: nothing found equals nothing loaded,
        // and the loop below would not run.
        QVERIFY(packs.size() >= 2);
        for (const PresetPackDocument& pack : packs) {
            QVERIFY(pack.name && !pack.name->isEmpty());
            QVERIFY(pack.description);
            QCOMPARE(pack.validate(), std::optional<PresetPackError>());
        }
    }
};

QTEST_GUILESS_MAIN(TestPresetPack)
#include "tst_preset_pack.moc"
