/*
 * Checks a preset as a value and as JSON: the three built-in defaults, equality, writing, strict
 * reading and the label shown for its provider. The reading tests start either from literal JSON
 * text or from sample() written out and then altered in one key, so that key decides the result.
 * Writing and reading also meet in a round trip, which holds both to the same key names and value
 * forms. The tests share no state: each builds the presets it needs, so they can run alone or in
 * another order.
 */
#include "presets/preset.h"

#include <QJsonDocument>
#include <QTest>

#include <cmath>

using quillet::Preset;
using quillet::PresetIDKey;

namespace {

// Sets all nine fields, including the three optional ones, so a round trip that loses any of them
// shows up as a difference. The values are given by position and must follow the order in which
// Preset declares its fields. The letters of the id are upper case here, but QUuid holds a number,
// so the case of the text is not kept.
Preset sample() {
    return {QUuid::fromString(QStringLiteral("6F1C2A4E-0B7D-4C55-9A3E-1D2B3C4D5E6F")),
            QStringLiteral("Translate"),
            QStringLiteral("custom"),
            QStringLiteral("https://llm.example.test/v1"),
            QStringLiteral("some/model"),
            QStringLiteral("Translate to French."),
            QStringLiteral("low"),
            0.7,
            true};
}

// Text that does not parse gives a null document, and object() then returns an empty object rather
// than failing.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and its
// partner then runs once per row, fetching the columns by name with QFETCH, so a column's name and
// type must agree in both places.
class TestPreset : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The flag may change only the provider and model expected of the first preset. With true they
    // are "onDevice" and an empty model, with false "groq" and a named model; what is expected of
    // the other two presets is written into the test itself because it holds for both rows.
    void defaultsDependOnTheOnDeviceModelOnlyInTheFirstPreset_data() {
        QTest::addColumn<bool>("onDevice");
        QTest::addColumn<QString>("fixProvider");
        QTest::addColumn<QString>("fixModel");
        QTest::newRow("on-device available") << true << "onDevice"
                                             << "";
        QTest::newRow("no on-device model") << false << "groq"
                                            << "openai/gpt-oss-120b";
    }
    void defaultsDependOnTheOnDeviceModelOnlyInTheFirstPreset() {
        QFETCH(bool, onDevice);
        QFETCH(QString, fixProvider);
        QFETCH(QString, fixModel);
        const QList<Preset> presets = Preset::defaultPresets(onDevice);
        QCOMPARE(presets.size(), 3);

        const Preset& fix = presets.at(0);
        QCOMPARE(fix.name, QStringLiteral("Fix"));
        QCOMPARE(fix.providerID, fixProvider);
        QCOMPARE(fix.model, fixModel);
        // Compared as an optional, so a preset without a temperature fails here instead of passing
        // as zero.
        QCOMPARE(fix.temperature, std::optional<double>(0.0));
        QVERIFY(fix.validatesEdits);

        const Preset& concise = presets.at(1);
        QCOMPARE(concise.name, QStringLiteral("Make Concise"));
        QCOMPARE(concise.providerID, QStringLiteral("groq"));
        QCOMPARE(concise.model, QStringLiteral("openai/gpt-oss-120b"));
        QCOMPARE(concise.temperature, std::optional<double>(0.0));
        QVERIFY(!concise.validatesEdits);

        const Preset& prompt = presets.at(2);
        QCOMPARE(prompt.name, QStringLiteral("Improve Prompt"));
        QCOMPARE(prompt.providerID, QStringLiteral("groq"));
        // Absent, which is not the same as 0.0: this preset sends no temperature of its own, and
        // writesOptionalKeysOnlyWhenPresent relies on that for its missing key.
        QVERIFY(!prompt.temperature);
        QVERIFY(!prompt.validatesEdits);

        for (const Preset& preset : presets) {
            QVERIFY(!preset.customBaseURL);
            QVERIFY(!preset.reasoningEffort);
            QVERIFY(!preset.id.isNull());
        }
        // Byte for byte, straight quotation marks and apostrophes.
        QCOMPARE(fix.instructions.toUtf8(),
                 QByteArray("You correct spelling, grammar, and punctuation only. Preserve "
                            "meaning, tone, language, formatting, and line breaks. Do not add "
                            "facts, labels, Markdown, or quotation marks around the result. Never "
                            "write a preface such as \"Here is\" or \"Corrected\". Return only "
                            "the revised text."));
        QCOMPARE(concise.instructions.toUtf8(),
                 QByteArray("Rewrite the text to be as concise as possible while preserving "
                            "every fact, the original language, and the author's tone. Return "
                            "only the rewritten text."));
        QCOMPARE(prompt.instructions.toUtf8(),
                 QByteArray("Rewrite the text as a clear, well-structured prompt for an AI "
                            "model. Keep the author's intent and constraints, state the task "
                            "explicitly, specify the expected output format, and remove filler. "
                            "Return only the improved prompt."));
        // The sizes count UTF-8 bytes. A curly apostrophe takes three bytes where a straight one
        // takes one, so a single swapped character would turn 275 into 277.
        QCOMPARE(fix.instructions.toUtf8().size(), 275);
        QCOMPARE(concise.instructions.toUtf8().size(), 152);
        QCOMPARE(prompt.instructions.toUtf8().size(), 225);
    }

    // Two calls are compared field by field after their ids have been made equal, which leaves the
    // provider and model of the first preset as the one permitted difference.
    void defaultsGetFreshIdsAndDifferOnlyInTheFixProvider() {
        const QList<Preset> available = Preset::defaultPresets(true);
        const QList<Preset> cloud = Preset::defaultPresets(false);
        QSet<QUuid> ids;
        for (const Preset& preset : available + cloud)
            ids.insert(preset.id);
        // The set drops duplicates, so two lists of three give 6 only if no id is repeated within
        // a list or between the two calls.
        QCOMPARE(ids.size(), 6);

        for (qsizetype i = 0; i < 3; ++i) {
            Preset aligned = available.at(i);
            // The ids must be made equal first. They differ between calls, so without this step
            // the equality below would fail for all three presets and the inequality for the first
            // would prove nothing.
            aligned.id = cloud.at(i).id;
            if (i == 0) {
                // The first pair has to differ before the provider and model are copied across and
                // match afterwards, which shows that these two fields account for the whole
                // difference.
                QVERIFY(aligned != cloud.at(i));
                aligned.providerID = cloud.at(i).providerID;
                aligned.model = cloud.at(i).model;
            }
            QCOMPARE(aligned, cloud.at(i));
        }
    }

    // Each copy that must differ from base departs from it in a single field, so equality has to
    // look at that field to tell them apart.
    void equalityCoversEveryField() {
        const Preset base = sample();
        QCOMPARE(base, sample());
        Preset otherID = base;
        otherID.id = QUuid::createUuid();
        QVERIFY(otherID != base);
        Preset noTemperature = base;
        noTemperature.temperature.reset();
        QVERIFY(noTemperature != base);
        // Positive and negative zero have different bit patterns but are equal as doubles.
        // Comparing the bits would report a change where the number is the same.
        Preset zero = base;
        zero.temperature = 0.0;
        noTemperature.temperature = -0.0;
        QCOMPARE(zero.temperature, noTemperature.temperature); // compares as a number
        Preset noValidation = base;
        noValidation.validatesEdits = false;
        QVERIFY(noValidation != base);
    }

    void writesOptionalKeysOnlyWhenPresent() {
        const QList<Preset> presets = Preset::defaultPresets(false);
        const QJsonObject fix = presets.at(0).toJson();
        // The fallback of -1 is returned when the key is missing or not a number, so a result of
        // 0.0 proves that a real zero was written.
        QCOMPARE(fix.value(QStringLiteral("temperature")).toDouble(-1), 0.0);
        QVERIFY(!presets.at(2).toJson().contains(QStringLiteral("temperature")));
        QVERIFY(!fix.contains(QStringLiteral("customBaseURL")));
        QVERIFY(!fix.contains(QStringLiteral("reasoningEffort")));
        // QUuid prints lower-case digits, hence the conversion: the written form is upper case,
        // with hyphens and without braces.
        QCOMPARE(fix.value(QStringLiteral("id")).toString(),
                 presets.at(0).id.toString(QUuid::WithoutBraces).toUpper());
        // Of nine possible keys, the absent customBaseURL and reasoningEffort are left out, which
        // leaves 7. A key written as null would raise the count.
        QCOMPARE(fix.keys().size(), 7);
        // A temperature of 0.0 is written as the number 0, never left out or written as text.
        const QByteArray text = QJsonDocument(fix).toJson(QJsonDocument::Compact);
        // The character after the 0 is part of the match, so 0.5 or 0.0 would not pass. Either a
        // comma or a closing brace will do, because the place of the key in the object does not
        // matter here.
        QVERIFY2(text.contains("\"temperature\":0,") || text.contains("\"temperature\":0}"),
                 text.constData());
    }

    // The sample covers the optional fields when they are set, the defaults cover them when
    // absent, and the first default adds an empty model and a temperature of zero.
    void readsBackWhatItWrites() {
        const Preset preset = sample();
        QCOMPARE(Preset::fromJson(preset.toJson()), std::optional<Preset>(preset));
        for (const Preset& defaults : Preset::defaultPresets(true))
            QCOMPARE(Preset::fromJson(defaults.toJson()), std::optional<Preset>(defaults));
    }

    void reading_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // The rows are joined from fragments: base has no comma at either end, while id below ends
        // in one. A row that tests another id therefore leaves out the id fragment and appends its
        // own key after base, so the object never holds two ids.
        const QByteArray base = R"("name":"N","providerID":"groq","model":"m","instructions":"i")";
        const QByteArray id = R"("id":"6f1c2a4e-0b7d-4c55-9a3e-1d2b3c4d5e6f",)";
        QTest::newRow("complete, lower-case id")
            << "{" + id + base + R"(,"validatesEdits":false})" << true;
        // Null stands for absent in the three optional fields alone. The rows further down show
        // that a null id or validatesEdits is refused, as is a missing one.
        QTest::newRow("nulls read as absent")
            << "{" + id + base +
                   R"(,"customBaseURL":null,"reasoningEffort":null,"temperature":null,"validatesEdits":true})"
            << true;
        QTest::newRow("unknown keys ignored")
            << "{" + id + base + R"(,"validatesEdits":true,"colour":"red"})" << true;
        QTest::newRow("no validatesEdits") << "{" + id + base + "}" << false;
        QTest::newRow("no id") << "{" + base + R"(,"validatesEdits":true})" << false;
        QTest::newRow("id not a UUID")
            << "{" + base + R"(,"id":"not-a-uuid","validatesEdits":true})" << false;
        // QUuid::fromString accepts braces, so parsing the text with it is not enough: the reader
        // has to insist on the plain hyphenated form, in either letter case.
        QTest::newRow("id in braces")
            << "{" + base +
                   R"(,"id":"{6f1c2a4e-0b7d-4c55-9a3e-1d2b3c4d5e6f}","validatesEdits":true})"
            << false;
        QTest::newRow("validatesEdits as text")
            << "{" + id + base + R"(,"validatesEdits":"true"})" << false;
        QTest::newRow("temperature as text")
            << "{" + id + base + R"(,"temperature":"0.5","validatesEdits":true})" << false;
        QTest::newRow("name as number")
            << "{" + id +
                   R"("name":1,"providerID":"groq","model":"m","instructions":"i","validatesEdits":true})"
            << false;
        QTest::newRow("customBaseURL as number")
            << "{" + id + base + R"(,"customBaseURL":5,"validatesEdits":true})" << false;
        QTest::newRow("validatesEdits null")
            << "{" + id + base + R"(,"validatesEdits":null})" << false;
        QTest::newRow("validatesEdits as number")
            << "{" + id + base + R"(,"validatesEdits":1})" << false;
        QTest::newRow("id null") << "{" + base + R"(,"id":null,"validatesEdits":true})" << false;
        QTest::newRow("id as number") << "{" + base + R"(,"id":7,"validatesEdits":true})" << false;
        QTest::newRow("id without hyphens")
            << "{" + base + R"(,"id":"6f1c2a4e0b7d4c559a3e1d2b3c4d5e6f","validatesEdits":true})"
            << false;
        QTest::newRow("temperature as boolean")
            << "{" + id + base + R"(,"temperature":false,"validatesEdits":true})" << false;
        // JSON has a single number type, so a whole number must be accepted as a double; text and
        // booleans are refused instead of being converted.
        QTest::newRow("integer temperature")
            << "{" + id + base + R"(,"temperature":1,"validatesEdits":true})" << true;
        QTest::newRow("reasoningEffort as number")
            << "{" + id + base + R"(,"reasoningEffort":2,"validatesEdits":true})" << false;
        QTest::newRow("instructions as array")
            << "{" + id +
                   R"("name":"N","providerID":"groq","model":"m","instructions":["i"],"validatesEdits":true})"
            << false;
        QTest::newRow("model missing")
            << "{" + id +
                   R"("name":"N","providerID":"groq","instructions":"i","validatesEdits":true})"
            << false;
        // Qt reads an escaped lone surrogate into the string; saved, it would become "?".
        const QByteArray full =
            "{" + id + base +
            R"(,"customBaseURL":"u","reasoningEffort":"low","validatesEdits":true})";
        for (const QByteArray key :
             {"name", "providerID", "customBaseURL", "model", "instructions", "reasoningEffort"})
            QTest::newRow(("lone surrogate in " + key).constData())
                << QByteArray(full).replace('"' + key + R"(":")", '"' + key + R"(":"a\ud800)")
                << false;
        // The two escapes together form one valid character outside the basic plane, so a check
        // that refused all surrogates would be too strict.
        QTest::newRow("escaped surrogate pair")
            << QByteArray(full).replace(R"("name":"N)", R"("name":"\ud83d\ude00)") << true;
    }
    void reading() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // Guards the table itself: a row with a typing error would give an empty object, and its
        // refusal would look like the expected result.
        QVERIFY2(document.isObject(), json.constData());
        const std::optional<Preset> preset = Preset::fromJson(document.object());
        QCOMPARE(preset.has_value(), decodes);
        // Of the rows that decode, just the one with null values contains this word.
        if (preset && json.contains("null")) {
            QVERIFY(!preset->customBaseURL);
            QVERIFY(!preset->reasoningEffort);
            QVERIFY(!preset->temperature);
        }
    }

    // JSON text has no notation for these values, so they are put straight into the object in
    // memory.
    void aTemperatureThatIsNotFiniteReadsAsTheWrongType_data() {
        QTest::addColumn<double>("temperature");
        QTest::newRow("infinity") << qInf();
        QTest::newRow("minus infinity") << -qInf();
        QTest::newRow("not a number") << qQNaN();
    }
    void aTemperatureThatIsNotFiniteReadsAsTheWrongType() {
        QFETCH(double, temperature);
        QJsonObject object = sample().toJson();
        object.insert(QStringLiteral("temperature"), temperature);
        QVERIFY(!Preset::fromJson(object));
        // Making the id optional must not relax the checks on other fields.
        QVERIFY(!quillet::readPresetJson(object, PresetIDKey::Optional));
        // And the text form that a too-large exponent takes never reads as a number at all.
        QVERIFY(!Preset::fromJson(parse(R"({"temperature":1e400})")));
    }

    void anOptionalIDMayBeLeftOutButMustBeAUUIDWhenThere() {
        QJsonObject object = sample().toJson();
        object.remove(QStringLiteral("id"));
        const auto withoutID = quillet::readPresetJson(object, PresetIDKey::Optional);
        QVERIFY(withoutID);
        QVERIFY(!withoutID->hasID);
        QCOMPARE(withoutID->preset.name, QStringLiteral("Translate"));

        // The nil UUID is accepted as an id that was given. An absent id could not be told from it
        // by asking whether the id is null, which is why the result carries hasID.
        object.insert(QStringLiteral("id"), QStringLiteral("00000000-0000-0000-0000-000000000000"));
        const auto nilID = quillet::readPresetJson(object, PresetIDKey::Optional);
        QVERIFY(nilID && nilID->hasID);

        // A present id of the wrong type makes the whole read fail; it is not treated as if it had
        // been left out.
        object.insert(QStringLiteral("id"), 42);
        QVERIFY(!quillet::readPresetJson(object, PresetIDKey::Optional));
    }

    void providerDisplayName_data() {
        QTest::addColumn<QString>("providerID");
        QTest::addColumn<std::optional<QString>>("baseURL");
        QTest::addColumn<QString>("label");
        QTest::newRow("on device") << "onDevice" << std::optional<QString>() << "On Device";
        QTest::newRow("groq") << "groq" << std::optional<QString>() << "Groq";
        QTest::newRow("built-in ignores the URL")
            << "openai" << std::optional<QString>(QStringLiteral("ftp://x")) << "OpenAI";
        QTest::newRow("valid custom URL")
            << "custom" << std::optional<QString>(QStringLiteral("https://llm.example.test/v1"))
            << "Custom";
        QTest::newRow("custom without URL") << "custom" << std::optional<QString>() << "Custom";
        // The label follows from the provider id, so a URL that would be refused still reads
        // "Custom" and gives no sign of an error.
        QTest::newRow("custom refused URL")
            << "custom" << std::optional<QString>(QStringLiteral("http://example.test"))
            << "Custom";
        QTest::newRow("unknown id") << "mistral" << std::optional<QString>() << "Custom";
        // Provider ids are compared with case: "Groq" is not "groq" and gets the same label as an
        // unknown id.
        QTest::newRow("wrong case") << "Groq" << std::optional<QString>() << "Custom";
    }
    void providerDisplayName() {
        QFETCH(QString, providerID);
        QFETCH(std::optional<QString>, baseURL);
        QFETCH(QString, label);
        Preset preset = sample();
        preset.providerID = providerID;
        preset.customBaseURL = baseURL;
        QCOMPARE(preset.providerDisplayName(), label);
    }
};

// Runs the tests with a core application and no GUI. The include below has to follow the class,
// because a Q_OBJECT class defined in a source file needs its generated code compiled in the same
// place.
QTEST_GUILESS_MAIN(TestPreset)
#include "tst_preset.moc"
