#pragma once

#include "platform/keychain/keychain.h"

#include <QSet>

namespace quillet {

// The keychain on the Secret Service (gnome-keyring, KWallet's bridge, …) through libsecret.
//
// Each key is one item of the schema "com.quillet.app.Key" with the attributes service and
// account, its secret the key's bytes ("text/plain"), stored in the default collection. The
// Secret Service is the file-based keychain's stand-in: this system has no data-protection
// keychain and grants no application-identifier entitlement, so a data-protection query gets
// missing-entitlement, and synchronised items do not exist here.
//
// libsecret's asynchronous calls complete on the GLib main context, which Qt's event loop
// drives; pending calls are cancelled when the keychain is destroyed. Failures map to status
// codes: no session bus, no secret service or a D-Bus failure give notAvailable; a locked
// collection that stays locked gives interactionNotAllowed; a dismissed unlock prompt gives
// userCanceled; anything else internalComponent. Nothing is ever written anywhere but the
// Secret Service: with none running, every call fails.
//
// Losing the session bus never ends the program: calls fail with notAvailable until a bus is
// back, and the first call after that connects to it again.
class SecretServiceKeychain final : public Keychain {
    Q_OBJECT
public:
    static const QString schemaName;

    explicit SecretServiceKeychain(QObject* parent = nullptr);
    ~SecretServiceKeychain() override;

    std::optional<KeychainTask> createTaskFromSelf() const override;
    QVariant copyValueForEntitlement(const KeychainTask& task,
                                     const QString& entitlement) const override;

    void update(const KeychainQuery& query, const KeychainAttributes& update, QObject* context,
                StatusCompletion completion) override;
    void add(const KeychainItem& item, QObject* context, StatusCompletion completion) override;
    void copyMatching(const KeychainQuery& query, QObject* context,
                      DataCompletion completion) override;
    void remove(const KeychainQuery& query, QObject* context, StatusCompletion completion) override;

    struct Request;

private:
    Request* startRequest();

    QSet<Request*> m_requests;
};

} // namespace quillet
