/*
 * Downloads the feed and emits one result for each fetch that is not cancelled. The reply's data
 * gathers in m_body under a size limit, and when the transfer ends UpdateFeed::read() judges it
 * with the key remembered from fetch(). detachReply() is the one way out for a reply: cancelling,
 * overrunning the limit and finishing all pass through it, so a late signal finds nothing to
 * report.
 */
#include "platform/updater/update_feed_fetcher.h"

#include "platform/network/ephemeral_network.h"
#include "platform/updater/update_feed.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quillet {

namespace {

// A feed is a few hundred bytes; anything near this is not one.
constexpr qsizetype MaximumFeedSize = 64 * 1024;
constexpr int TransferTimeoutMs = 30'000;
constexpr int MaximumRedirects = 3;

} // namespace

UpdateFeedFetcher::UpdateFeedFetcher(QObject* parent)
    : QObject(parent)
    , m_network(makeEphemeralNetwork(this))
    , m_refusal(new QTimer(this)) {
    // detachReply() schedules the deletion of each reply, so the manager is told to leave them
    // alone.
    m_network->setAutoDeleteReplies(false);
    // A refused address is reported from the event loop too, never from inside fetch().
    m_refusal->setSingleShot(true);
    m_refusal->setInterval(0);
    connect(m_refusal, &QTimer::timeout, this,
            [this] { Q_EMIT finished(UpdateCheckFailure::RefusedAddress); });
}

UpdateFeedFetcher::~UpdateFeedFetcher() {
    cancel();
}

// A pending refusal counts as a fetch. By the time finished is emitted the timer has stopped or
// the reply is detached, so a receiver already sees false here and may start another fetch.
bool UpdateFeedFetcher::isFetching() const {
    return m_reply || m_refusal->isActive();
}

bool UpdateFeedFetcher::isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void UpdateFeedFetcher::fetch(const UpdateConfiguration& configuration) {
    cancel();
    if (!isAllowedAddress(configuration.feedUrl)) {
        m_refusal->start();
        return;
    }

    QNetworkRequest request(configuration.feedUrl);
    applyEphemeralAttributes(request);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaximumRedirects);
    request.setTransferTimeout(TransferTimeoutMs);
    request.setRawHeader("Accept", "application/json");

    m_body.clear();
    // Kept with the request, so the answer is checked against the key that belongs to the address
    // it came from.
    m_publicKey = configuration.publicKey;
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateFeedFetcher::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateFeedFetcher::onFinished);
}

void UpdateFeedFetcher::cancel() {
    m_refusal->stop();
    if (QNetworkReply* reply = detachReply())
        reply->abort();
}

QNetworkReply* UpdateFeedFetcher::detachReply() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return nullptr;
    // abort() reports finished before it returns: detach first so that nothing is reported.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    return reply;
}

void UpdateFeedFetcher::onReadyRead() {
    if (!m_reply)
        return;
    m_body += m_reply->readAll();
    // Checked as the data arrives, so an endless reply is cut off early. The limit is 65,536
    // bytes: exactly that many pass, one more does not.
    if (m_body.size() > MaximumFeedSize) {
        // m_reply was tested above, so detachReply() cannot return null here.
        detachReply()->abort();
        Q_EMIT finished(UpdateCheckFailure::TooLarge);
    }
}

void UpdateFeedFetcher::onFinished() {
    QNetworkReply* reply = detachReply();
    if (!reply)
        return;
    // Takes whatever no readyRead delivered, which is why the size is tested again below.
    m_body += reply->readAll();
    // Without an HTTP response the attribute is empty and reads as 0, which fails the test for
    // 200. Other success codes, such as 204, count as network failures too.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        Q_EMIT finished(UpdateCheckFailure::Network);
        return;
    }
    if (m_body.size() > MaximumFeedSize) {
        Q_EMIT finished(UpdateCheckFailure::TooLarge);
        return;
    }
    Q_EMIT finished(UpdateFeed::read(m_body, m_publicKey));
}

} // namespace quillet
