/*
 * Merges a query and an update into a new item, turns an item back into its query, and defers
 * completions to the event loop.
 */
#include "platform/keychain/keychain.h"

namespace quillet {

KeychainItem KeychainItem::fromQuery(const KeychainQuery& query, const KeychainAttributes& update) {
    KeychainItem item;
    item.service = query.service;
    item.account = query.account;
    item.useDataProtectionKeychain = query.useDataProtectionKeychain;
    // The update wins: query false with update true gives true, and query() then differs from the
    // query passed in.
    item.synchronizable = update.synchronizable.value_or(query.synchronizable);
    item.accessible = update.accessible;
    item.data = update.data.value_or(QByteArray());
    return item;
}

KeychainQuery KeychainItem::query() const {
    return {service, account, useDataProtectionKeychain, synchronizable};
}

const QString Keychain::applicationIdentifierEntitlement =
    QStringLiteral("com.apple.application-identifier");

Keychain::Keychain(QObject* parent)
    : QObject(parent) {}

void Keychain::answerLater(QObject* context, std::function<void()> answer) {
    // With this as the receiver, Qt discards the queued call if the keychain is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [guard = CompletionContext(context), answer = std::move(answer)] {
            if (guard.alive())
                answer();
        },
        Qt::QueuedConnection);
}

} // namespace quillet
