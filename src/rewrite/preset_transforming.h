#pragma once

#include "core/rewrite_types.h"
#include "presets/preset.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace quillet {

// The events of one rewrite: partial texts, the completed text, then exactly one end,
// finished() or failed(). Production starts on the next event-loop turn, so a reader that
// connects right after receiving the stream sees everything, an early failure included;
// nothing is ever emitted from inside the call that made the stream. The reader owns it.
// Ending it in any way (cancel(), deletion) stops its producer: the request underneath ends.
class TransformEventStream : public QObject {
    Q_OBJECT
public:
    explicit TransformEventStream(QObject* parent = nullptr);

    // Ends a running stream as a cancellation: the producer is stopped, failed() with a
    // cancellation is emitted before cancel() returns, and nothing follows.
    void cancel();
    bool isEnded() const { return m_ended; }

Q_SIGNALS:
    void eventReceived(const quillet::TransformStreamEvent& event);
    void finished();
    void failed(const quillet::TransformFailure& failure);

protected:
    // Starts the producer; called once, from the event loop.
    virtual void produce() = 0;
    // Stops a producer that has not ended. Subclasses also call it from their destructor.
    virtual void stopProducing() = 0;

    bool isProducing() const { return m_started && !m_ended; }
    // For the producer: ignored once the stream has ended.
    void emitEvent(const TransformStreamEvent& event);
    void finish();
    void fail(const TransformFailure& failure);

private:
    bool m_started = false;
    bool m_ended = false;
};

using AvailabilityCompletion = std::function<void(const std::optional<UnavailableReason>&)>;

// What the rewrite coordinator needs of whatever runs presets: whether one can run now,
// preparing it, and its event stream.
class PresetTransforming {
public:
    virtual ~PresetTransforming() = default;

    // None when the preset can run, else why not. The completion runs later, never from
    // inside this call, and is dropped when context is destroyed first.
    virtual void availability(const Preset& preset, QObject* context,
                              AvailabilityCompletion completion) = 0;
    // Prepares what the next rewrite with this preset needs; returns at once.
    virtual void prewarm(const Preset& preset) = 0;
    // The events of one rewrite of text with preset.
    virtual std::unique_ptr<TransformEventStream> stream(const QString& text,
                                                         const Preset& preset) = 0;
};

} // namespace quillet
