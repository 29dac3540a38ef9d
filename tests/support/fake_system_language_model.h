#pragma once

#include "platform/language_model/system_language_model.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <optional>

namespace quillet {

class FakeLanguageModelGeneration;

// One scripted answer of the fake model.
struct FakeLanguageModelAnswer {
    LanguageModelResult result;
    // How long the model "works" before it answers; zero answers on the next event-loop turn.
    std::chrono::milliseconds delay{0};
    // Waits for FakeSystemLanguageModel::releaseHeld() instead of a delay.
    bool held = false;
};

// A system language model for tests: scriptable availability and answers, and a record of
// every session, prewarm, request and cancellation. It must outlive the sessions it makes.
class FakeSystemLanguageModel : public QObject, public SystemLanguageModel {
    Q_OBJECT
public:
    struct SessionRecord {
        QString instructions;
        int prewarms = 0;
        bool alive = true;
    };
    enum class GenerationState { Running, Finished, Cancelled, Dropped };
    struct GenerationRecord {
        int session = -1; // index into sessions()
        LanguageModelRequest request;
        GenerationState state = GenerationState::Running;
    };

    explicit FakeSystemLanguageModel(QObject* parent = nullptr);
    ~FakeSystemLanguageModel() override;

    void setAvailability(const LanguageModelAvailability& availability);
    // Answers are used in order; when none is queued the default answer is used.
    void enqueueAnswer(const FakeLanguageModelAnswer& answer);
    void setDefaultAnswer(const FakeLanguageModelAnswer& answer);
    // Finishes the oldest held generation that still runs, with its own result or the given
    // one. False when no held generation runs.
    bool releaseHeld(const std::optional<LanguageModelResult>& result = {});

    const QList<SessionRecord>& sessions() const { return m_sessions; }
    const QList<GenerationRecord>& generations() const { return m_generations; }
    int runningGenerations() const;

    LanguageModelAvailability availability() const override { return m_availability; }
    std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) override;

Q_SIGNALS:
    void generationStarted(int index);

private:
    friend class FakeLanguageModelSession;
    friend class FakeLanguageModelGeneration;

    std::unique_ptr<LanguageModelGeneration> startGeneration(int session,
                                                             const LanguageModelRequest& request);
    void setState(int generation, GenerationState state);

    LanguageModelAvailability m_availability = LanguageModelAvailability::available();
    std::deque<FakeLanguageModelAnswer> m_answers;
    FakeLanguageModelAnswer m_defaultAnswer;
    QList<SessionRecord> m_sessions;
    QList<GenerationRecord> m_generations;
    QList<QPointer<FakeLanguageModelGeneration>> m_held;
};

} // namespace quillet
