/*
 * Builds network managers and requests that carry no state from one exchange to the next. The
 * rules come in two halves that do not call each other: makeEphemeralNetwork() sets up the
 * manager, and applyEphemeralAttributes() has to be run on each request before it is sent.
 */
#include "platform/network/ephemeral_network.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>

namespace quillet {

namespace {

class RefusingCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

} // namespace

QNetworkAccessManager* makeEphemeralNetwork(QObject* parent) {
    auto* network = new QNetworkAccessManager(parent);
    // The manager takes ownership of the jar. Without this call it would use Qt's default jar,
    // which keeps cookies in memory.
    network->setCookieJar(new RefusingCookieJar(network));
    // Remembering HSTS hosts would be state kept between requests.
    network->setStrictTransportSecurityEnabled(false);
    // No cache is set, so nothing is kept on disk or in memory.
    return network;
}

void applyEphemeralAttributes(QNetworkRequest& request) {
    // Setting this header by hand also turns off Qt's own decompression, so a body that a server
    // compresses all the same arrives as it was sent.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
}

} // namespace quillet
