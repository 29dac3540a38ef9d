/*
 * Plays a language model from scripted answers. A session's respond() goes to startGeneration(),
 * which picks the answer, appends a record and returns a generation that the caller owns. The
 * generation finishes by its timer or through releaseHeld(), and reports its end to the model by
 * its record's index. Records are appended and never removed, so those indices stay valid.
 * Sessions and generations hold the model through a QPointer and skip their reports once it is
 * gone.
 */
#include "support/fake_system_language_model.h"

#include <QTimer>

namespace quillet {

// Leaves the running state once, by finishing, being cancelled or being destroyed; m_running makes
// whichever comes first win.
class FakeLanguageModelGeneration : public LanguageModelGeneration {
public:
    FakeLanguageModelGeneration(FakeSystemLanguageModel* model, int index,
                                const FakeLanguageModelAnswer& answer)
        : m_model(model)
        , m_index(index)
        , m_result(answer.result) {
        // Without a timer, a held generation waits until releaseHeld() calls finish().
        if (answer.held)
            return;
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may answer a little early
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(m_result); });
        // Even a zero delay fires from the event loop, never from this constructor, so the caller
        // has time to connect to finished().
        m_timer.start(answer.delay);
    }

    // A generation that has already finished or been cancelled keeps that state; Dropped marks one
    // destroyed while running.
    ~FakeLanguageModelGeneration() override {
        if (m_running && m_model)
            m_model->setState(m_index, FakeSystemLanguageModel::GenerationState::Dropped);
    }

    // Emits no finished() signal, and does nothing after an earlier end.
    void cancel() override {
        if (!m_running)
            return;
        m_running = false;
        m_timer.stop();
        if (m_model)
            m_model->setState(m_index, FakeSystemLanguageModel::GenerationState::Cancelled);
    }

    bool isRunning() const { return m_running; }

    void finish(const LanguageModelResult& result) {
        if (!m_running)
            return;
        // Flag and record are updated before the signal, so a slot sees Finished in generations()
        // and a cancel() from it has no effect.
        m_running = false;
        if (m_model)
            m_model->setState(m_index, FakeSystemLanguageModel::GenerationState::Finished);
        Q_EMIT finished(result);
    }

    const LanguageModelResult& scriptedResult() const { return m_result; }

private:
    QPointer<FakeSystemLanguageModel> m_model;
    int m_index;
    LanguageModelResult m_result;
    QTimer m_timer;
    bool m_running = true;
};

class FakeLanguageModelSession : public LanguageModelSession {
public:
    FakeLanguageModelSession(FakeSystemLanguageModel* model, int index, const QString& instructions)
        : m_model(model)
        , m_index(index)
        , m_instructions(instructions) {}
    ~FakeLanguageModelSession() override {
        if (m_model)
            m_model->m_sessions[m_index].alive = false;
    }

    QString instructions() const override { return m_instructions; }
    void prewarm() override {
        if (m_model)
            ++m_model->m_sessions[m_index].prewarms;
    }
    std::unique_ptr<LanguageModelGeneration> respond(const LanguageModelRequest& request) override {
        // Unlike prewarm() and the destructor, this cannot skip a missing model, which has to
        // create the generation.
        Q_ASSERT(m_model);
        return m_model->startGeneration(m_index, request);
    }

private:
    QPointer<FakeSystemLanguageModel> m_model;
    int m_index;
    QString m_instructions;
};

// A test that scripts nothing thus gets a failure on the next event-loop turn instead of waiting
// forever.
FakeSystemLanguageModel::FakeSystemLanguageModel(QObject* parent)
    : QObject(parent)
    , m_defaultAnswer{LanguageModelFailure{LanguageModelFailure::Kind::Other,
                                           QStringLiteral("no scripted answer")}} {}

FakeSystemLanguageModel::~FakeSystemLanguageModel() = default;

void FakeSystemLanguageModel::setAvailability(const LanguageModelAvailability& availability) {
    m_availability = availability;
}

void FakeSystemLanguageModel::enqueueAnswer(const FakeLanguageModelAnswer& answer) {
    m_answers.push_back(answer);
}

void FakeSystemLanguageModel::setDefaultAnswer(const FakeLanguageModelAnswer& answer) {
    m_defaultAnswer = answer;
}

// Entries are removed as they are looked at. With A cancelled and B running, one call discards A,
// finishes B and returns true; the next returns false.
bool FakeSystemLanguageModel::releaseHeld(const std::optional<LanguageModelResult>& result) {
    while (!m_held.isEmpty()) {
        QPointer<FakeLanguageModelGeneration> generation = m_held.takeFirst();
        if (!generation || !generation->isRunning())
            continue;
        generation->finish(result.value_or(generation->scriptedResult()));
        return true;
    }
    return false;
}

// Held generations count too, as their records stay Running until released, cancelled or dropped.
int FakeSystemLanguageModel::runningGenerations() const {
    return int(std::count_if(m_generations.cbegin(), m_generations.cend(),
                             [](const auto& g) { return g.state == GenerationState::Running; }));
}

std::unique_ptr<LanguageModelSession>
FakeSystemLanguageModel::makeSession(const QString& instructions) {
    // Appended first, so that the new session's index is the size minus one.
    m_sessions.append({instructions});
    return std::make_unique<FakeLanguageModelSession>(this, int(m_sessions.size()) - 1,
                                                      instructions);
}

std::unique_ptr<LanguageModelGeneration>
FakeSystemLanguageModel::startGeneration(int session, const LanguageModelRequest& request) {
    // A queued answer is used up by one generation, while the default can serve any number.
    FakeLanguageModelAnswer answer = m_defaultAnswer;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    m_generations.append({session, request});
    const int index = int(m_generations.size()) - 1;
    auto generation = std::make_unique<FakeLanguageModelGeneration>(this, index, answer);
    // The list stores a QPointer because the caller owns the generation and may destroy it before
    // its release.
    if (answer.held)
        m_held.append(generation.get());
    // The record and the held entry are in place by now, but the caller of respond() has not
    // received the generation yet.
    Q_EMIT generationStarted(index);
    return generation;
}

void FakeSystemLanguageModel::setState(int generation, GenerationState state) {
    m_generations[generation].state = state;
}

} // namespace quillet
