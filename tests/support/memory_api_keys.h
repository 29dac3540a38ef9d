#pragma once

#include "platform/keychain/keychain.h"
#include "providers/api_key_providing.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

namespace quillet::test {

// A key store in memory. Changes apply at once; completions arrive later from the event loop,
// after delayMs, and are dropped when the context (or the store) is gone by then.
class MemoryAPIKeys : public QObject, public APIKeyProviding {
public:
    QHash<QString, QString> keys;
    bool failReads = false; // every read fails, as a locked keychain would
    bool failSaves = false; // every save fails and stores nothing
    int reads = 0;
    int delayMs = 0;

    void save(const QString& key, const QString& account, QObject* context,
              APIKeyWriteCompletion completion) override {
        if (!failSaves)
            keys.insert(account, key);
        const APIKeyWriteResult result =
            failSaves ? APIKeyWriteResult(KeychainError::saveFailed(KeychainStatus::notAvailable))
                      : APIKeyWriteResult();
        later(context, [completion, result] { completion(result); });
    }

    void read(const QString& account, QObject* context, APIKeyReadCompletion completion) override {
        ++reads;
        const APIKeyReadResult result =
            failReads
                ? APIKeyReadResult(KeychainError::readFailed(KeychainStatus::interactionNotAllowed))
                : APIKeyReadResult(keys.contains(account) ? std::optional(keys.value(account))
                                                          : std::nullopt);
        later(context, [completion, result] { completion(result); });
    }

    void deleteKey(const QString& account, QObject* context,
                   APIKeyWriteCompletion completion) override {
        keys.remove(account);
        later(context, [completion] { completion(APIKeyWriteResult()); });
    }

private:
    void later(QObject* context, std::function<void()> call) {
        QTimer::singleShot(delayMs, context ? context : this, std::move(call));
    }
};

} // namespace quillet::test
