/*
 * Checks the name filter that keeps only chat models from a provider's listing, and the cache that
 * holds one model list per endpoint. The filter is tried on single names from a data table, then
 * on a whole list. Each cache test fills a local PresetModelListCache, so its entries stay out of
 * the shared instance. Lookups are compared as optionals, because a missing entry and a stored
 * empty list must stay distinct.
 */
#include "providers/model_filters.h"
#include "providers/preset_model_list_cache.h"

#include <QTest>

using namespace quillet;

class TestModelFilters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isChatModel_data();
    void isChatModel();
    void filterChatModels();
    void cacheStoresReplacesAndRemoves();
    void cacheKeyIsTheWholeEndpoint();
};

// A name counts as chat unless it carries a marker of another kind, so the empty name passes. Case
// is ignored, and "tts" matches anywhere: "mattsmodel-7b" contains it and is dropped. "imagen-4"
// passes because no hyphen stands before "image".
void TestModelFilters::isChatModel_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("chat");

    QTest::newRow("chat model") << "llama-3.3-70b-versatile" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("text embedding") << "text-embedding-3-small" << false;
    QTest::newRow("embedding, capitals") << "Nomic-EMBEDDING-v1" << false;
    QTest::newRow("-embed") << "mistral-embed" << false;
    QTest::newRow("whisper") << "whisper-large-v3-turbo" << false;
    QTest::newRow("tts") << "TTS-1-HD" << false;
    QTest::newRow("-tts") << "gemini-2.5-flash-preview-tts" << false;
    QTest::newRow("tts inside a word") << "mattsmodel-7b" << false;
    QTest::newRow("transcription") << "gpt-4o-transcribe" << false;
    QTest::newRow("dall-e") << "DALL-E-3" << false;
    QTest::newRow("-image") << "gemini-2.0-flash-image" << false;
    QTest::newRow("image generation") << "grok-2-image-generation" << false;
    QTest::newRow("flux") << "black-forest-labs/FLUX-1" << false;
    QTest::newRow("moderation") << "omni-moderation-latest" << false;
    QTest::newRow("-audio") << "gpt-4o-audio-preview" << false;
    QTest::newRow("-video") << "veo-video" << false;
    QTest::newRow("imagine") << "grok-imagine-video" << false;
    QTest::newRow("image without a hyphen") << "imagen-4" << true;
}

void TestModelFilters::isChatModel() {
    QFETCH(QString, model);
    QFETCH(bool, chat);
    QCOMPARE(quillet::isChatModel(model), chat);
}

void TestModelFilters::filterChatModels() {
    QCOMPARE(quillet::filterChatModels({}), QStringList());
    const QStringList listed{"gpt-4o", "whisper-1", "GPT-4o", "gpt-4o", "text-embedding-3-large",
                             "o3-mini"};
    // Six names go in and four come out, in their old order. The repeated "gpt-4o" and the
    // spelling "GPT-4o" stay: the filter neither sorts nor removes duplicates.
    QCOMPARE(quillet::filterChatModels(listed),
             (QStringList{"gpt-4o", "GPT-4o", "gpt-4o", "o3-mini"}));
}

void TestModelFilters::cacheStoresReplacesAndRemoves() {
    PresetModelListCache cache;
    const ProviderEndpoint groq = *ProviderEndpoint::builtIn("groq");
    const ProviderEndpoint openai = *ProviderEndpoint::builtIn("openai");
    QCOMPARE(cache.models(groq), std::optional<QStringList>());

    cache.setModels({"b", "a"}, groq);
    // An empty list is an entry like any other. The lookup below must give an optional holding an
    // empty list, not an empty optional, and removing the groq entry later must leave it in place.
    cache.setModels({}, openai);
    QCOMPARE(cache.models(groq), std::optional(QStringList{"b", "a"}));
    QCOMPARE(cache.models(openai), std::optional<QStringList>(QStringList()));

    cache.setModels({"c"}, groq);
    QCOMPARE(cache.models(groq), std::optional(QStringList{"c"}));

    cache.removeModels(groq);
    QCOMPARE(cache.models(groq), std::optional<QStringList>());
    QCOMPARE(cache.models(openai), std::optional<QStringList>(QStringList()));

    QCOMPARE(&PresetModelListCache::shared(), &PresetModelListCache::shared());
}

// A list fetched for one endpoint never shows up for another that differs in any field, and
// two spellings of one custom address share their entry.
void TestModelFilters::cacheKeyIsTheWholeEndpoint() {
    PresetModelListCache cache;
    const ProviderEndpoint local =
        *ProviderEndpoint::resolve("custom", QStringLiteral("http://localhost:8080/v1"));
    cache.setModels({"m"}, local);

    // This spelling differs in the capitals of scheme and host and in the trailing slash, and must
    // still find the entry.
    QCOMPARE(cache.models(
                 *ProviderEndpoint::resolve("custom", QStringLiteral("HTTP://LocalHost:8080/v1/"))),
             std::optional(QStringList{"m"}));

    // Each of the three endpoints below departs from the stored one in a single field: name,
    // policy or port.
    ProviderEndpoint renamed = local;
    renamed.displayName = QStringLiteral("Local");
    ProviderEndpoint required = local;
    required.authenticationPolicy = EndpointAuthenticationPolicy::Required;
    const ProviderEndpoint otherPort =
        *ProviderEndpoint::resolve("custom", QStringLiteral("http://localhost:8081/v1"));
    for (const ProviderEndpoint& other : {renamed, required, otherPort})
        QCOMPARE(cache.models(other), std::optional<QStringList>());
}

QTEST_GUILESS_MAIN(TestModelFilters)
#include "tst_model_filters.moc"
