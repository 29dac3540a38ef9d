#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <variant>

namespace quillet {

// Why a key-store operation failed. Every kind but invalidData carries the keychain's own
// status code; invalidData carries 0. Two errors are equal when kind and status match.
struct KeychainError {
    enum class Kind {
        ReadFailed,      // a lookup returned something other than success or item-not-found
        SaveFailed,      // writing the item failed: the status of the last keychain call
        DeleteFailed,    // a deletion returned something other than success or item-not-found
        MigrationFailed, // moving a key into the data-protection keychain failed
        InvalidData,     // an item exists but holds no UTF-8 text, or only white space
    };

    Kind kind = Kind::ReadFailed;
    qint32 status = 0;

    static KeychainError readFailed(qint32 status) { return {Kind::ReadFailed, status}; }
    static KeychainError saveFailed(qint32 status) { return {Kind::SaveFailed, status}; }
    static KeychainError deleteFailed(qint32 status) { return {Kind::DeleteFailed, status}; }
    static KeychainError migrationFailed(qint32 status) { return {Kind::MigrationFailed, status}; }
    static KeychainError invalidData() { return {Kind::InvalidData, 0}; }

    bool operator==(const KeychainError&) const = default;
};

// What save and delete deliver: success, or the error that stopped them.
using APIKeyWriteResult = std::variant<std::monostate, KeychainError>;
// What read delivers: the key (none when the account has no item), or the error.
using APIKeyReadResult = std::variant<std::optional<QString>, KeychainError>;

using APIKeyWriteCompletion = std::function<void(const APIKeyWriteResult&)>;
using APIKeyReadCompletion = std::function<void(const APIKeyReadResult&)>;

// A store of API keys, one per credential account ("openai", "custom:…").
//
// Every operation is asynchronous: it returns at once and calls its completion later from the
// event loop, never before the call has returned. When a context object is given and is
// destroyed first, the completion is dropped; the operation itself still runs to its end, so
// a save or delete is never left half done. A null context means the completion always runs.
class APIKeyProviding {
public:
    virtual ~APIKeyProviding() = default;

    // Stores the key for the account, replacing any key stored before. A key that is blank
    // after trimming removes the account's key instead.
    virtual void save(const QString& key, const QString& account, QObject* context,
                      APIKeyWriteCompletion completion) = 0;

    // The account's key, or none when no item exists.
    virtual void read(const QString& account, QObject* context,
                      APIKeyReadCompletion completion) = 0;

    // Removes the account's key; removing a key that does not exist succeeds.
    virtual void deleteKey(const QString& account, QObject* context,
                           APIKeyWriteCompletion completion) = 0;
};

} // namespace quillet
