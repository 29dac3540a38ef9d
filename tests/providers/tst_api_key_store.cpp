/*
 * Drives an APIKeyStore against a FakeKeychain that records calls, refuses chosen operations and
 * answers later from the event loop. The save, read and remove helpers start an operation, wait
 * for its callback and turn the outcome into a short string such as "key:sk-abc" or
 * "saveFailed(-25308)". A typical test puts items in the fake, runs operations, then compares that
 * string, the list of keychain calls, the items left behind and the session cache. The last test
 * uses the process-wide store and the real system keychain instead, with a separate command-line
 * tool as the witness.
 */
#include "providers/api_key_store.h"
#include "support/fake_keychain.h"

#include <QProcess>
#include <QTest>

using namespace quillet;

using Operation = FakeKeychain::Operation;

namespace {

// The round trip checks that the process-wide store reports this same service name, so the fake
// and the real keychain are addressed alike.
const QString service = QStringLiteral("com.quillet.app");

// Gives an error one comparable spelling: the kind's name followed by its status, so a refused
// save with status -25308 becomes "saveFailed(-25308)". Invalid data is shown without a status.
QString describe(const KeychainError& error) {
    static const char* const names[] = {"readFailed", "saveFailed", "deleteFailed",
                                        "migrationFailed", "invalidData"};
    // The enum value is the array index, so the names must stay in the declaration order of
    // KeychainError::Kind.
    const QString name = QString::fromLatin1(names[int(error.kind)]);
    return error.kind == KeychainError::Kind::InvalidData
               ? name
               : QStringLiteral("%1(%2)").arg(name).arg(error.status);
}

// One line per outcome, so that a failed comparison says what happened.
QString describe(const APIKeyWriteResult& result) {
    const auto* error = std::get_if<KeychainError>(&result);
    return error ? describe(*error) : QStringLiteral("ok");
}

// A read has three outcomes, and they stay distinct: an error, a found key with the prefix "key:",
// and "none" for a lookup that worked but found nothing. A found but empty key would show as
// "key:", not as "none".
QString describe(const APIKeyReadResult& result) {
    if (const auto* error = std::get_if<KeychainError>(&result))
        return describe(*error);
    const auto& key = std::get<std::optional<QString>>(result);
    return key ? QStringLiteral("key:") + *key : QStringLiteral("none");
}

// Runs the event loop until the callback has filled the optional, for at most ten seconds. A
// timeout gives a text that no test expects, so a missing answer shows up as a failed comparison
// rather than a hang. The Result type picks the matching describe overload.
template <typename Result> QString waitFor(const std::optional<Result>& result) {
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 10000))
        return QStringLiteral("no answer");
    return describe(*result);
}

// Makes the asynchronous save look synchronous: the callback writes into the local optional while
// waitFor processes events. The null context ties the answer to no object's lifetime.
QString save(APIKeyStore& store, const QString& key, const QString& account) {
    std::optional<APIKeyWriteResult> result;
    store.save(key, account, nullptr, [&result](const auto& answer) { result = answer; });
    return waitFor(result);
}

QString read(APIKeyStore& store, const QString& account) {
    std::optional<APIKeyReadResult> result;
    store.read(account, nullptr, [&result](const auto& answer) { result = answer; });
    return waitFor(result);
}

QString remove(APIKeyStore& store, const QString& account) {
    std::optional<APIKeyWriteResult> result;
    store.deleteKey(account, nullptr, [&result](const auto& answer) { result = answer; });
    return waitFor(result);
}

// The calls the keychain saw, as "update dp", "add file", …
QStringList callsOf(const FakeKeychain& keychain) {
    // Indexed by FakeKeychain::Operation, so a change in the order of that enum must be repeated
    // here or the expected call lists no longer match.
    static const char* const names[] = {"update", "add", "copyMatching", "remove"};
    QStringList calls;
    for (const FakeKeychain::Call& call : keychain.calls())
        calls << QStringLiteral("%1 %2").arg(QString::fromLatin1(names[int(call.operation)]),
                                             call.query.useDataProtectionKeychain ? "dp" : "file");
    return calls;
}

// The data of an item, or a null QByteArray when there is none.
QByteArray itemData(const FakeKeychain& keychain, bool dataProtection, const QString& account) {
    // QByteArray treats null and empty as equal in a comparison, so this can't tell a missing item
    // from one with empty data. Tests that need the difference ask item() directly.
    const auto item = keychain.item(dataProtection, service, account);
    return item ? item->data : QByteArray();
}

// Puts a store on top of a fake keychain that the test can still reach. The unique_ptr given to
// the store owns the fake; the raw pointer is only a view of it and is valid as long as the store
// lives. The pointer must be declared first, because members are initialized in declaration order
// and the store's initializer reads it.
struct Fixture {
    FakeKeychain* keychain = new FakeKeychain;
    APIKeyStore store{std::unique_ptr<Keychain>(keychain), service};

    explicit Fixture(bool entitled) { keychain->setEntitled(entitled); }
};

// Asks the keyring from another process, so the answer can't come from a store's session cache. A
// timeout, a failed start and a nonzero exit code all give a null array, just as a missing item
// does; the check for absence therefore means something only after an earlier lookup with the same
// arguments has returned data.
QByteArray secretToolLookup(const QString& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {"lookup", "service", service, "account", account});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QByteArray();
    return tool.readAllStandardOutput();
}

// A Qt message handler is a plain function pointer and can't capture state, so the messages have
// to be collected in a variable at namespace scope.
QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedMessages << message;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for its namesake. The tests on the fake build a fresh Fixture for each row, so no items, calls
// or cached keys carry over.
class TestAPIKeyStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savesTheTrimmedKeyAndReadsItFromTheCache() {
        Fixture f(false);
        QCOMPARE(save(f.store, "  sk-abc\n", "openai"), "ok");

        // Looks at the stored item itself: the white space around "  sk-abc\n" must be gone both
        // from the keychain and from the cache, and the item must be limited to this device.
        const auto item = f.keychain->item(false, service, "openai");
        QVERIFY(item);
        QCOMPARE(item->data, QByteArray("sk-abc"));
        QCOMPARE(item->accessible, KeychainAccessibility::whenUnlockedThisDeviceOnly);
        QCOMPARE(item->synchronizable, false);
        QCOMPARE(f.store.sessionCache().value("openai"), "sk-abc");

        // Forgets the calls made by the save, so that the empty list below proves the read was
        // answered from the cache alone.
        f.keychain->clearCalls();
        QCOMPARE(read(f.store, "openai"), "key:sk-abc");
        QCOMPARE(callsOf(*f.keychain), QStringList());
    }

    // Runs each kind of operation without the entitlement and expects file-based calls only. The
    // five calls are one lookup for the read, an update that finds nothing and then an add for the
    // save, and one removal for each delete. Deleting "xai", which was never stored, still answers
    // "ok".
    void unentitledProcessesNeverTouchTheDataProtectionKeychain() {
        Fixture f(false);
        f.keychain->putItem(false, service, "groq", "gsk-1");
        QCOMPARE(read(f.store, "groq"), "key:gsk-1");
        QCOMPARE(save(f.store, "sk-2", "openai"), "ok");
        QCOMPARE(remove(f.store, "openai"), "ok");
        QCOMPARE(remove(f.store, "xai"), "ok");

        QCOMPARE(callsOf(*f.keychain), QStringList({"copyMatching file", "update file", "add file",
                                                    "remove file", "remove file"}));
        for (const FakeKeychain::Call& call : f.keychain->calls()) {
            QCOMPARE(call.query.service, service);
            QCOMPARE(call.query.synchronizable, false);
        }
        QCOMPARE(f.keychain->itemCount(true), 0);
    }

    // The expected calls include those of the preceding save where the row has a stored key.
    void aBlankSaveDeletesTheKey_data() {
        QTest::addColumn<bool>("entitled");
        QTest::addColumn<bool>("hadKey");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("file-based, stored key")
            << false << true << QStringList{"update file", "remove file"};
        QTest::newRow("file-based, no key") << false << false << QStringList{"remove file"};
        // The first two calls belong to the save of "sk-new": it updates the data-protection item
        // and then clears a possible file-based copy. The last two belong to the blank save, which
        // removes from both keychains.
        QTest::newRow("entitled, stored key")
            << true << true << QStringList{"update dp", "remove file", "remove dp", "remove file"};
        QTest::newRow("entitled, no key")
            << true << false << QStringList{"remove dp", "remove file"};
    }
    void aBlankSaveDeletesTheKey() {
        QFETCH(bool, entitled);
        QFETCH(bool, hadKey);
        QFETCH(QStringList, calls);
        Fixture f(entitled);
        if (hadKey) {
            f.keychain->putItem(entitled, service, "openai", "sk-old");
            QCOMPARE(save(f.store, "sk-new", "openai"), "ok");
        }

        // The text trims to nothing, which the store handles as a delete. The later read must
        // answer "none", so neither the old key nor an empty one may stay in the cache.
        QCOMPARE(save(f.store, " \t\n ", "openai"), "ok");
        QCOMPARE(callsOf(*f.keychain), calls);
        QCOMPARE(f.keychain->itemCount(true) + f.keychain->itemCount(false), 0);
        QVERIFY(!f.store.sessionCache().contains("openai"));
        QCOMPARE(read(f.store, "openai"), "none");
    }

    void unreadableItemsAreInvalidData_data() {
        QTest::addColumn<QByteArray>("data");
        // The byte 0xff can't occur anywhere in UTF-8, so decoding must fail rather than put
        // replacement characters into a key.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfekey");
        // 0xe2 opens a three-byte sequence, and here the data ends after the second byte.
        QTest::newRow("truncated sequence") << QByteArray("key\xe2\x82");
        QTest::newRow("white space only") << QByteArray("  \n\t");
        // The item exists but holds no bytes. That has to be reported as invalid data and not as
        // "none", which stands for a missing item.
        QTest::newRow("empty") << QByteArray("");
    }
    void unreadableItemsAreInvalidData() {
        QFETCH(QByteArray, data);
        Fixture f(false);
        f.keychain->putItem(false, service, "openai", data);
        QCOMPARE(read(f.store, "openai"), "invalidData");
        QVERIFY(f.store.sessionCache().isEmpty());
    }

    // A "none" must not be remembered, or a key stored later by someone else would stay invisible
    // to this store. Both reads therefore reach the keychain, and the second returns the new key
    // trimmed.
    void aMissingKeyIsNotCached() {
        Fixture f(false);
        QCOMPARE(read(f.store, "openai"), "none");
        f.keychain->putItem(false, service, "openai", " sk-later ");
        QCOMPARE(read(f.store, "openai"), "key:sk-later");
        QCOMPARE(callsOf(*f.keychain), QStringList({"copyMatching file", "copyMatching file"}));
    }

    void theEntitlementNeedsANonEmptyIdentifier_data() {
        QTest::addColumn<bool>("taskAvailable");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("entitled");
        QTest::newRow("identifier") << true << QVariant("TEAMID.com.quillet.app") << true;
        QTest::newRow("no task") << false << QVariant("TEAMID.com.quillet.app") << false;
        // An invalid QVariant stands for an entitlement that is absent, while the next row has a
        // valid variant that holds an empty string.
        QTest::newRow("no value") << true << QVariant() << false;
        QTest::newRow("empty string") << true << QVariant(QString()) << false;
        // QVariant::toString turns a list of one string into that string, so this row passes only
        // if the type of the value is checked and not just its text.
        QTest::newRow("not a string") << true << QVariant(QStringList{"TEAMID.x"}) << false;
    }
    void theEntitlementNeedsANonEmptyIdentifier() {
        QFETCH(bool, taskAvailable);
        QFETCH(QVariant, value);
        QFETCH(bool, entitled);
        Fixture f(false);
        f.keychain->setTaskAvailable(taskAvailable);
        f.keychain->setEntitlementValue(value);
        QCOMPARE(f.store.hasApplicationIdentifierEntitlement(), entitled);
    }

    void entitledReadsMoveFileBasedKeys_data() {
        QTest::addColumn<QByteArray>("dataProtectionKey");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("calls");
        // The data-protection lookup misses and the file-based one hits. The key is then written
        // by an update that finds nothing and an add, and the file-based copy is removed last, so
        // at each moment at least one keychain holds the key.
        QTest::newRow("file-based only") << QByteArray() << "key:sk-file"
                                         << QStringList{"copyMatching dp", "copyMatching file",
                                                        "update dp", "add dp", "remove file"};
        // The data-protection key wins, and the file-based copy is removed without being read.
        QTest::newRow("both") << QByteArray("sk-dp") << "key:sk-dp"
                              << QStringList{"copyMatching dp", "remove file"};
    }
    void entitledReadsMoveFileBasedKeys() {
        QFETCH(QByteArray, dataProtectionKey);
        QFETCH(QString, expected);
        QFETCH(QStringList, calls);
        Fixture f(true);
        f.keychain->putItem(false, service, "openai", "sk-file\n");
        // Only a null array means that the row has no data-protection item.
        if (!dataProtectionKey.isNull())
            f.keychain->putItem(true, service, "openai", dataProtectionKey);

        QCOMPARE(read(f.store, "openai"), expected);
        QCOMPARE(callsOf(*f.keychain), calls);
        // mid(4) drops the "key:" prefix, so "key:sk-file" is compared as "sk-file". This also
        // shows that the newline of the file-based item isn't carried over by the move.
        QCOMPARE(itemData(*f.keychain, true, "openai"), expected.mid(4).toUtf8());
        QVERIFY(!f.keychain->item(false, service, "openai"));
        QCOMPARE(f.store.sessionCache().value("openai"), expected.mid(4));
    }

    // A save first tries an update, adds when there is no item, and updates once more if the add
    // meets a duplicate. The rows cover each way out of that sequence, including a second failure,
    // after which no further attempt is made.
    void theUpsertUpdatesAddsAndRetriesOnce_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("racingWriter");
        QTest::addColumn<int>("retryStatus"); // 0: the keychain's own answer
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QByteArray>("itemAfter");
        const QStringList retried{"update file", "add file", "update file"};
        QTest::newRow("existing item")
            << true << false << 0 << QStringList{"update file"} << "ok" << QByteArray("sk-new");
        QTest::newRow("new item") << false << false << 0 << QStringList{"update file", "add file"}
                                  << "ok" << QByteArray("sk-new");
        QTest::newRow("another writer adds in between")
            << false << true << 0 << retried << "ok" << QByteArray("sk-new");
        QTest::newRow("the one retry is refused")
            << false << true << int(KeychainStatus::interactionNotAllowed) << retried
            << "saveFailed(-25308)" << QByteArray("sk-theirs");
        QTest::newRow("the retry meets a duplicate again")
            << false << true << int(KeychainStatus::duplicateItem) << retried
            << "saveFailed(-25299)" << QByteArray("sk-theirs");
    }
    void theUpsertUpdatesAddsAndRetriesOnce() {
        QFETCH(bool, existing);
        QFETCH(bool, racingWriter);
        QFETCH(int, retryStatus);
        QFETCH(QStringList, calls);
        QFETCH(QString, expected);
        QFETCH(QByteArray, itemAfter);
        Fixture f(false);
        if (existing)
            f.keychain->putItem(false, service, "openai", "sk-old");
        if (racingWriter) {
            // Plays another process that stores the same account between the update and the add.
            // Returning a status replaces the keychain's answer, and an empty optional lets the
            // fake answer by itself. The lambda is mutable because it must remember whether the
            // add has happened: the first update has to pass through and miss, and only the one
            // after the add may get retryStatus.
            f.keychain->setInterceptor([keychain = f.keychain, retryStatus,
                                        added = false](const FakeKeychain::Call& call) mutable {
                if (call.operation == Operation::add) {
                    added = true;
                    // The rival item must be in place before the duplicate is reported, so that
                    // the retried update has something to overwrite. If that retry is refused,
                    // "sk-theirs" is what remains.
                    keychain->putItem(false, service, "openai", "sk-theirs");
                    return std::optional<qint32>(KeychainStatus::duplicateItem);
                }
                if (added && retryStatus != 0)
                    return std::optional<qint32>(retryStatus);
                return std::optional<qint32>();
            });
        }
        QCOMPARE(save(f.store, "sk-new", "openai"), expected);
        QCOMPARE(callsOf(*f.keychain), calls);
        QCOMPARE(itemData(*f.keychain, false, "openai"), itemAfter);
        // A save that failed must not leave its key in the cache, where later reads would take it
        // for stored.
        QCOMPARE(f.store.sessionCache().contains("openai"), expected == "ok");
    }

    // Each refusal of the keychain and what the store reports and leaves behind.
    void failuresCarryTheKeychainStatus_data() {
        QTest::addColumn<bool>("entitled");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("failing");
        QTest::addColumn<bool>("failingDataProtection");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QByteArray>("fileItemAfter");
        QTest::addColumn<QByteArray>("dataProtectionItemAfter");
        QTest::addColumn<bool>("cachedAfter");

        const int update = int(Operation::update), copy = int(Operation::copyMatching),
                  remove = int(Operation::remove);
        const QByteArray none;
        // Before each row: the file-based keychain holds "sk-file" and the cache holds it too.
        QTest::newRow("save: update refused")
            << false << "save" << update << false << "saveFailed(-25308)" << QByteArray("sk-file")
            << none << true;
        // The new key is already in the data-protection keychain when the removal of the old copy
        // fails. The save reports that failure, and the cache keeps the earlier "sk-file".
        QTest::newRow("save, entitled: file-based copy not deleted")
            << true << "save" << remove << false << "deleteFailed(-25308)" << QByteArray("sk-file")
            << QByteArray("sk-new") << true;
        QTest::newRow("read: lookup refused")
            << false << "read" << copy << false << "readFailed(-25308)" << QByteArray("sk-file")
            << none << false;
        // The key was found, yet the read reports the failed cleanup instead of returning it, and
        // caches nothing.
        QTest::newRow("read, entitled: leftover copy not deleted")
            << true << "read-both" << remove << false << "migrationFailed(-25308)"
            << QByteArray("sk-file") << QByteArray("sk-dp") << false;
        // The write to the data-protection keychain fails, so the file-based item has to survive:
        // it is the only copy of the key.
        QTest::newRow("read, entitled: move refused")
            << true << "read" << update << true << "migrationFailed(-25308)"
            << QByteArray("sk-file") << none << false;
        // The cached key is dropped even though the item could not be deleted, so the next read
        // has to ask the keychain again.
        QTest::newRow("delete refused")
            << false << "delete" << remove << false << "deleteFailed(-25308)"
            << QByteArray("sk-file") << none << false;
        // The data-protection removal comes first, and its failure ends the delete before the
        // file-based item is touched.
        QTest::newRow("delete, entitled: data-protection item not deleted")
            << true << "delete" << remove << true << "deleteFailed(-25308)" << QByteArray("sk-file")
            << none << false;
    }
    void failuresCarryTheKeychainStatus() {
        QFETCH(bool, entitled);
        QFETCH(QString, operation);
        QFETCH(int, failing);
        QFETCH(bool, failingDataProtection);
        QFETCH(QString, expected);
        QFETCH(QByteArray, fileItemAfter);
        QFETCH(QByteArray, dataProtectionItemAfter);
        QFETCH(bool, cachedAfter);

        // Starts without the entitlement so that the preparing read leaves "sk-file" in the
        // file-based keychain; an entitled read would move it. The entitlement the row asks for is
        // set only afterwards.
        Fixture f(false);
        f.keychain->putItem(false, service, "openai", "sk-file");
        // Only saves and deletes start with a filled cache. The read rows must start with an empty
        // one, or they would be answered without a keychain call and never meet the failure.
        if (operation == "save" || operation == "delete")
            QCOMPARE(read(f.store, "openai"), "key:sk-file");
        if (operation == "read-both")
            f.keychain->putItem(true, service, "openai", "sk-dp");
        f.keychain->setEntitled(entitled);

        f.keychain->failNext(Operation(failing), failingDataProtection,
                             KeychainStatus::interactionNotAllowed);

        QString outcome;
        if (operation == "save")
            outcome = save(f.store, "sk-new", "openai");
        else if (operation == "delete")
            outcome = remove(f.store, "openai");
        else
            outcome = read(f.store, "openai");
        QCOMPARE(outcome, expected);

        QCOMPARE(itemData(*f.keychain, false, "openai"), fileItemAfter);
        QCOMPARE(itemData(*f.keychain, true, "openai"), dataProtectionItemAfter);
        QCOMPARE(f.store.sessionCache().contains("openai"), cachedAfter);
        // In the rows that keep a cached key, it is the old one, not the "sk-new" of the failed
        // save.
        if (cachedAfter)
            QCOMPARE(f.store.sessionCache().value("openai"), "sk-file");
        if (operation == "delete" && entitled)
            QCOMPARE(callsOf(*f.keychain).last(), "remove dp");
    }

    void accountsAreIndependent() {
        Fixture f(false);
        QCOMPARE(save(f.store, "sk-openai", "openai"), "ok");
        QCOMPARE(save(f.store, "gsk-groq", "groq"), "ok");
        QCOMPARE(remove(f.store, "openai"), "ok");
        QCOMPARE(itemData(*f.keychain, false, "groq"), QByteArray("gsk-groq"));
        QCOMPARE(f.store.sessionCache(), (QHash<QString, QString>{{"groq", "gsk-groq"}}));
        QCOMPARE(read(f.store, "openai"), "none");
    }

    // Starts five operations on one account without waiting in between. Each answer must reflect
    // the ones before it: the first read moves and returns the file-based key, the second sees the
    // saved key, and the last finds nothing.
    void operationsRunOneAfterAnotherInOrder() {
        Fixture f(true);
        f.keychain->putItem(false, service, "openai", "sk-file");
        QStringList answers;
        // Builds a callback that labels its answer. The inner lambda is generic because reads and
        // writes answer with different types, and describe is chosen by that type.
        auto note = [&answers](const QString& name) {
            return
                [&answers, name](const auto& result) { answers << name + "=" + describe(result); };
        };
        f.store.read("openai", nullptr, note("read"));
        f.store.save("sk-second", "openai", nullptr, note("save"));
        f.store.read("openai", nullptr, note("read"));
        f.store.deleteKey("openai", nullptr, note("delete"));
        f.store.read("openai", nullptr, note("read"));
        QVERIFY(answers.isEmpty()); // nothing answers before the call returns

        QTRY_COMPARE(answers.size(), 5);
        QCOMPARE(answers, QStringList({"read=key:sk-file", "save=ok", "read=key:sk-second",
                                       "delete=ok", "read=none"}));
        // Operations take several keychain calls each, so they would mix if two ran at once. A
        // maximum of one call in flight shows that they don't.
        QCOMPARE(f.keychain->maxCallsInFlight(), 1);
        QCOMPARE(f.keychain->itemCount(true) + f.keychain->itemCount(false), 0);
    }

    void aGoneContextDropsTheAnswerButNotTheSave() {
        Fixture f(false);
        bool answered = false;
        auto* context = new QObject;
        f.store.save("sk-abc", "openai", context, [&answered](const auto&) { answered = true; });
        // The context goes before the event loop has run, so the save is still pending at this
        // point.
        delete context;
        QTRY_COMPARE(itemData(*f.keychain, false, "openai"), QByteArray("sk-abc"));
        // Waiting for this read runs the event loop again, which gives a stray callback from the
        // save a chance to show itself before the flag is checked.
        QCOMPARE(read(f.store, "openai"), "key:sk-abc");
        QVERIFY(!answered);
    }

    // The shared store on the session's gnome-keyring: what it writes is an ordinary Secret
    // Service item, and a store that starts afresh (a relaunch) finds it.
    void roundTripThroughTheSystemKeychain() {
        // Fails, rather than skips, when the test isn't run in the prepared keyring session.
        QCOMPARE(qEnvironmentVariable("QUILLET_TEST_SESSION"), QStringLiteral("keyring"));
        const QString account = QStringLiteral("custom:https://llm.example.test/v1");
        capturedMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);

        APIKeyStore& shared = APIKeyStore::shared();
        QCOMPARE(shared.service(), service);
        QVERIFY(!shared.hasApplicationIdentifierEntitlement());
        QCOMPARE(save(shared, "  sk-live-1234\n", account), "ok");
        QCOMPARE(secretToolLookup(account), QByteArray("sk-live-1234"));

        // A second store has its own empty cache, so its first read has to come from the system
        // keychain, as after a restart of the program.
        APIKeyStore relaunched(makeSystemKeychain(), service);
        QCOMPARE(read(relaunched, account), "key:sk-live-1234");
        QCOMPARE(save(relaunched, "sk-live-5678", account), "ok");
        QCOMPARE(secretToolLookup(account), QByteArray("sk-live-5678"));

        QCOMPARE(remove(shared, account), "ok");
        QCOMPARE(secretToolLookup(account), QByteArray());
        QCOMPARE(read(APIKeyStore::shared(), account), "none");
        QCOMPARE(read(relaunched, account), "key:sk-live-5678"); // its cache, as designed

        // Put back before the loop, so that no further message is appended to the list while it is
        // walked.
        qInstallMessageHandler(previous);
        // Both keys used above contain "sk-live", so this one search covers each of them in all
        // messages logged during the round trip.
        for (const QString& message : std::as_const(capturedMessages))
            QVERIFY2(!message.contains("sk-live"), qPrintable(message));
    }
};

// Runs the tests with a QCoreApplication: the asynchronous answers need its event loop, but no
// display.
QTEST_GUILESS_MAIN(TestAPIKeyStore)
#include "tst_api_key_store.moc"
