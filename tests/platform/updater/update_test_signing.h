#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

// A fresh Ed25519 key pair for one test, and the feed documents it signs.
class TestSigningKey {
public:
    TestSigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (context && EVP_PKEY_keygen_init(context) == 1)
            EVP_PKEY_keygen(context, &m_key);
        EVP_PKEY_CTX_free(context);
    }
    ~TestSigningKey() { EVP_PKEY_free(m_key); }
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    bool isValid() const { return m_key != nullptr; }

    QByteArray publicKey() const {
        QByteArray key(32, '\0');
        size_t size = size_t(key.size());
        EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char*>(key.data()), &size);
        return key;
    }

    QByteArray sign(const QByteArray& message) const {
        QByteArray signature(64, '\0');
        size_t size = size_t(signature.size());
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       size_t(message.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }

    // A feed document whose release bytes are signed as given.
    QByteArray feed(const QByteArray& release) const { return document(release, sign(release)); }

    static QByteArray release(const QString& version, const QString& page) {
        return QJsonDocument(QJsonObject{{"version", version}, {"downloadPage", page}})
            .toJson(QJsonDocument::Compact);
    }

    static QByteArray document(const QByteArray& release, const QByteArray& signature) {
        return QJsonDocument(QJsonObject{{"release", QString::fromLatin1(release.toBase64())},
                                         {"signature", QString::fromLatin1(signature.toBase64())}})
            .toJson(QJsonDocument::Compact);
    }

private:
    EVP_PKEY* m_key = nullptr;
};
