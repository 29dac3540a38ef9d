/*
 * Stores, reads, changes and deletes items through the keychain and compares each outcome with
 * what the separate secret-tool program finds in the same keyring. The keychain answers through
 * callbacks, so add(), update(), remove() and copy() start a call, run the event loop until the
 * answer comes and return it as a plain value. The keychain object and the keyring are shared by
 * the test functions, and cleanup() empties the service between them so that leftovers of one
 * cannot change the next.
 */
#include "platform/keychain/secret_service_keychain.h"
#include "support/keychain_items.h"

#include <QAbstractEventDispatcher>
#include <QProcess>
#include <QTest>

using namespace quillet;

namespace {

using keychainitems::legacyQuery;
using keychainitems::service;
using keychainitems::withData;

// An exitCode of -1 means that the tool did not start or finish, which keeps it apart from the 0
// and 1 that the tests compare with.
struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

ToolResult secretTool(const QStringList& arguments, const QByteArray& input = {},
                      QProcess::ProcessChannelMode channels = QProcess::SeparateChannels) {
    QProcess tool;
    tool.setProcessChannelMode(channels);
    tool.start(QStringLiteral("secret-tool"), arguments);
    // The store command reads the secret from its standard input up to the end, so the channel
    // must be closed after writing or the tool would wait on. A null input, the default, leaves
    // the channel alone.
    if (!input.isNull()) {
        tool.write(input);
        tool.closeWriteChannel();
    }
    // Also false when the program could not be started, for instance because it is not installed.
    if (!tool.waitForFinished(10000))
        return {};
    return {tool.exitCode(), tool.readAllStandardOutput()};
}

// Prints the bare secret, without a line break when the output is not a terminal, so tests can
// compare the whole output. The exit code is 1 when nothing matches.
ToolResult lookUp(const QString& account) {
    return secretTool({"lookup", "service", service, "account", account});
}

// Every line secret-tool prints about the items of the account ("label = …", "attribute.…").
QByteArrayList describe(const QString& account) {
    // search prints the attributes on the error channel
    return secretTool({"search", "--all", "service", service, "account", account}, {},
                      QProcess::MergedChannels)
        .output.split('\n');
}

} // namespace

// Drives the keychain on the session's gnome-keyring and reads what it wrote with secret-tool,
// the way any other Secret Service client sees it.
class TestSecretServiceKeychain : public QObject {
    Q_OBJECT

    SecretServiceKeychain m_keychain;

    // Hands start the callback to pass on to one keychain call, then runs the event loop until it
    // fires. Gives nullopt when ten seconds pass without an answer.
    std::optional<qint32> waitForStatus(std::function<void(Keychain::StatusCompletion)> start) {
        std::optional<qint32> status;
        start([&status](qint32 answer) { status = answer; });
        if (!QTest::qWaitFor([&status] { return status.has_value(); }, 10000))
            return std::nullopt;
        return status;
    }
    // Returns 1 when no answer came in time, like update() and remove() below, so a test can
    // compare one plain number.
    qint32 add(const QString& account, const QByteArray& data) {
        return waitForStatus([&](auto done) {
                   m_keychain.add(KeychainItem::fromQuery(legacyQuery(account), withData(data)),
                                  nullptr, done);
               })
            .value_or(1);
    }
    qint32 update(const QString& account, const QByteArray& data) {
        return waitForStatus([&](auto done) {
                   m_keychain.update(legacyQuery(account), withData(data), nullptr, done);
               })
            .value_or(1);
    }
    qint32 remove(const QString& account) {
        return waitForStatus(
                   [&](auto done) { m_keychain.remove(legacyQuery(account), nullptr, done); })
            .value_or(1);
    }
    // The outer optional tells whether the callback has run, the inner one whether it brought
    // data. An item that is not found is thus an answer, {itemNotFound, nullopt}, and not a
    // time-out.
    std::pair<qint32, std::optional<QByteArray>> copy(const KeychainQuery& query) {
        std::optional<std::pair<qint32, std::optional<QByteArray>>> answer;
        m_keychain.copyMatching(query, nullptr, [&answer](qint32 status, auto data) {
            answer = std::make_pair(status, data);
        });
        if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000))
            return {1, std::nullopt};
        return *answer;
    }

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(qEnvironmentVariable("QUILLET_TEST_SESSION"), QStringLiteral("keyring"));
        // On another event dispatcher the callbacks would not run, and each helper would wait its
        // full ten seconds before failing.
        QVERIFY2(QCoreApplication::eventDispatcher()->inherits("QEventDispatcherGlib"),
                 "libsecret completes only on the GLib main loop");
    }

    // Runs after each test function and each data row. It matches on the service alone, so it also
    // removes the item stored without a schema in itemsOfOtherProgramsAreLeftAlone().
    void cleanup() { secretTool({"clear", "service", service}); }

    void itemsRoundTripInTheSecretServiceFormat() {
        QCOMPARE(add("openai", "sk-first"), KeychainStatus::success);

        const ToolResult stored = lookUp("openai");
        QCOMPARE(stored.exitCode, 0);
        QCOMPARE(stored.output, QByteArray("sk-first"));
        const QByteArrayList lines = describe("openai");
        QVERIFY(lines.contains("schema = com.quillet.app.Key"));
        QVERIFY(lines.contains("attribute.service = com.quillet.app"));
        QVERIFY(lines.contains("attribute.account = openai"));
        QVERIFY(lines.contains("label = Quillet API key (openai)"));

        QCOMPARE(copy(legacyQuery("openai")),
                 std::make_pair(KeychainStatus::success, std::optional<QByteArray>("sk-first")));

        // A second add for the same account is refused and must leave the first secret in place;
        // replacing it is the work of update().
        QCOMPARE(add("openai", "sk-other"), KeychainStatus::duplicateItem);
        QCOMPARE(lookUp("openai").output, QByteArray("sk-first"));

        QCOMPARE(update("openai", "sk-second"), KeychainStatus::success);
        QCOMPARE(lookUp("openai").output, QByteArray("sk-second"));
        // The search prints this line once per matching item, so a count of 1 shows that update()
        // replaced the secret and did not put a second item beside it.
        QCOMPARE(describe("openai").count("attribute.account = openai"), 1);

        QCOMPARE(remove("openai"), KeychainStatus::success);
        QCOMPARE(lookUp("openai").exitCode, 1);
    }

    void missingItemsAreReportedAsNotFound() {
        QCOMPARE(copy(legacyQuery("groq")),
                 std::make_pair(KeychainStatus::itemNotFound, std::optional<QByteArray>()));
        QCOMPARE(update("groq", "sk-x"), KeychainStatus::itemNotFound);
        QCOMPARE(remove("groq"), KeychainStatus::itemNotFound);
        QCOMPARE(lookUp("groq").exitCode, 1);
    }

    void dataComesBackByteForByte() {
        // The length is given explicitly: 2 bytes that are never valid UTF-8, 5 for " key " with
        // its spaces, a newline and 0x01 make 9. Decoding as text or trimming anywhere on the way
        // would change them.
        const QByteArray bytes("\xff\xfe key \n\x01", 9);
        QCOMPARE(add("custom:bytes", bytes), KeychainStatus::success);
        QCOMPARE(copy(legacyQuery("custom:bytes")).second, std::optional<QByteArray>(bytes));
        QCOMPARE(remove("custom:bytes"), KeychainStatus::success);
    }

    void accountsAreIndependent() {
        QCOMPARE(add("openai", "sk-openai"), KeychainStatus::success);
        QCOMPARE(add("groq", "gsk-groq"), KeychainStatus::success);
        QCOMPARE(remove("openai"), KeychainStatus::success);
        // The removal must match the account as well as the service, or this item would be gone
        // too.
        QCOMPARE(lookUp("groq").output, QByteArray("gsk-groq"));
        QCOMPARE(remove("groq"), KeychainStatus::success);
    }

    void itemsOfOtherProgramsAreLeftAlone() {
        // Same attributes, no schema of ours: neither found nor deleted.
        QCOMPARE(
            secretTool({"store", "--label", "foreign", "service", service, "account", "anthropic"},
                       "foreign-secret")
                .exitCode,
            0);
        QCOMPARE(copy(legacyQuery("anthropic")).first, KeychainStatus::itemNotFound);
        QCOMPARE(remove("anthropic"), KeychainStatus::itemNotFound);
        // secret-tool looks at the attributes alone and so still finds the item, which proves that
        // the refused remove() did not touch it.
        QCOMPARE(lookUp("anthropic").output, QByteArray("foreign-secret"));
    }

    void theDataProtectionHalfDoesNotExistHere_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("update") << "update";
        QTest::newRow("add") << "add";
        QTest::newRow("copyMatching") << "copyMatching";
        QTest::newRow("remove") << "remove";
    }
    // A query with its third value set to true must be refused by all four operations. The status
    // has to differ from itemNotFound, which would mean that the keyring was searched.
    void theDataProtectionHalfDoesNotExistHere() {
        QFETCH(QString, operation);
        const KeychainQuery query{service, "xai", true, false};
        qint32 status = 1;
        if (operation == "copyMatching") {
            status = copy(query).first;
        } else {
            status = waitForStatus([&](auto done) {
                         if (operation == "update")
                             m_keychain.update(query, withData("k"), nullptr, done);
                         else if (operation == "add")
                             m_keychain.add(KeychainItem::fromQuery(query, withData("k")), nullptr,
                                            done);
                         else
                             m_keychain.remove(query, nullptr, done);
                     }).value_or(1);
        }
        QCOMPARE(status, KeychainStatus::missingEntitlement);
        // Matters most for the add row: the refused key must not have been stored as an ordinary
        // item either.
        QCOMPARE(lookUp("xai").exitCode, 1);
    }

    void theProcessIsNotEntitled() {
        const std::optional<KeychainTask> task = m_keychain.createTaskFromSelf();
        QVERIFY(task);
        // Creating the task succeeds, but the entitlement it is asked for has no value.
        QVERIFY(!m_keychain.copyValueForEntitlement(*task, "com.apple.application-identifier")
                     .isValid());
    }

    void aGoneContextDropsTheAnswerButNotTheWrite() {
        bool answered = false;
        auto* context = new QObject;
        m_keychain.add(KeychainItem::fromQuery(legacyQuery("cerebras"), withData("csk")), context,
                       [&answered](qint32) { answered = true; });
        // The event loop has not run since add() was called, so the context is gone before any
        // answer can be delivered.
        delete context;
        // Each try starts secret-tool again, and the event loop runs between tries, which lets the
        // write finish.
        QTRY_COMPARE(lookUp("cerebras").output, QByteArray("csk"));
        // The item can be visible before its answer has been handled, so a late callback gets time
        // to show itself.
        QTest::qWait(100);
        QVERIFY(!answered);
        QCOMPARE(remove("cerebras"), KeychainStatus::success);
    }

    // The keychain leaves its scope with the call still pending, before the event loop has run.
    // The wait afterwards gives the cancelled call time to end, and its callback must stay unused.
    void destroyingTheKeychainCancelsQuietly() {
        bool answered = false;
        {
            SecretServiceKeychain shortLived;
            shortLived.copyMatching(legacyQuery("openai"), nullptr,
                                    [&answered](qint32, auto) { answered = true; });
        }
        QTest::qWait(300);
        QVERIFY(!answered);
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceKeychain)
#include "tst_secret_service_keychain.moc"
