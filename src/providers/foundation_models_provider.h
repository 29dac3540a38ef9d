#pragma once

#include "core/rewrite_types.h"
#include "platform/language_model/system_language_model.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quillet {

// Rewrites on the system's on-device language model: one answer, no streaming. Keeps one
// prepared session (the warm session) for the instructions it expects next, so that cost is
// paid before the user waits.
class FoundationModelsProvider : public QObject {
    Q_OBJECT
public:
    // The largest input accepted, in UTF-8 bytes.
    static constexpr qsizetype inputByteLimit = 12000;

    // The whole answer text as the model returned it, or why there is none.
    using TransformResult = std::variant<QString, TransformFailure>;
    using TransformCompletion = std::function<void(const TransformResult&)>;

    // On the system's own model.
    explicit FoundationModelsProvider(QObject* parent = nullptr);
    // On the given model, which must outlive the provider.
    explicit FoundationModelsProvider(SystemLanguageModel& model, QObject* parent = nullptr);
    ~FoundationModelsProvider() override;

    // The prompt around the input; the preset's instructions are the session's, not in here.
    static QString transformPrompt(const QString& text);
    // The one field of the structured answer.
    static LanguageModelRequest::TextField transformedTextField();
    static QString availabilityMessage(const LanguageModelUnavailableReason& reason);
    static QString generationErrorMessage(LanguageModelFailure::Kind kind);

    // None when the model is available, else the user text of the reason.
    std::optional<QString> unavailabilityMessage() const;

    // Prepares a session for these instructions and keeps it as the warm one, replacing any
    // other. Does nothing while the model is unavailable.
    void prewarm(const QString& instructions);

    // Starts one rewrite and returns its ticket. The completion runs exactly once, always
    // later from the event loop, never from inside this call; it is dropped when the context
    // is destroyed first, which also cancels the rewrite.
    quint64 transform(const QString& text, const QString& instructions, QObject* context,
                      TransformCompletion completion);
    // Stops a rewrite; its completion receives a cancellation. Unknown tickets are ignored.
    void cancelTransform(quint64 ticket);

    // Runs a prewarm with these instructions after the current operation, replacing one that
    // was scheduled and has not run yet.
    void schedulePrewarm(const QString& instructions);

    bool hasWarmSession() const { return m_warmSession != nullptr; }
    const std::optional<QString>& warmInstructions() const { return m_warmInstructions; }
    bool hasScheduledPrewarm() const { return m_prewarmTimer.isActive(); }

private:
    struct Operation {
        quint64 ticket = 0;
        QString instructions;
        qsizetype inputBytes = 0;
        QPointer<QObject> context;
        bool hasContext = false;
        TransformCompletion completion;
        QMetaObject::Connection contextWatch;
        std::optional<TransformResult> earlyResult; // exits before the model is asked
        QElapsedTimer clock;
        // Declared in this order so the generation goes before the session it runs on.
        std::unique_ptr<LanguageModelSession> session;
        std::unique_ptr<LanguageModelGeneration> generation;
    };

    std::unique_ptr<LanguageModelSession> takeSession(const QString& instructions);
    void onGenerationFinished(quint64 ticket, const LanguageModelResult& result);
    void deliverEarly(quint64 ticket);
    void complete(quint64 ticket, const TransformResult& result);

    SystemLanguageModel& m_model;
    std::unique_ptr<LanguageModelSession> m_warmSession;
    std::optional<QString> m_warmInstructions;
    QTimer m_prewarmTimer;
    QString m_scheduledInstructions;
    std::map<quint64, std::unique_ptr<Operation>> m_operations;
    // Finished operations wait here for the next turn: a generation must not be deleted from
    // inside its own signal.
    std::vector<std::unique_ptr<Operation>> m_retired;
    QTimer m_reaper;
    quint64 m_nextTicket = 0;
};

} // namespace quillet
