/*
 * Turns one text into one answer from the on-device model. A rewrite is an entry in a map keyed by
 * ticket, and the timer, signal and context callbacks carry only that ticket, so a callback that
 * comes late finds no entry and does nothing. transform() either stores an early error for a later
 * turn or takes a session and starts a generation. Success, failure and cancellation alike end in
 * complete(), which removes the entry before it reports. Once a generation has finished or been
 * cancelled, a prewarm is scheduled with the same instructions for the rewrite after it.
 */
#include "providers/foundation_models_provider.h"

#include "core/rewrite_log.h"

namespace quillet {

FoundationModelsProvider::FoundationModelsProvider(QObject* parent)
    : FoundationModelsProvider(SystemLanguageModel::systemDefault(), parent) {}

FoundationModelsProvider::FoundationModelsProvider(SystemLanguageModel& model, QObject* parent)
    : QObject(parent)
    , m_model(model) {
    m_prewarmTimer.setSingleShot(true);
    // A zero interval fires once control is back in the event loop, after the code that scheduled
    // the prewarm has returned.
    m_prewarmTimer.setInterval(0);
    connect(&m_prewarmTimer, &QTimer::timeout, this,
            [this] { prewarm(std::exchange(m_scheduledInstructions, {})); });
    m_reaper.setSingleShot(true);
    m_reaper.setInterval(0);
    connect(&m_reaper, &QTimer::timeout, this, [this] { m_retired.clear(); });
}

FoundationModelsProvider::~FoundationModelsProvider() {
    // Entries still waiting to deliver an early error have no generation, hence the test.
    for (auto& [ticket, operation] : m_operations) {
        if (operation->generation)
            operation->generation->cancel();
    }
}

QString FoundationModelsProvider::transformPrompt(const QString& text) {
    return QStringLiteral("Apply your instructions to the content of <input> and return only the "
                          "result.\n\n<input>\n") +
           text + QStringLiteral("\n</input>");
}

LanguageModelRequest::TextField FoundationModelsProvider::transformedTextField() {
    return {QStringLiteral("transformedText"),
            QStringLiteral("The full transformed text only. No preface, no commentary.")};
}

QString
FoundationModelsProvider::availabilityMessage(const LanguageModelUnavailableReason& reason) {
    switch (reason.kind) {
    case LanguageModelUnavailableReason::Kind::DeviceNotEligible:
        return tr("Device not eligible for Apple Intelligence");
    case LanguageModelUnavailableReason::Kind::IntelligenceNotEnabled:
        return tr("Apple Intelligence is not enabled");
    case LanguageModelUnavailableReason::Kind::ModelNotReady:
        return tr("Model not ready");
    case LanguageModelUnavailableReason::Kind::Other:
        // The description is passed on as it came, without translation, since no fixed text fits
        // this kind.
        break;
    }
    return reason.description;
}

QString FoundationModelsProvider::generationErrorMessage(LanguageModelFailure::Kind kind) {
    switch (kind) {
    case LanguageModelFailure::Kind::ExceededContextWindowSize:
        return tr("Text is too long");
    case LanguageModelFailure::Kind::UnsupportedLanguageOrLocale:
        return tr("Unsupported language");
    default:
        return tr("Couldn\u2019t fix this text");
    }
}

std::optional<QString> FoundationModelsProvider::unavailabilityMessage() const {
    // Asked once, so the test and the reason below come from the same answer; the reason is only
    // dereferenced when the model is unavailable.
    const LanguageModelAvailability availability = m_model.availability();
    if (availability.isAvailable())
        return std::nullopt;
    return availabilityMessage(*availability.reason());
}

void FoundationModelsProvider::prewarm(const QString& instructions) {
    if (!m_model.availability().isAvailable())
        return;
    auto session = m_model.makeSession(instructions);
    session->prewarm();
    // Session and instructions are stored as a pair, because takeSession() hands out the session
    // only to a rewrite whose instructions are equal.
    m_warmSession = std::move(session);
    m_warmInstructions = instructions;
}

void FoundationModelsProvider::schedulePrewarm(const QString& instructions) {
    m_scheduledInstructions = instructions;
    // Starting a running timer restarts it, so two calls in one turn lead to a single prewarm,
    // with the later instructions.
    m_prewarmTimer.start();
}

std::unique_ptr<LanguageModelSession>
FoundationModelsProvider::takeSession(const QString& instructions) {
    // Taken before the model is asked, so two rewrites never share a session.
    if (m_warmSession && m_warmInstructions == instructions) {
        m_warmInstructions.reset();
        // The move leaves the member null, so hasWarmSession() turns false. With other
        // instructions this branch is skipped and the warm session stays for a later match.
        return std::move(m_warmSession);
    }
    auto session = m_model.makeSession(instructions);
    session->prewarm();
    return session;
}

quint64 FoundationModelsProvider::transform(const QString& text, const QString& instructions,
                                            QObject* context, TransformCompletion completion) {
    auto operation = std::make_unique<Operation>();
    // Counting up before use makes the first ticket 1, so 0 is free to mean no rewrite.
    const quint64 ticket = ++m_nextTicket;
    operation->ticket = ticket;
    operation->instructions = instructions;
    // Bytes, not characters: 5000 characters of three bytes each make 15000 and exceed the limit
    // of 12000, while exactly 12000 passes. The wording added by transformPrompt() is not counted.
    operation->inputBytes = text.toUtf8().size();
    operation->context = context;
    // The guarded pointer becomes null when its object dies; this flag tells that case from a
    // caller that gave no context.
    operation->hasContext = context != nullptr;
    operation->completion = std::move(completion);
    if (context) {
        operation->contextWatch = connect(context, &QObject::destroyed, this,
                                          [this, ticket] { cancelTransform(ticket); });
    }

    const LanguageModelAvailability availability = m_model.availability();
    // Size is judged first, so an overlong text is reported as too large even while the model is
    // unavailable.
    if (operation->inputBytes > inputByteLimit) {
        operation->earlyResult = RewriteError::inputTooLarge();
    } else if (!availability.isAvailable()) {
        operation->earlyResult = RewriteError::modelUnavailable(
            UnavailableReason::modelNotReady(availabilityMessage(*availability.reason())));
    }
    if (operation->earlyResult) {
        m_operations.emplace(ticket, std::move(operation));
        // Delivery waits for the event loop, so the caller holds the ticket before the completion
        // runs and can still cancel.
        QTimer::singleShot(0, this, [this, ticket] { deliverEarly(ticket); });
        return ticket;
    }

    operation->session = takeSession(instructions);
    LanguageModelRequest request;
    request.prompt = transformPrompt(text);
    request.field = transformedTextField();
    request.includeSchemaInPrompt = true;
    request.options.temperature = 0.0;
    operation->clock.start();
    operation->generation = operation->session->respond(request);
    connect(operation->generation.get(), &LanguageModelGeneration::finished, this,
            [this, ticket](const LanguageModelResult& result) {
                onGenerationFinished(ticket, result);
            });
    m_operations.emplace(ticket, std::move(operation));
    return ticket;
}

void FoundationModelsProvider::cancelTransform(quint64 ticket) {
    const auto it = m_operations.find(ticket);
    if (it == m_operations.end())
        return;
    Operation& operation = *it->second;
    if (operation.generation) {
        operation.generation->cancel();
        // The attempt reached the model, so the next one gets a fresh warm session.
        schedulePrewarm(operation.instructions);
    }
    operation.earlyResult.reset();
    complete(ticket, TransformFailure::cancellation());
}

void FoundationModelsProvider::deliverEarly(quint64 ticket) {
    const auto it = m_operations.find(ticket);
    if (it == m_operations.end() || !it->second->earlyResult)
        return;
    // The result lives inside the operation. complete() moves that object to the retired list
    // instead of destroying it, so the reference holds until the reaper runs.
    complete(ticket, *it->second->earlyResult);
}

void FoundationModelsProvider::onGenerationFinished(quint64 ticket,
                                                    const LanguageModelResult& result) {
    const auto it = m_operations.find(ticket);
    if (it == m_operations.end())
        return;
    const Operation& operation = *it->second;
    // Done before the outcome is looked at, because a failed answer has used up its session just
    // as a good one has.
    schedulePrewarm(operation.instructions);

    if (const QString* text = std::get_if<QString>(&result)) {
        // Only sizes and time are logged, not the text: 1234000000 ns is written as 1.234, and
        // both sizes are UTF-8 bytes.
        logDebug(QStringLiteral("model done elapsed=%1 seconds in=%2 out=%3")
                     .arg(double(operation.clock.nsecsElapsed()) / 1e9, 0, 'f', 3)
                     .arg(operation.inputBytes)
                     .arg(text->toUtf8().size()));
        complete(ticket, *text);
        return;
    }
    const LanguageModelFailure& failure = std::get<LanguageModelFailure>(result);
    if (failure.kind == LanguageModelFailure::Kind::Cancelled)
        complete(ticket, TransformFailure::cancellation());
    else if (failure.isGenerationError())
        complete(ticket, RewriteError::modelFailed(generationErrorMessage(failure.kind)));
    else
        complete(ticket, RewriteError::modelFailed(tr("Couldn\u2019t fix this text")));
}

void FoundationModelsProvider::complete(quint64 ticket, const TransformResult& result) {
    // Taking the entry out first makes the first result win, and lets the completion start or
    // cancel rewrites without meeting this one again.
    auto node = m_operations.extract(ticket);
    if (node.empty())
        return;
    std::unique_ptr<Operation> operation = std::move(node.mapped());
    disconnect(operation->contextWatch);
    const bool hadContext = operation->hasContext;
    TransformCompletion completion = std::move(operation->completion);
    QPointer<QObject> context = operation->context;
    m_retired.push_back(std::move(operation));
    m_reaper.start();

    // When the context's destruction led here, Qt has already cleared the guarded pointer, so the
    // completion is dropped.
    if (!completion || (hadContext && !context))
        return;
    // A cancellation asked for by the caller is delivered later, like every other result.
    if (std::holds_alternative<TransformFailure>(result) &&
        std::get<TransformFailure>(result).isCancellation()) {
        // With the context as receiver, Qt drops the call if the context dies in the meantime.
        // Completion and result are captured by copy, as the operation may be gone by then.
        QTimer::singleShot(0, context ? context.data() : this,
                           [completion, result] { completion(result); });
        return;
    }
    // Other results arrive from the early timer or the generation's signal, so they are passed on
    // directly.
    completion(result);
}

} // namespace quillet
