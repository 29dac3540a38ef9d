#pragma once

#include "platform/updater/update_configuration.h"
#include "platform/updater/update_release.h"

#include <QByteArray>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace quillet {

// Fetches and verifies the update feed, one request at a time. Nothing is cached, no cookies
// or credentials are kept, and redirects are followed only within the same origin. The feed
// is read, never run.
class UpdateFeedFetcher : public QObject {
    Q_OBJECT

public:
    explicit UpdateFeedFetcher(QObject* parent = nullptr);
    ~UpdateFeedFetcher() override;

    // Starts a fetch; one that is still running is cancelled first and reports nothing.
    void fetch(const UpdateConfiguration& configuration);
    // Stops a running fetch; it reports nothing.
    void cancel();
    bool isFetching() const;

    // https anywhere; plain http only to this machine.
    static bool isAllowedAddress(const QUrl& url);

Q_SIGNALS:
    void finished(const quillet::UpdateCheckResult& result);

private:
    void onReadyRead();
    void onFinished();
    QNetworkReply* detachReply();

    QNetworkAccessManager* m_network;
    QTimer* m_refusal;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_body;
    QByteArray m_publicKey;
};

} // namespace quillet
