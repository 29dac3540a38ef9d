/*
 * Stores API keys in the keychain, running one operation at a time from a queue. Each public call
 * queues a step that chains keychain callbacks and ends in deliverTo, which posts the caller's
 * completion and frees the queue. With an application identifier entitlement, keys live in the
 * data-protection keychain and file-based copies are moved there or removed; without it, only the
 * file-based keychain is used. A session cache, filled by successful saves and reads, answers
 * later reads without a keychain call.
 */
#include "providers/api_key_store.h"

#include <QStringDecoder>

namespace quillet {

const QString APIKeyStore::defaultService = QStringLiteral("com.quillet.app");

namespace {

// True for a missing item as well: after a removal, both statuses mean that the item is gone.
bool isFound(qint32 status) {
    return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
}

const KeychainError* errorOf(const APIKeyWriteResult& result) {
    return std::get_if<KeychainError>(&result);
}

// Strict UTF-8: a stray or truncated sequence makes the data unreadable rather than a
// replacement character in a key.
std::optional<QString> decodeUtf8(const QByteArray& data) {
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Converting to QString is what runs the decoder, so hasError() has an answer only after this
    // line.
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The last step of an operation: hands the result to the caller from the event loop, unless
// the caller's context is gone by then, and lets the next operation start.
template <typename Result>
std::function<void(const Result&)> deliverTo(QObject* store, const CompletionContext& guard,
                                             std::function<void(const Result&)> completion,
                                             std::function<void()> finished) {
    // The guard is tested when the posted call runs, not when the result arrives, so a context
    // destroyed in between still drops the completion. That call is posted before finished() posts
    // the next start.
    return [=](const Result& result) {
        QMetaObject::invokeMethod(
            store,
            [guard, completion, result] {
                if (guard.alive())
                    completion(result);
            },
            Qt::QueuedConnection);
        finished();
    };
}

} // namespace

APIKeyStore& APIKeyStore::shared() {
    // Never destroyed: the keychain's pending calls need a live event loop to end.
    static auto* store = new APIKeyStore(makeSystemKeychain(), defaultService);
    return *store;
}

APIKeyStore::APIKeyStore(std::unique_ptr<Keychain> keychain, const QString& service,
                         QObject* parent)
    : QObject(parent)
    , m_keychain(std::move(keychain))
    , m_service(service) {}

APIKeyStore::~APIKeyStore() = default;

bool APIKeyStore::hasApplicationIdentifierEntitlement() const {
    // Without a task, or with a value that is not a non-empty string, the store falls back to the
    // file-based keychain.
    const std::optional<KeychainTask> task = m_keychain->createTaskFromSelf();
    if (!task)
        return false;
    const QVariant value =
        m_keychain->copyValueForEntitlement(*task, Keychain::applicationIdentifierEntitlement);
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

// Differs from legacyQuery only in the third field, which selects the keychain.
KeychainQuery APIKeyStore::dataProtectionQuery(const QString& account) const {
    return {m_service, account, true, false};
}

KeychainQuery APIKeyStore::legacyQuery(const QString& account) const {
    return {m_service, account, false, false};
}

void APIKeyStore::save(const QString& key, const QString& account, QObject* context,
                       APIKeyWriteCompletion completion) {
    // The guard is made now, not when the operation starts, so it also covers a context destroyed
    // while the save waits in the queue. The strings are copied because the caller's references
    // may be gone by then.
    enqueue([=, this, guard = CompletionContext(context)](std::function<void()> finished) {
        performSave(key, account, deliverTo(this, guard, completion, finished));
    });
}

void APIKeyStore::read(const QString& account, QObject* context, APIKeyReadCompletion completion) {
    enqueue([=, this, guard = CompletionContext(context)](std::function<void()> finished) {
        performRead(account, deliverTo(this, guard, completion, finished));
    });
}

void APIKeyStore::deleteKey(const QString& account, QObject* context,
                            APIKeyWriteCompletion completion) {
    enqueue([=, this, guard = CompletionContext(context)](std::function<void()> finished) {
        performDelete(account, deliverTo(this, guard, completion, finished));
    });
}

void APIKeyStore::enqueue(Operation operation) {
    m_queue.push_back(std::move(operation));
    startNext();
}

// At most one operation is in flight, so a read and a save of the same account cannot interleave
// their keychain calls. Each operation must call the function it is given once it ends, or the
// queue stops for good.
void APIKeyStore::startNext() {
    if (m_busy || m_queue.empty())
        return;
    // Set before the operation runs, because a read answered from the cache clears it again within
    // the call.
    m_busy = true;
    Operation operation = std::move(m_queue.front());
    m_queue.pop_front();
    operation([this] {
        m_busy = false;
        // From the event loop, so that a run of answers from the cache never recurses.
        QMetaObject::invokeMethod(this, &APIKeyStore::startNext, Qt::QueuedConnection);
    });
}

// Runs inside an operation that already holds the queue; moveLegacyItem also calls it in the
// middle of a read.
void APIKeyStore::performSave(const QString& key, const QString& account, WriteStep done) {
    // The trimmed text is what gets stored and cached: " abc " becomes "abc", and a key of spaces
    // alone turns into a deletion.
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) {
        performDelete(account, std::move(done));
        return;
    }
    const QByteArray data = trimmed.toUtf8();
    // The item can be read only while the device is unlocked and does not move to another device.
    const KeychainAttributes attributes{KeychainAccessibility::whenUnlockedThisDeviceOnly, false,
                                        std::nullopt};
    // The cache takes the key only after the last keychain step has succeeded.
    auto remember = [this, account, trimmed, done] {
        m_sessionCache.insert(account, trimmed);
        done(std::monostate{});
    };

    if (!hasApplicationIdentifierEntitlement()) {
        upsert(*m_keychain, this, data, legacyQuery(account), attributes,
               [remember, done](const APIKeyWriteResult& result) {
                   if (errorOf(result))
                       done(result);
                   else
                       remember();
               });
        return;
    }
    // The new item is written before the file-based one is deleted, so a failed write leaves the
    // old key in place.
    upsert(*m_keychain, this, data, dataProtectionQuery(account), attributes,
           [this, account, remember, done](const APIKeyWriteResult& result) {
               if (errorOf(result)) {
                   done(result);
                   return;
               }
               // The data-protection item is written; a file-based copy must not outlive it.
               deleteItem(legacyQuery(account), remember, done);
           });
}

// Updates first and adds only when there is nothing to update, so an existing item is replaced
// without a moment in which the account has no key.
void APIKeyStore::upsert(Keychain& keychain, QObject* context, const QByteArray& data,
                         const KeychainQuery& query, const KeychainAttributes& attributes,
                         WriteStep done) {
    KeychainAttributes update = attributes;
    update.data = data;
    // Capturing the reference with [=] would copy the keychain object; the pointer leads to the
    // caller's, which must outlive the calls.
    Keychain* target = &keychain;
    // Success, or the status of the last call as the failure.
    auto finish = [done](qint32 status) {
        if (status == KeychainStatus::success)
            done(std::monostate{});
        else
            done(KeychainError::saveFailed(status));
    };
    keychain.update(query, update, context, [=](qint32 status) {
        if (status != KeychainStatus::itemNotFound) {
            finish(status);
            return;
        }
        // The retry after a duplicate goes straight to finish. If the item has vanished again by
        // then, the save fails with item-not-found instead of looping.
        target->add(KeychainItem::fromQuery(query, update), context, [=](qint32 added) {
            // A duplicate means another writer added the item in between: update it once more.
            if (added == KeychainStatus::duplicateItem)
                target->update(query, update, context, finish);
            else
                finish(added);
        });
    });
}

void APIKeyStore::readString(Keychain& keychain, QObject* context, const KeychainQuery& query,
                             ReadStep done) {
    keychain.copyMatching(
        query, context, [done](qint32 status, const std::optional<QByteArray>& data) {
            if (status == KeychainStatus::itemNotFound) {
                done(std::optional<QString>());
                return;
            }
            if (status != KeychainStatus::success) {
                done(KeychainError::readFailed(status));
                return;
            }
            // Missing data, broken UTF-8 and blank text all end as InvalidData, while an absent
            // item counts as a successful read without a key.
            const std::optional<QString> text = data ? decodeUtf8(*data) : std::nullopt;
            const QString key = text ? text->trimmed() : QString();
            if (key.isEmpty())
                done(KeychainError::invalidData());
            else
                done(std::optional<QString>(key));
        });
}

void APIKeyStore::performRead(const QString& account, ReadStep done) {
    // A hit does not consult the keychain, so a change made by another process stays unseen until
    // this store drops or replaces the entry.
    const auto cached = m_sessionCache.constFind(account);
    if (cached != m_sessionCache.constEnd()) {
        done(std::optional<QString>(*cached));
        return;
    }
    // Only a key that was found is cached; after an error or an absent item the next read asks the
    // keychain again.
    auto finish = [this, account, done](const APIKeyReadResult& result) {
        const auto* key = std::get_if<std::optional<QString>>(&result);
        if (key && *key)
            m_sessionCache.insert(account, **key);
        done(result);
    };
    if (hasApplicationIdentifierEntitlement())
        readMigratingLegacyItem(account, finish);
    else
        readString(*m_keychain, this, legacyQuery(account), finish);
}

void APIKeyStore::readMigratingLegacyItem(const QString& account, ReadStep done) {
    readString(*m_keychain, this, dataProtectionQuery(account),
               [this, account, done](const APIKeyReadResult& current) {
                   const auto* key = std::get_if<std::optional<QString>>(&current);
                   // An error here ends the read without trying the file-based item; only a
                   // definite absence leads to the move.
                   if (!key) {
                       done(current);
                   } else if (!*key) {
                       moveLegacyItem(account, done);
                   } else {
                       // A file-based copy left beside the item goes.
                       m_keychain->remove(legacyQuery(account), this,
                                          [done, found = **key](qint32 status) {
                                              // If the file-based copy cannot be removed, the read
                                              // reports MigrationFailed although the key was
                                              // found. Nothing is cached then, so the next read
                                              // tries the removal again.
                                              if (isFound(status))
                                                  done(std::optional<QString>(found));
                                              else
                                                  done(KeychainError::migrationFailed(status));
                                          });
                   }
               });
}

void APIKeyStore::moveLegacyItem(const QString& account, ReadStep done) {
    readString(*m_keychain, this, legacyQuery(account),
               [this, account, done](const APIKeyReadResult& legacy) {
                   const auto* key = std::get_if<std::optional<QString>>(&legacy);
                   // An absent item here means neither keychain has a key, and it is passed on as
                   // such, as is a read error.
                   if (!key || !*key) {
                       done(legacy);
                       return;
                   }
                   // Calls performSave directly, because save() would queue behind this read,
                   // which is itself waiting for the result. A failed write or deletion comes back
                   // as MigrationFailed with its status kept: SaveFailed with -1 becomes
                   // MigrationFailed with -1.
                   performSave(**key, account, [done, moved = **key](const auto& saved) {
                       const KeychainError* error = errorOf(saved);
                       if (!error)
                           done(std::optional<QString>(moved));
                       else if (error->kind == KeychainError::Kind::InvalidData)
                           done(KeychainError::migrationFailed(KeychainStatus::decode));
                       else
                           done(KeychainError::migrationFailed(error->status));
                   });
               });
}

void APIKeyStore::performDelete(const QString& account, WriteStep done) {
    // Dropped before any keychain call, so even after a failed deletion the next read asks the
    // keychain rather than the cache.
    m_sessionCache.remove(account);
    auto deleteLegacy = [this, account, done] {
        deleteItem(
            legacyQuery(account), [done] { done(std::monostate{}); }, done);
    };
    // The data-protection item goes first; if that fails, the error is reported and the file-based
    // item is left alone.
    if (hasApplicationIdentifierEntitlement())
        deleteItem(dataProtectionQuery(account), deleteLegacy, done);
    else
        deleteLegacy();
}

// Calls exactly one of the two: gone carries on with the next step, done ends the operation with
// the error.
void APIKeyStore::deleteItem(const KeychainQuery& query, std::function<void()> gone,
                             WriteStep done) {
    m_keychain->remove(query, this, [gone, done](qint32 status) {
        if (isFound(status))
            gone();
        else
            done(KeychainError::deleteFailed(status));
    });
}

} // namespace quillet
