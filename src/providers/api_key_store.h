#pragma once

#include "platform/keychain/keychain.h"
#include "providers/api_key_providing.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

namespace quillet {

// The application's API keys, one generic-password item per credential account under the
// service "com.quillet.app", with a cache of every key read or written in this process.
//
// An entitled process keeps its items in the data-protection keychain and clears file-based
// copies as it meets them; an unentitled one (always, on Linux) uses the file-based keychain
// only. Operations run one after another in the order they were asked for: each starts when
// the previous one has finished, so the keychain calls of one save, read or delete never mix
// with another's.
class APIKeyStore final : public QObject, public APIKeyProviding {
    Q_OBJECT
public:
    using KeychainError = quillet::KeychainError;

    static const QString defaultService;

    // The one store of the application, on the system keychain; kept until the process ends.
    static APIKeyStore& shared();

    APIKeyStore(std::unique_ptr<Keychain> keychain, const QString& service,
                QObject* parent = nullptr);
    ~APIKeyStore() override;

    const QString& service() const { return m_service; }
    // account → key, for the keys read or written by this process.
    const QHash<QString, QString>& sessionCache() const { return m_sessionCache; }

    // Whether this process uses the data-protection keychain; asked anew on every use.
    bool hasApplicationIdentifierEntitlement() const;

    void save(const QString& key, const QString& account, QObject* context,
              APIKeyWriteCompletion completion) override;
    void read(const QString& account, QObject* context, APIKeyReadCompletion completion) override;
    void deleteKey(const QString& account, QObject* context,
                   APIKeyWriteCompletion completion) override;

    KeychainQuery dataProtectionQuery(const QString& account) const;
    KeychainQuery legacyQuery(const QString& account) const;

private:
    using WriteStep = std::function<void(const APIKeyWriteResult&)>;
    using ReadStep = std::function<void(const APIKeyReadResult&)>;
    using Operation = std::function<void(std::function<void()> finished)>;

    void enqueue(Operation operation);
    void startNext();

    // The bodies of the operations; they call each other without queueing.
    void performSave(const QString& key, const QString& account, WriteStep done);
    void performRead(const QString& account, ReadStep done);
    void performDelete(const QString& account, WriteStep done);
    void readMigratingLegacyItem(const QString& account, ReadStep done);
    // Moves a key found only in the file-based keychain into the data-protection keychain.
    void moveLegacyItem(const QString& account, ReadStep done);
    // Deletes the query's item; a missing item counts as deleted.
    void deleteItem(const KeychainQuery& query, std::function<void()> gone, WriteStep done);

    static void upsert(Keychain& keychain, QObject* context, const QByteArray& data,
                       const KeychainQuery& query, const KeychainAttributes& attributes,
                       WriteStep done);
    static void readString(Keychain& keychain, QObject* context, const KeychainQuery& query,
                           ReadStep done);

    std::unique_ptr<Keychain> m_keychain;
    const QString m_service;
    QHash<QString, QString> m_sessionCache;
    std::deque<Operation> m_queue;
    bool m_busy = false;
};

} // namespace quillet
