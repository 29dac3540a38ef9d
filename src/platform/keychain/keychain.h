#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace quillet {

// The keychain's own status codes. The key store tells apart success, item-not-found and
// duplicate-item; every other code is a failure that travels in its error unchanged.
struct KeychainStatus {
    static constexpr qint32 success = 0;
    static constexpr qint32 itemNotFound = -25300;
    static constexpr qint32 duplicateItem = -25299;
    // The data of an item could not be decoded.
    static constexpr qint32 decode = -26275;
    // No keychain service can be reached: no session bus, no secret service, a D-Bus failure.
    static constexpr qint32 notAvailable = -25291;
    // The keychain is locked and was not unlocked.
    static constexpr qint32 interactionNotAllowed = -25308;
    // The user dismissed the unlock prompt.
    static constexpr qint32 userCanceled = -128;
    // The data-protection keychain was asked for by a process that is not entitled to it.
    static constexpr qint32 missingEntitlement = -34018;
    // An item attribute this keychain cannot honour (a synchronised item).
    static constexpr qint32 unimplemented = -4;
    // Anything else that went wrong inside the keychain service.
    static constexpr qint32 internalComponent = -2070;
};

enum class KeychainAccessibility {
    // Readable only while the user's session is unlocked, never copied to another device.
    whenUnlockedThisDeviceOnly,
};

// Locates one generic-password item.
struct KeychainQuery {
    QString service;
    QString account;
    bool useDataProtectionKeychain = false;
    bool synchronizable = false;

    bool operator==(const KeychainQuery&) const = default;
};

// Attributes written by an update or an add; an absent entry is left as it is.
struct KeychainAttributes {
    std::optional<KeychainAccessibility> accessible;
    std::optional<bool> synchronizable;
    std::optional<QByteArray> data;

    bool operator==(const KeychainAttributes&) const = default;
};

// One new generic-password item: the query that will find it again, with every attribute of
// the update added (an attribute of the update wins over the query's entry of the same name).
struct KeychainItem {
    QString service;
    QString account;
    bool useDataProtectionKeychain = false;
    bool synchronizable = false;
    std::optional<KeychainAccessibility> accessible;
    QByteArray data;

    static KeychainItem fromQuery(const KeychainQuery& query, const KeychainAttributes& update);
    KeychainQuery query() const;

    bool operator==(const KeychainItem&) const = default;
};

// The running process as the keychain sees it; entitlements are looked up on it.
struct KeychainTask {
    qint64 processId = 0;

    bool operator==(const KeychainTask&) const = default;
};

// The context object of a completion: the completion may run while it exists, and always
// when none was given.
class CompletionContext {
public:
    explicit CompletionContext(QObject* context)
        : m_context(context)
        , m_hasContext(context != nullptr) {}
    bool alive() const { return !m_hasContext || m_context; }

private:
    QPointer<QObject> m_context;
    bool m_hasContext;
};

// Generic-password items of the system keychain, and the entitlement lookup that decides
// between its data-protection and file-based halves.
//
// Item operations return at once and complete later from the event loop with a status code,
// never before the call has returned. A completion whose context object (or the keychain
// itself) was destroyed first is dropped.
class Keychain : public QObject {
    Q_OBJECT
public:
    using StatusCompletion = std::function<void(qint32 status)>;
    // data is set only when status is success.
    using DataCompletion = std::function<void(qint32 status, std::optional<QByteArray> data)>;

    // The entitlement that lets a process use the data-protection half.
    static const QString applicationIdentifierEntitlement;

    explicit Keychain(QObject* parent = nullptr);

    // The task object of the running process; none when it cannot be had.
    virtual std::optional<KeychainTask> createTaskFromSelf() const = 0;
    // The value of the named entitlement for the task; an invalid QVariant when it has none.
    virtual QVariant copyValueForEntitlement(const KeychainTask& task,
                                             const QString& entitlement) const = 0;

    // Writes the update into the item the query finds: success, or item-not-found.
    virtual void update(const KeychainQuery& query, const KeychainAttributes& update,
                        QObject* context, StatusCompletion completion) = 0;
    // Adds the item: success, or duplicate-item when its query already finds one.
    virtual void add(const KeychainItem& item, QObject* context, StatusCompletion completion) = 0;
    // The data of the first item the query finds: success with data, or item-not-found.
    virtual void copyMatching(const KeychainQuery& query, QObject* context,
                              DataCompletion completion) = 0;
    // Deletes every item the query finds: success, or item-not-found when there was none.
    virtual void remove(const KeychainQuery& query, QObject* context,
                        StatusCompletion completion) = 0;

protected:
    // Runs the answer from the event loop, unless the context or this keychain is gone by then.
    void answerLater(QObject* context, std::function<void()> answer);
};

// The keychain of this system: the Secret Service on the session bus.
std::unique_ptr<Keychain> makeSystemKeychain(QObject* parent = nullptr);

} // namespace quillet
