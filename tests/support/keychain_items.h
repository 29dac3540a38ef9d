#pragma once

#include "platform/keychain/keychain.h"

#include <QByteArray>
#include <QString>

// Items as the key store writes them, for the keychain suites.
namespace keychainitems {

inline const QString service = QStringLiteral("com.quillet.app");

inline quillet::KeychainQuery legacyQuery(const QString& account) {
    return {service, account, false, false};
}

inline quillet::KeychainAttributes withData(const QByteArray& data) {
    return {quillet::KeychainAccessibility::whenUnlockedThisDeviceOnly, false, data};
}

} // namespace keychainitems
