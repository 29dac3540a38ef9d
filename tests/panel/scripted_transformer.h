#pragma once

#include "presets/preset.h"
#include "rewrite/preset_transforming.h"

#include <QList>
#include <QMetaObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillet::test {

// What one scripted stream does: one partial text per event-loop turn (each the text so far,
// grown by the next delta), then the completed text and the end, or a failure, or nothing
// more until it is cancelled.
struct StreamScript {
    QStringList deltas;
    std::optional<QString> completed;        // the deltas joined when absent
    std::optional<TransformFailure> failure; // ends with this instead of a completed text
    bool stalls = false;

    static StreamScript answer(const QStringList& deltas) { return {deltas, {}, {}, false}; }
    static StreamScript completedWith(const QString& text, const QStringList& deltas = {}) {
        return {deltas, text, {}, false};
    }
    static StreamScript failing(const TransformFailure& failure, const QStringList& deltas = {}) {
        return {deltas, {}, failure, false};
    }
    static StreamScript stalling(const QStringList& deltas = {}) { return {deltas, {}, {}, true}; }
};

// What became of one stream.
struct StreamRecord {
    QString text;
    Preset preset;
    bool stopped = false; // its producer was stopped: the request underneath would have ended
    int partialsSent = 0;
};

class ScriptedStream final : public TransformEventStream {
public:
    ScriptedStream(StreamScript script, std::shared_ptr<StreamRecord> record)
        : m_script(std::move(script))
        , m_record(std::move(record)) {}
    ~ScriptedStream() override {
        if (isProducing())
            stopProducing();
    }

protected:
    void produce() override { next(); }
    void stopProducing() override { m_record->stopped = true; }

private:
    void next() {
        // A later turn, the way network data arrives: as a posted event.
        QMetaObject::invokeMethod(
            this, [this] { step(); }, Qt::QueuedConnection);
    }
    void step() {
        if (!isProducing())
            return;
        if (m_index < m_script.deltas.size()) {
            // One growing buffer, appended to in place, as a network reader keeps it.
            m_buffer.append(m_script.deltas.at(m_index++));
            ++m_record->partialsSent;
            emitEvent(TransformStreamEvent::partial(m_buffer));
            next();
            return;
        }
        if (m_script.stalls)
            return;
        if (m_script.failure) {
            fail(*m_script.failure);
            return;
        }
        emitEvent(TransformStreamEvent::completed(m_script.completed.value_or(m_buffer)));
        finish();
    }

    StreamScript m_script;
    std::shared_ptr<StreamRecord> m_record;
    qsizetype m_index = 0;
    QString m_buffer;
};

// Runs every preset with the next script of its queue (the last one again once the queue is
// down to it) and records each stream and each prewarm.
class ScriptedTransformer : public PresetTransforming {
public:
    QList<StreamScript> scripts{StreamScript::answer({QStringLiteral("Fixed.")})};
    QList<std::shared_ptr<StreamRecord>> streams;
    QList<Preset> prewarmed;

    void availability(const Preset&, QObject* context, AvailabilityCompletion completion) override {
        QMetaObject::invokeMethod(
            context, [completion] { completion(std::nullopt); }, Qt::QueuedConnection);
    }
    void prewarm(const Preset& preset) override { prewarmed.append(preset); }
    std::unique_ptr<TransformEventStream> stream(const QString& text,
                                                 const Preset& preset) override {
        auto record = std::make_shared<StreamRecord>();
        record->text = text;
        record->preset = preset;
        streams.append(record);
        const StreamScript script = scripts.size() > 1 ? scripts.takeFirst() : scripts.first();
        return std::make_unique<ScriptedStream>(script, record);
    }
};

inline Preset testPreset(const QString& name, bool validatesEdits = false) {
    Preset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.providerID = QStringLiteral("groq");
    preset.model = QStringLiteral("llama-3.3-70b");
    preset.instructions = QStringLiteral("Fix it.");
    preset.validatesEdits = validatesEdits;
    return preset;
}

} // namespace quillet::test
