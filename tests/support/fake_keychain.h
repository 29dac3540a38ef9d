#pragma once

#include "platform/keychain/keychain.h"

#include <QList>

#include <map>
#include <tuple>

namespace quillet {

// An in-memory keychain for tests, with both halves (data-protection and file-based), an
// entitlement that can be granted, a record of every call and scriptable failures.
//
// Like the real thing it refuses the data-protection half to a process that is not entitled
// (missing-entitlement). A call takes effect when it answers, one event-loop turn later.
class FakeKeychain final : public Keychain {
    Q_OBJECT
public:
    enum class Operation { update, add, copyMatching, remove };

    struct Call {
        Operation operation = Operation::update;
        KeychainQuery query;                      // for add: the query that finds the new item
        std::optional<KeychainAttributes> update; // update only
        std::optional<KeychainItem> item;         // add only

        bool operator==(const Call&) const = default;
    };

    struct StoredItem {
        QByteArray data;
        std::optional<KeychainAccessibility> accessible;
        bool synchronizable = false;

        bool operator==(const StoredItem&) const = default;
    };

    // Decides a call before it takes effect; a status answers in its place (and for
    // copyMatching with success, the item's data still comes from the store).
    using Interceptor = std::function<std::optional<qint32>(const Call& call)>;

    explicit FakeKeychain(QObject* parent = nullptr);

    // Entitlement: by default the task exists and carries no entitlement.
    void setTaskAvailable(bool available);
    void setEntitlementValue(const QVariant& value);
    // Grants (an application identifier) or withdraws the entitlement.
    void setEntitled(bool entitled);
    bool isEntitled() const;

    void putItem(bool dataProtection, const QString& service, const QString& account,
                 const QByteArray& data);
    std::optional<StoredItem> item(bool dataProtection, const QString& service,
                                   const QString& account) const;
    int itemCount(bool dataProtection) const;

    // The next call of the operation on that half answers the status and changes nothing.
    void failNext(Operation operation, bool dataProtection, qint32 status);
    void setInterceptor(Interceptor interceptor);

    const QList<Call>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    // The most calls that were ever waiting for their answer at the same time.
    int maxCallsInFlight() const { return m_maxInFlight; }

    std::optional<KeychainTask> createTaskFromSelf() const override;
    QVariant copyValueForEntitlement(const KeychainTask& task,
                                     const QString& entitlement) const override;

    void update(const KeychainQuery& query, const KeychainAttributes& update, QObject* context,
                StatusCompletion completion) override;
    void add(const KeychainItem& item, QObject* context, StatusCompletion completion) override;
    void copyMatching(const KeychainQuery& query, QObject* context,
                      DataCompletion completion) override;
    void remove(const KeychainQuery& query, QObject* context, StatusCompletion completion) override;

private:
    using Key = std::tuple<bool, QString, QString>;

    // Records the call; a turn later applies it (unless a failure is scripted) and answers.
    void perform(const Call& call, QObject* context, std::function<qint32()> apply,
                 std::function<void(qint32)> answer);
    std::optional<qint32> scriptedStatus(const Call& call);
    StoredItem* find(const KeychainQuery& query);

    bool m_taskAvailable = true;
    QVariant m_entitlement;
    std::map<Key, StoredItem> m_items;
    QList<std::tuple<Operation, bool, qint32>> m_failures;
    Interceptor m_interceptor;
    QList<Call> m_calls;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
};

} // namespace quillet
