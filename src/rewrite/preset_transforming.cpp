/*
 * Guards the life of one event stream: a zero timer starts production, and m_ended, set by
 * whichever end comes first, silences what follows.
 */
#include "rewrite/preset_transforming.h"

#include <QTimer>

namespace quillet {

TransformEventStream::TransformEventStream(QObject* parent)
    : QObject(parent) {
    QTimer::singleShot(0, this, [this] {
        if (m_ended)
            return;
        m_started = true;
        produce();
    });
}

void TransformEventStream::cancel() {
    if (m_ended)
        return;
    // Set before any other code runs, so a finish() or fail() set off by stopProducing() or a
    // reader returns at once.
    m_ended = true;
    if (m_started)
        stopProducing();
    Q_EMIT failed(TransformFailure::cancellation());
}

void TransformEventStream::emitEvent(const TransformStreamEvent& event) {
    if (!m_ended)
        Q_EMIT eventReceived(event);
}

void TransformEventStream::finish() {
    if (m_ended)
        return;
    m_ended = true;
    Q_EMIT finished();
}

void TransformEventStream::fail(const TransformFailure& failure) {
    if (m_ended)
        return;
    m_ended = true;
    Q_EMIT failed(failure);
}

} // namespace quillet
