/*
 * Keeps keychain items in a map and answers the four keychain operations asynchronously. Each
 * operation packs its arguments into a Call and a lambda that touches the store, and hands both to
 * perform(), which records the call at once and queues the rest. In the queued turn the
 * entitlement is checked first, then scripted failures, then the interceptor, and the lambda runs
 * if none of them settled the status. Entitlement, failures and items are therefore read as they
 * stand in that turn, so a test may still change them after making the call.
 */
#include "support/fake_keychain.h"

namespace quillet {

FakeKeychain::FakeKeychain(QObject* parent)
    : Keychain(parent) {}

void FakeKeychain::setTaskAvailable(bool available) {
    m_taskAvailable = available;
}

void FakeKeychain::setEntitlementValue(const QVariant& value) {
    m_entitlement = value;
}

void FakeKeychain::setEntitled(bool entitled) {
    m_entitlement = entitled ? QVariant(QStringLiteral("TEAMID.com.quillet.app")) : QVariant();
}

// The type is tested as well as the text because toString() also converts other types: a QVariant
// holding the number 1 would otherwise pass as "1".
bool FakeKeychain::isEntitled() const {
    return m_taskAvailable && m_entitlement.typeId() == QMetaType::QString &&
           !m_entitlement.toString().isEmpty();
}

// Writes straight to the store, with no recorded call and no entitlement check, and replaces an
// item already under the key. The item is not synchronizable, so a query that asks for a
// synchronizable one will not find it.
void FakeKeychain::putItem(bool dataProtection, const QString& service, const QString& account,
                           const QByteArray& data) {
    m_items[Key(dataProtection, service, account)] =
        StoredItem{data, KeychainAccessibility::whenUnlockedThisDeviceOnly, false};
}

// Returns a copy, looked up by key alone; unlike find() it ignores the synchronizable flag.
std::optional<FakeKeychain::StoredItem>
FakeKeychain::item(bool dataProtection, const QString& service, const QString& account) const {
    const auto found = m_items.find(Key(dataProtection, service, account));
    if (found == m_items.end())
        return std::nullopt;
    return found->second;
}

int FakeKeychain::itemCount(bool dataProtection) const {
    int count = 0;
    for (const auto& [key, item] : m_items)
        count += std::get<0>(key) == dataProtection ? 1 : 0;
    return count;
}

// Entries queue up: two for the same operation and half are used by two successive calls, in the
// order they were added.
void FakeKeychain::failNext(Operation operation, bool dataProtection, qint32 status) {
    m_failures.append({operation, dataProtection, status});
}

void FakeKeychain::setInterceptor(Interceptor interceptor) {
    m_interceptor = std::move(interceptor);
}

std::optional<KeychainTask> FakeKeychain::createTaskFromSelf() const {
    if (!m_taskAvailable)
        return std::nullopt;
    return KeychainTask{1};
}

QVariant FakeKeychain::copyValueForEntitlement(const KeychainTask&,
                                               const QString& entitlement) const {
    return entitlement == applicationIdentifierEntitlement ? m_entitlement : QVariant();
}

// Takes the first entry that matches both operation and half, and leaves the others for later
// calls. The interceptor is asked when no entry matches, and its nullopt lets the call go ahead.
std::optional<qint32> FakeKeychain::scriptedStatus(const Call& call) {
    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        const auto& [operation, dataProtection, status] = m_failures.at(i);
        if (operation == call.operation && dataProtection == call.query.useDataProtectionKeychain) {
            // The bindings refer into the list, so the status is copied before removeAt() destroys
            // or shifts that element.
            const qint32 scripted = status;
            m_failures.removeAt(i);
            return scripted;
        }
    }
    if (m_interceptor)
        return m_interceptor(call);
    return std::nullopt;
}

// An item whose synchronizable flag differs from the query's counts as not found. The pointer
// leads into m_items and must not be kept after the item is erased.
FakeKeychain::StoredItem* FakeKeychain::find(const KeychainQuery& query) {
    const auto found =
        m_items.find(Key(query.useDataProtectionKeychain, query.service, query.account));
    if (found == m_items.end() || found->second.synchronizable != query.synchronizable)
        return nullptr;
    return &found->second;
}

void FakeKeychain::perform(const Call& call, QObject* context, std::function<qint32()> apply,
                           std::function<void(qint32)> answer) {
    m_calls.append(call);
    // Counts this call before taking the maximum: two calls made in the same turn raise it to 2.
    m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
    // Queued on this object, so calls answer in the order they were made, and those still waiting
    // are dropped if the keychain is destroyed.
    QMetaObject::invokeMethod(
        this,
        [this, call, guard = CompletionContext(context), apply = std::move(apply),
         answer = std::move(answer)] {
            // Lowered before the answer goes out, so a follow-up call made from the completion
            // does not count as overlapping this one.
            --m_inFlight;
            qint32 status = KeychainStatus::missingEntitlement;
            // A refused call never reaches scriptedStatus(), so a failure scripted for it stays
            // queued for a later call.
            if (!call.query.useDataProtectionKeychain || isEntitled()) {
                const std::optional<qint32> scripted = scriptedStatus(call);
                status = scripted ? *scripted : apply();
            }
            // The guard holds back just the answer; the store has already changed even if the
            // context is gone.
            if (guard.alive())
                answer(status);
        },
        Qt::QueuedConnection);
}

void FakeKeychain::update(const KeychainQuery& query, const KeychainAttributes& update,
                          QObject* context, StatusCompletion completion) {
    perform(
        Call{Operation::update, query, update, std::nullopt}, context,
        [this, query, update] {
            StoredItem* stored = find(query);
            if (!stored)
                return KeychainStatus::itemNotFound;
            // Attributes left unset in the update keep their stored values.
            if (update.data)
                stored->data = *update.data;
            if (update.accessible)
                stored->accessible = update.accessible;
            // After this flag changes, a query with the old value no longer finds the item.
            if (update.synchronizable)
                stored->synchronizable = *update.synchronizable;
            return KeychainStatus::success;
        },
        std::move(completion));
}

void FakeKeychain::add(const KeychainItem& item, QObject* context, StatusCompletion completion) {
    perform(
        Call{Operation::add, item.query(), std::nullopt, item}, context,
        [this, item] {
            const Key key(item.useDataProtectionKeychain, item.service, item.account);
            // The key leaves out the synchronizable flag, so an item that differs in nothing else
            // is still a duplicate.
            if (m_items.count(key))
                return KeychainStatus::duplicateItem;
            m_items[key] = StoredItem{item.data, item.accessible, item.synchronizable};
            return KeychainStatus::success;
        },
        std::move(completion));
}

void FakeKeychain::copyMatching(const KeychainQuery& query, QObject* context,
                                DataCompletion completion) {
    perform(
        Call{Operation::copyMatching, query, std::nullopt, std::nullopt}, context,
        [this, query] {
            return find(query) ? KeychainStatus::success : KeychainStatus::itemNotFound;
        },
        [this, query, completion = std::move(completion)](qint32 status) {
            // The data is fetched here, not in the step above, because a scripted success skips
            // that step. If no item matches then, the completion gets success with no data.
            const StoredItem* stored = status == KeychainStatus::success ? find(query) : nullptr;
            completion(status, stored ? std::optional<QByteArray>(stored->data) : std::nullopt);
        });
}

void FakeKeychain::remove(const KeychainQuery& query, QObject* context,
                          StatusCompletion completion) {
    perform(
        Call{Operation::remove, query, std::nullopt, std::nullopt}, context,
        [this, query] {
            if (!find(query))
                return KeychainStatus::itemNotFound;
            // Erasing by key is enough, since find() has just confirmed that the flag matches too.
            m_items.erase(Key(query.useDataProtectionKeychain, query.service, query.account));
            return KeychainStatus::success;
        },
        std::move(completion));
}

} // namespace quillet
