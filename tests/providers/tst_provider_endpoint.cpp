/*
 * Pins down how a provider id and a typed base URL become an endpoint, which request URLs that
 * endpoint may call, and under which name its key is stored. Most tests are tables: a slot ending
 * in _data fills the rows, and the slot of the same name fetches one row at a time and compares.
 * Rows that need a ready endpoint get it from two small helpers, so they go through the same
 * resolving that other tables examine directly. The tables lean on each other: one lists URLs that
 * must be refused, one the normalised form of accepted ones, and a generated one checks that
 * whatever is accepted can also be used.
 */
#include "providers/provider_endpoint.h"

#include "providers/openai_compatible_wire.h"

#include <QTest>

using namespace quillet;

namespace {

// Table rows call this while they are being built, and it returns a value, so QVERIFY, which
// leaves a function with a bare return, can't be used here. A URL that doesn't resolve therefore
// ends the whole test program through qFatal. Use it only for URLs that must be accepted;
// endpoints that resolve() refuses are built field by field in the rows below.
ProviderEndpoint custom(const QString& baseURL) {
    const std::optional<ProviderEndpoint> endpoint =
        ProviderEndpoint::resolve(QStringLiteral("custom"), baseURL);
    if (!endpoint)
        qFatal("test fixture: %s does not resolve", qPrintable(baseURL));
    return *endpoint;
}

// The id must be spelled exactly as in the built-in list, lower case included, because the
// optional is dereferenced without a check.
ProviderEndpoint builtIn(const QString& id) {
    return *ProviderEndpoint::builtIn(id);
}

} // namespace

// Test columns and QFETCH carry values by their meta-type. The macro specialises a Qt template, so
// it has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(quillet::ProviderEndpoint)
Q_DECLARE_METATYPE(quillet::EndpointCredential)

class TestProviderEndpoint : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds these slots by name through the meta-object and pairs each table with its test
    // by the _data ending, so rename both halves together. A slot without such a partner runs
    // once.
    void builtIns_data();
    void builtIns();
    void resolveByID_data();
    void resolveByID();
    void customRefused_data();
    void customRefused();
    void customNormalised_data();
    void customNormalised();
    void acceptedURLsCanBeUsed_data();
    void acceptedURLsCanBeUsed();
    void credentialAccount_data();
    void credentialAccount();
    void legacyCredentialAccount();
    void authorizationHeaders();
    void allowsURL_data();
    void allowsURL();
    void apiKeyPageURL_data();
    void apiKeyPageURL();
    void equalityCoversEveryField();
    void credentialEquality_data();
    void credentialEquality();
};

// The position column is the index into builtIns(), so moving a provider in that list fails its
// row even when its fields are unchanged.
void TestProviderEndpoint::builtIns_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QUrl>("baseURL");

    QTest::newRow("openai") << 0 << "openai"
                            << "OpenAI" << QUrl("https://api.openai.com/v1");
    QTest::newRow("anthropic") << 1 << "anthropic"
                               << "Anthropic" << QUrl("https://api.anthropic.com/v1");
    QTest::newRow("google") << 2 << "google"
                            << "Google"
                            << QUrl("https://generativelanguage.googleapis.com/v1beta/openai");
    QTest::newRow("xai") << 3 << "xai"
                         << "xAI" << QUrl("https://api.x.ai/v1");
    QTest::newRow("groq") << 4 << "groq"
                          << "Groq" << QUrl("https://api.groq.com/openai/v1");
    QTest::newRow("cerebras") << 5 << "cerebras"
                              << "Cerebras" << QUrl("https://api.cerebras.ai/v1");
}

// The editor offers the built-ins in this order, each needing a key.
void TestProviderEndpoint::builtIns() {
    QFETCH(int, position);
    QFETCH(QString, id);
    QFETCH(QString, displayName);
    QFETCH(QUrl, baseURL);

    // A failed QCOMPARE returns at once, so the size check also keeps at(position) within range
    // for positions 0 to 5. Adding a provider means changing this number and adding a row.
    QCOMPARE(ProviderEndpoint::builtIns().size(), 6);
    const ProviderEndpoint& endpoint = ProviderEndpoint::builtIns().at(position);
    QCOMPARE(endpoint.id, id);
    QCOMPARE(endpoint.displayName, displayName);
    QCOMPARE(endpoint.baseURL, baseURL);
    QCOMPARE(endpoint.authenticationPolicy, EndpointAuthenticationPolicy::Required);
    // Looking up by id has to give the same whole value as the list entry, not just one with a
    // matching id.
    QCOMPARE(ProviderEndpoint::builtIn(id), std::optional(endpoint));
}

void TestProviderEndpoint::resolveByID_data() {
    QTest::addColumn<QString>("providerID");
    QTest::addColumn<std::optional<QString>>("baseURL");
    QTest::addColumn<std::optional<ProviderEndpoint>>("expected");

    // Text that can't be a base URL shows that a built-in id never depends on this argument: if
    // resolve() parsed it first, the openai row would come back empty.
    const std::optional<QString> garbage = QStringLiteral("not a url at all");
    QTest::newRow("built-in ignores the base URL")
        << "openai" << garbage << ProviderEndpoint::builtIn("openai");
    QTest::newRow("built-in without a base URL")
        << "groq" << std::optional<QString>() << ProviderEndpoint::builtIn("groq");
    // Ids match by exact letter case. "OpenAI" is the display name of "openai" and must not
    // resolve.
    QTest::newRow("wrong letter case") << "OpenAI" << garbage << std::optional<ProviderEndpoint>();
    // The URL in this row and the next would be acceptable for a custom endpoint, so the refusal
    // can only come from the id.
    QTest::newRow("on device") << "onDevice" << std::optional<QString>("https://example.com")
                               << std::optional<ProviderEndpoint>();
    QTest::newRow("unknown id") << "mistral" << std::optional<QString>("https://example.com")
                                << std::optional<ProviderEndpoint>();
}

void TestProviderEndpoint::resolveByID() {
    QFETCH(QString, providerID);
    QFETCH(std::optional<QString>, baseURL);
    QFETCH(std::optional<ProviderEndpoint>, expected);
    QCOMPARE(ProviderEndpoint::resolve(providerID, baseURL), expected);
}

void TestProviderEndpoint::customRefused_data() {
    QTest::addColumn<std::optional<QString>>("baseURL");

    // An absent URL and an empty one are different optionals, and both must be refused.
    QTest::newRow("absent") << std::optional<QString>();
    QTest::newRow("empty") << std::optional<QString>("");
    QTest::newRow("only spaces") << std::optional<QString>("   \n");
    QTest::newRow("no scheme") << std::optional<QString>("example.com/v1");
    // A URL parser takes the text before the first colon as the scheme, so this reads as scheme
    // "localhost" with path "8080/v1", not as a host and a port.
    QTest::newRow("host and port, no scheme") << std::optional<QString>("localhost:8080/v1");
    QTest::newRow("other scheme") << std::optional<QString>("ftp://example.com/v1");
    QTest::newRow("no host") << std::optional<QString>("https:///v1");
    QTest::newRow("file") << std::optional<QString>("file:///tmp/v1");
    QTest::newRow("user") << std::optional<QString>("https://me@example.com/v1");
    QTest::newRow("user and password") << std::optional<QString>("https://me:pw@example.com/v1");
    // The user name is empty here, so checking the user name alone would let the password through.
    QTest::newRow("password only") << std::optional<QString>("https://:pw@example.com/v1");
    // The @ is present with nothing before it. Refusing this takes a check for the presence of
    // user information, not for its text.
    QTest::newRow("empty user information") << std::optional<QString>("https://@example.com/v1");
    QTest::newRow("query") << std::optional<QString>("https://example.com/v1?key=1");
    // QUrl tells an empty query from a missing one: query() is empty in both cases, and only
    // hasQuery() sees the question mark. The empty fragment below is the same case with
    // hasFragment().
    QTest::newRow("empty query") << std::optional<QString>("https://example.com/v1?");
    QTest::newRow("fragment") << std::optional<QString>("https://example.com/v1#top");
    QTest::newRow("empty fragment") << std::optional<QString>("https://example.com/v1#");
    QTest::newRow("http elsewhere") << std::optional<QString>("http://example.com/v1");
    QTest::newRow("http to IPv6 loopback") << std::optional<QString>("http://[::1]:8080/v1");
    // The host must be compared whole: this one begins with "localhost" but is a name under
    // example.com.
    QTest::newRow("http to a loopback look-alike")
        << std::optional<QString>("http://localhost.example.com/v1");
    QTest::newRow("space in host") << std::optional<QString>("https://exa mple.com/v1");
    // QUrl's tolerant parsing would turn the stray percent sign into %25 and accept a path that
    // nobody typed.
    QTest::newRow("bad percent escape") << std::optional<QString>("https://example.com/v%zz");
    QTest::newRow("port out of range") << std::optional<QString>("https://example.com:99999/v1");
    // Paths whose request URLs could never be used, or that would name another key.
    QTest::newRow("encoded slash") << std::optional<QString>("https://example.org/v1%2F");
    QTest::newRow("encoded slash, lower case")
        << std::optional<QString>("https://example.org/a%2fb/v1");
    // %2E is an encoded dot, so this path ends in "..". The rows that follow mix plain and encoded
    // dots, since any spelling of a dot segment has to be caught.
    QTest::newRow("encoded dot segment") << std::optional<QString>("https://example.org/v1/%2E%2E");
    QTest::newRow("mixed dot segment") << std::optional<QString>("https://example.org/a/.%2e/v1");
    QTest::newRow("encoded single dot") << std::optional<QString>("https://example.org/%2e/v1");
    QTest::newRow("dot segment") << std::optional<QString>("https://example.org/a/../v1");
    QTest::newRow("encoded NUL") << std::optional<QString>("https://example.org/v1%00");
    QTest::newRow("encoded line break") << std::optional<QString>("https://example.org/v1%0d%0a");
    QTest::newRow("encoded delete") << std::optional<QString>("https://example.org/v1%7F");
    // The bytes C2 85 are UTF-8 for U+0085, a control character above the ASCII range. A check for
    // single bytes below 20 or equal to 7F would miss it.
    QTest::newRow("encoded C1 control") << std::optional<QString>("https://example.org/v1%C2%85");
    QTest::newRow("tab in the path") << std::optional<QString>("https://example.org/v\t1");
}

void TestProviderEndpoint::customRefused() {
    QFETCH(std::optional<QString>, baseURL);
    QCOMPARE(ProviderEndpoint::resolve(QStringLiteral("custom"), baseURL),
             std::optional<ProviderEndpoint>());
}

void TestProviderEndpoint::customNormalised_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QUrl>("baseURL");

    QTest::newRow("http to localhost") << "http://localhost/v1" << QUrl("http://localhost/v1");
    QTest::newRow("http to localhost with port")
        << "http://localhost:11434/v1" << QUrl("http://localhost:11434/v1");
    QTest::newRow("http to IPv4 loopback")
        << "http://127.0.0.1:8080" << QUrl("http://127.0.0.1:8080");
    QTest::newRow("shortened IPv4 loopback is read as the loopback address")
        << "http://127.1:8080/v1" << QUrl("http://127.0.0.1:8080/v1");
    QTest::newRow("https anywhere")
        << "https://llm.example.org/api/v1" << QUrl("https://llm.example.org/api/v1");
    QTest::newRow("https to IPv6 loopback") << "https://[::1]/v1" << QUrl("https://[::1]/v1");
    // Scheme and host ignore letter case and are lowered; the path is case-sensitive, so V1 stays
    // as typed.
    QTest::newRow("letter case of scheme and host")
        << "HTTPS://LLM.Example.ORG/V1" << QUrl("https://llm.example.org/V1");
    QTest::newRow("capital http to localhost")
        << "HTTP://LOCALHOST:8080/v1" << QUrl("http://localhost:8080/v1");
    // White space goes from both ends first, including the line break. Otherwise the slashes would
    // not be at the end and could not be dropped.
    QTest::newRow("trimmed, trailing slashes dropped") << "  https://example.com/v1///\n"
                                                       << QUrl("https://example.com/v1");
    QTest::newRow("lone slash stays") << "https://example.com/" << QUrl("https://example.com/");
    // A default port that was typed stays in the base URL. It is only for the key's account name
    // that 443 and no port come to the same thing.
    QTest::newRow("explicit port kept")
        << "https://example.com:443/v1" << QUrl("https://example.com:443/v1");
}

void TestProviderEndpoint::customNormalised() {
    QFETCH(QString, typed);
    QFETCH(QUrl, baseURL);
    const std::optional<ProviderEndpoint> endpoint =
        ProviderEndpoint::resolve(QStringLiteral("custom"), typed);
    QVERIFY(endpoint);
    QCOMPARE(endpoint->baseURL, baseURL);
    QCOMPARE(endpoint->baseURL.toString(), baseURL.toString());
    QCOMPARE(endpoint->id, QStringLiteral("custom"));
    QCOMPARE(endpoint->displayName, QStringLiteral("Custom"));
    QCOMPARE(endpoint->authenticationPolicy, EndpointAuthenticationPolicy::Optional);
}

// Every base URL that resolves can be used: both of its request URLs pass its own
// allow-check, and its key store account holds no control character.
void TestProviderEndpoint::acceptedURLsCanBeUsed_data() {
    QTest::addColumn<QString>("typed");
    // Every origin is joined with every path and every ending: 12 x 42 x 5 gives 2520 URLs before
    // duplicates are removed. Many of them are meant to be refused; the point is to reach
    // combinations that nobody would list by hand.
    const QStringList origins{
        "https://example.org",     "HTTPS://Example.ORG",
        "https://example.org:443", "https://example.org:8443",
        "https://b\u00FCcher.de",  "https://xn--bcher-kva.de:1",
        "https://[::1]",           "https://127.0.0.1:65535",
        "http://localhost",        "http://localhost:80",
        "http://127.0.0.1:8080",   "HTTP://LOCALHOST:11434",
    };
    const QStringList paths{
        "",       "/",         "//",        "/v1",        "/v1/",         "/v1///",
        "//v1",   "/v1//x",    "/a%20b",    "/%41%42",    "/v1%2F",       "/v1%2f/x",
        "/%2F",   "/v1%252F",  "/%2E",      "/%2e%2E",    "/v1/.%2e",     "/v1/%2e./x",
        "/v1/..", "/v1/./x",   "/..v1",     "/v1/...",    "/.well-known", "/v1%2e",
        "/v1%00", "/v1%0d%0a", "/v1%09",    "/v1%7F",     "/v1%7f/x",     "/v1%C2%85",
        "/v1%1F", "/v1%FF",    "/v1%C3%A9", "/v1/\u00FC", "/a:b;c=d",     "/a@b",
        "/a%3Fb", "/a%23b",    "/a%25",     "/a+b",       "/~user/v1",    "/v1\\x",
    };
    const QStringList endings{"", "/", "?", "?a=1", "#f"};
    QStringList urls;
    for (const QString& origin : origins) {
        for (const QString& path : paths) {
            for (const QString& ending : endings)
                urls.append(origin + path + ending);
        }
    }
    // Different parts can join to the same text: an empty path with the ending "/" equals the path
    // "/" with an empty ending. Without this step some rows would share a name.
    urls.removeDuplicates();
    // The URL is passed as an argument and not as the format, because its own percent signs, as in
    // %2F, would be read as conversions.
    for (const QString& url : urls)
        QTest::addRow("%s", qPrintable(url)) << url;
}

// A refused URL ends its row early as a pass. That some URLs must be accepted is held by
// customNormalised, so the two tests belong together.
void TestProviderEndpoint::acceptedURLsCanBeUsed() {
    QFETCH(QString, typed);
    const std::optional<ProviderEndpoint> endpoint =
        ProviderEndpoint::resolve(QStringLiteral("custom"), typed);
    if (!endpoint)
        return; // which URLs are refused is for customRefused to say
    // Both request URLs are built from the normalised base URL, not from the typed text, so
    // normalising, URL building and the allow-check have to agree with each other.
    for (const QUrl& request : {OpenAICompatibleWire::modelsURL(endpoint->baseURL),
                                OpenAICompatibleWire::chatCompletionsURL(endpoint->baseURL)}) {
        QVERIFY2(endpoint->allowsURL(request), qPrintable(request.toString(QUrl::FullyEncoded)));
    }
    // Other_Control covers U+0000 to U+001F and U+007F to U+009F. The failure message prints the
    // account in hex, since a control character would be invisible and a NUL would cut the text
    // short.
    const QString account = endpoint->credentialAccount();
    for (const QChar c : account)
        QVERIFY2(c.category() != QChar::Other_Control, qPrintable(account.toUtf8().toHex()));
}

// A built-in's account is its bare id. A custom one is "custom:" followed by scheme, host, port
// and path, with the port always written out, so two servers on one host keep separate keys.
void TestProviderEndpoint::credentialAccount_data() {
    QTest::addColumn<ProviderEndpoint>("endpoint");
    QTest::addColumn<QString>("account");

    QTest::newRow("built-in") << builtIn("groq") << "groq";
    // Missing parts are filled in: port 443 for https and "/" for an empty path. The next row,
    // with the slash typed, must give the same account.
    QTest::newRow("https, no port, no path")
        << custom("https://example.com") << "custom:https://example.com:443/";
    QTest::newRow("https, root path")
        << custom("https://example.com/") << "custom:https://example.com:443/";
    QTest::newRow("http to localhost")
        << custom("http://localhost/v1") << "custom:http://localhost:80/v1";
    QTest::newRow("explicit port")
        << custom("http://localhost:8080/v1") << "custom:http://localhost:8080/v1";
    QTest::newRow("case, default port and slash share one key")
        << custom("HTTPS://Example.COM:443/v1/") << "custom:https://example.com:443/v1";
    QTest::newRow("path letters keep their case")
        << custom("https://example.com/V1") << "custom:https://example.com:443/V1";
    // QUrl may show an international host in Unicode or in ASCII depending on its top-level
    // domain. The account must use the ASCII form regardless, or the two spellings in this row and
    // the next would look for different keys.
    QTest::newRow("international host in its ASCII form, whatever its domain")
        << custom("https://B\u00FCcher.de/v1") << "custom:https://xn--bcher-kva.de:443/v1";
    QTest::newRow("international host typed in its ASCII form")
        << custom("https://xn--bcher-kva.de/v1") << "custom:https://xn--bcher-kva.de:443/v1";
    QTest::newRow("custom without scheme or host")
        << ProviderEndpoint{"custom", "Custom", QUrl(), EndpointAuthenticationPolicy::Optional}
        << "custom:https://unknown:443/";
}

void TestProviderEndpoint::credentialAccount() {
    QFETCH(ProviderEndpoint, endpoint);
    QFETCH(QString, account);
    QCOMPARE(endpoint.credentialAccount(), account);
}

// The legacy name holds only the lowered ASCII host: port 8443 and the path /v1 are left out.
// Built-ins have no such name, and neither does an endpoint without a host, where
// credentialAccount() falls back to "unknown" instead.
void TestProviderEndpoint::legacyCredentialAccount() {
    QCOMPARE(custom("https://LLM.Example.com:8443/v1").legacyCredentialAccount(),
             std::optional<QString>("custom:llm.example.com"));
    QCOMPARE(custom("https://b\u00FCcher.de/v1").legacyCredentialAccount(),
             std::optional<QString>("custom:xn--bcher-kva.de"));
    QCOMPARE(builtIn("openai").legacyCredentialAccount(), std::optional<QString>());
    const ProviderEndpoint hostless{"custom", "Custom", QUrl(),
                                    EndpointAuthenticationPolicy::Optional};
    QCOMPARE(hostless.legacyCredentialAccount(), std::optional<QString>());
}

// List comparison makes the order of the headers part of the expectation. The localhost case shows
// that an endpoint whose key is optional still sends the key once it is given one.
void TestProviderEndpoint::authorizationHeaders() {
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QCOMPARE(builtIn("groq").authorizationHeaders("gsk-1"),
             (Headers{{"Authorization", "Bearer gsk-1"}}));
    QCOMPARE(custom("http://localhost:8080/v1").authorizationHeaders("k"),
             (Headers{{"Authorization", "Bearer k"}}));
    // Anthropic gets the key twice, as a bearer token and as x-api-key, together with a version
    // header. The other endpoints tested here get the bearer token alone.
    QCOMPARE(builtIn("anthropic").authorizationHeaders("sk-ant"),
             (Headers{{"Authorization", "Bearer sk-ant"},
                      {"x-api-key", "sk-ant"},
                      {"anthropic-version", "2023-06-01"}}));
}

// Only two addresses pass for an endpoint: its base URL followed by /models or by
// /chat/completions. Each refused row for groq changes one thing about such an address, so a
// failing row names the part that is no longer checked.
void TestProviderEndpoint::allowsURL_data() {
    QTest::addColumn<ProviderEndpoint>("endpoint");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("allowed");

    const ProviderEndpoint groq = builtIn("groq");
    const QString root = QStringLiteral("https://api.groq.com/openai/v1");
    QTest::newRow("chat completions") << groq << QUrl(root + "/chat/completions") << true;
    QTest::newRow("models") << groq << QUrl(root + "/models") << true;
    QTest::newRow("capital scheme and host")
        << groq << QUrl("HTTPS://API.GROQ.COM/openai/v1/models") << true;
    QTest::newRow("explicit default port")
        << groq << QUrl("https://api.groq.com:443/openai/v1/models") << true;
    // %6D is the letter m, so this is /models in another spelling. Paths are compared after such
    // escapes are resolved.
    QTest::newRow("percent-encoded path") << groq << QUrl(root + "/%6Dodels") << true;
    QTest::newRow("base URL itself") << groq << QUrl(root) << false;
    QTest::newRow("query") << groq << QUrl(root + "/models?page=2") << false;
    // As with base URLs, the bare question mark counts as a query even though nothing follows it.
    QTest::newRow("empty query") << groq << QUrl(root + "/models?") << false;
    QTest::newRow("fragment") << groq << QUrl(root + "/models#x") << false;
    QTest::newRow("other port") << groq << QUrl("https://api.groq.com:8443/openai/v1/models")
                                << false;
    QTest::newRow("plain http") << groq << QUrl("http://api.groq.com/openai/v1/models") << false;
    QTest::newRow("other host") << groq << QUrl("https://evil.example/openai/v1/models") << false;
    QTest::newRow("user information")
        << groq << QUrl("https://me@api.groq.com/openai/v1/models") << false;
    QTest::newRow("trailing slash") << groq << QUrl(root + "/models/") << false;
    QTest::newRow("double slash") << groq << QUrl(root + "//models") << false;
    QTest::newRow("path letter case")
        << groq << QUrl("https://api.groq.com/OpenAI/v1/models") << false;
    // The path must match as a whole; beginning with an allowed path is not enough.
    QTest::newRow("below a request path") << groq << QUrl(root + "/models/llama") << false;
    QTest::newRow("relative") << groq << QUrl("/openai/v1/models") << false;

    const ProviderEndpoint local = custom("http://localhost:8080/v1");
    QTest::newRow("local models") << local << QUrl("http://localhost:8080/v1/models") << true;
    QTest::newRow("local, other loopback name")
        << local << QUrl("http://127.0.0.1:8080/v1/models") << false;
    // With no port written, http means port 80, which is not the endpoint's 8080.
    QTest::newRow("local, default port") << local << QUrl("http://localhost/v1/models") << false;
    QTest::newRow("local, https") << local << QUrl("https://localhost:8080/v1/models") << false;

    // The base path already ends in a slash here, so joining must give /models and not //models.
    // The next row has no path at all and must come out the same way.
    QTest::newRow("root path") << custom("https://example.com/")
                               << QUrl("https://example.com/models") << true;
    QTest::newRow("empty path") << custom("https://example.com")
                                << QUrl("https://example.com/chat/completions") << true;
    // resolve() refuses this URL, so the endpoint is put together by hand. The address is its own
    // models URL and is still refused: allowsURL() applies the http rule itself and doesn't count
    // on the endpoint having been resolved.
    const ProviderEndpoint plainRemote{"custom", "Custom", QUrl("http://example.com/v1"),
                                       EndpointAuthenticationPolicy::Optional};
    QTest::newRow("http off this machine")
        << plainRemote << QUrl("http://example.com/v1/models") << false;
}

void TestProviderEndpoint::allowsURL() {
    QFETCH(ProviderEndpoint, endpoint);
    QFETCH(QUrl, url);
    QFETCH(bool, allowed);
    QCOMPARE(endpoint.allowsURL(url), allowed);
}

void TestProviderEndpoint::apiKeyPageURL_data() {
    QTest::addColumn<QString>("providerID");
    QTest::addColumn<std::optional<QUrl>>("page");

    QTest::newRow("openai") << "openai"
                            << std::optional(QUrl("https://platform.openai.com/api-keys"));
    QTest::newRow("anthropic") << "anthropic"
                               << std::optional(
                                      QUrl("https://console.anthropic.com/settings/keys"));
    QTest::newRow("google") << "google"
                            << std::optional(QUrl("https://aistudio.google.com/apikey"));
    QTest::newRow("groq") << "groq" << std::optional(QUrl("https://console.groq.com/keys"));
    QTest::newRow("xai") << "xai" << std::optional(QUrl("https://console.x.ai"));
    QTest::newRow("cerebras") << "cerebras" << std::optional(QUrl("https://cloud.cerebras.ai"));
    // A custom endpoint has no known page for keys, so the result is an empty optional, not an
    // empty QUrl. Ids are matched by letter case here too, as "Groq" shows.
    QTest::newRow("custom") << "custom" << std::optional<QUrl>();
    QTest::newRow("on device") << "onDevice" << std::optional<QUrl>();
    QTest::newRow("wrong case") << "Groq" << std::optional<QUrl>();
}

void TestProviderEndpoint::apiKeyPageURL() {
    QFETCH(QString, providerID);
    QFETCH(std::optional<QUrl>, page);
    QCOMPARE(ProviderEndpoint::apiKeyPageURL(providerID), page);
}

// The whole value keys the caches: a change in any field makes another endpoint.
void TestProviderEndpoint::equalityCoversEveryField() {
    const ProviderEndpoint base = custom("https://example.com/v1");
    // Two spellings of one address normalise to the same value. Equal values must also hash alike,
    // or a hash table would miss an entry it already holds.
    QCOMPARE(custom("HTTPS://EXAMPLE.COM/v1/"), base);
    QCOMPARE(qHash(custom("HTTPS://EXAMPLE.COM/v1/")), qHash(base));

    // Each copy differs from the base in a single field, so a comparison that forgets that field
    // finds the copy equal and fails. A field added to the endpoint needs its own copy here.
    ProviderEndpoint renamed = base;
    renamed.displayName = QStringLiteral("Mine");
    ProviderEndpoint required = base;
    required.authenticationPolicy = EndpointAuthenticationPolicy::Required;
    ProviderEndpoint moved = base;
    moved.baseURL = QUrl(QStringLiteral("https://example.com/v2"));
    ProviderEndpoint relabelled = base;
    relabelled.id = QStringLiteral("openai");
    for (const ProviderEndpoint& other : {renamed, required, moved, relabelled})
        QVERIFY(!(other == base));
}

void TestProviderEndpoint::credentialEquality_data() {
    QTest::addColumn<EndpointCredential>("a");
    QTest::addColumn<EndpointCredential>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same typed key")
        << EndpointCredential::candidate("k") << EndpointCredential::candidate("k") << true;
    QTest::newRow("other typed key")
        << EndpointCredential::candidate("k") << EndpointCredential::candidate("K") << false;
    // An empty typed key is still a typed key. Equality has to compare the kind of credential as
    // well as its text, or this row and the next would come out equal.
    QTest::newRow("empty typed key against none")
        << EndpointCredential::candidate("") << EndpointCredential::none() << false;
    QTest::newRow("empty typed key against stored")
        << EndpointCredential::candidate("") << EndpointCredential::stored() << false;
    QTest::newRow("stored against none")
        << EndpointCredential::stored() << EndpointCredential::none() << false;
    QTest::newRow("both stored") << EndpointCredential::stored() << EndpointCredential::stored()
                                 << true;
}

void TestProviderEndpoint::credentialEquality() {
    QFETCH(EndpointCredential, a);
    QFETCH(EndpointCredential, b);
    QFETCH(bool, equal);
    // Checked in both directions, so that equality can't depend on which credential stands on the
    // left.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
}

// Starts a QCoreApplication without a GUI, so the test needs no display. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProviderEndpoint)
#include "tst_provider_endpoint.moc"
