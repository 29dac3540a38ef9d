/*
 * Runs rewrites: fix() opens a stream for a text and preset, keeps it as a Run under its id in
 * m_runs and starts a time-out; the outcome comes back through a UI handler and the caller's
 * completion. A run ends by its stream, the time-out, a cancel or the death of its context, and
 * takeRun() gives it to the first of these alone. Signal handlers look the run up by id, so a late
 * one finds nothing. The ended run goes to succeed() or failRun(), which call the handler at once
 * and queue the completion.
 */
#include "rewrite/rewrite_coordinator.h"

#include "core/partial_text.h"
#include "core/reasoning_model.h"
#include "core/rewrite_log.h"
#include "platform/clock/continuous_timer.h"

#include <QTimer>

#include <cmath>

namespace quillet {

// One rewrite from fix() to its outcome. While it is in m_runs it can still end; takeRun() moves
// it out, and whoever holds it then must deliver the outcome or drop it on purpose, as the
// destructor does.
struct RewriteCoordinator::Run {
    RunID id = 0;
    QString input;
    Preset preset;
    QPointer<QObject> context;
    // A QPointer is null both when no context was given and when it has been destroyed. This flag
    // tells the two apart: the first still gets its calls, the second does not.
    bool hasContext = false;
    QMetaObject::Connection contextWatch;
    FixCompletion completion;
    PartialCallback onPartial;
    std::unique_ptr<TransformEventStream> stream;
    std::unique_ptr<ContinuousTimer> timer;
    // Unset means the stream sent no completed text, which is a model failure; a text that is set
    // but empty is judged by evaluateOutput() instead.
    std::optional<QString> completedText;
    // The latest partial text, built by appending what each event adds, so the provider's
    // own buffer is never shared and keeps growing in place.
    QString partialText;
    bool partialPending = false;

    bool contextAlive() const { return !hasContext || context; }
};

namespace {

// Calls f later from the event loop, unless context (when given) is destroyed first.
template <typename F>
void later(QObject* fallback, const QPointer<QObject>& context, bool hasContext, F f) {
    // Without this check a destroyed context would hand a null receiver to the timer.
    if (hasContext && !context)
        return;
    QTimer::singleShot(0, hasContext ? context.data() : fallback, std::move(f));
}

} // namespace

RewriteCoordinator::RewriteCoordinator(PresetTransforming& transformer, QObject* parent)
    : QObject(parent)
    , m_transformer(transformer) {}

RewriteCoordinator::~RewriteCoordinator() {
    // Each takeRun() removes the first entry, so the loop ends. The streams are cancelled but no
    // completion is called.
    while (!m_runs.empty())
        takeRun(m_runs.begin()->first);
}

void RewriteCoordinator::setUIHandler(QObject* context, UIHandler handler) {
    m_handlerContext = context;
    m_handlerHasContext = context != nullptr;
    m_handler = std::move(handler);
}

// The base depends on UTF-8 bytes: 499 give 25 seconds, 500 give 35 and 2500 give 60. Medium or
// high effort on a reasoning model adds a minute, so 600 bytes then get 95 seconds.
int RewriteCoordinator::timeoutSeconds(const QString& text, const Preset& preset) {
    const qsizetype n = text.toUtf8().size();
    int seconds = n < 500 ? 25 : n < 2500 ? 35 : 60;
    const QString effort = preset.reasoningEffort.value_or(QString());
    if (!effort.isEmpty() && isReasoningModel(preset.model) &&
        (effort == QLatin1String("medium") || effort == QLatin1String("high")))
        seconds += 60;
    return seconds;
}

EditValidationResult RewriteCoordinator::evaluateOutput(const QString& output, const QString& input,
                                                        const Preset& preset) {
    // Only this path cleans the answer and limits how far it may stray from the input. The other
    // one keeps quotes and opening phrases, and accepts any text that is neither empty nor the
    // same as the trimmed input.
    if (preset.validatesEdits)
        return validateEdit(output, input);
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty())
        return EditValidationResult::rejected(QStringLiteral("empty"));
    // Canonically equivalent texts (composed and decomposed accents) are the same text.
    if (isCanonicallyEqual(trimmed, input.trimmed()))
        return EditValidationResult::unchanged();
    return EditValidationResult::accepted(trimmed);
}

QString RewriteCoordinator::statusText(const QString& name,
                                       const std::optional<UnavailableReason>& reason) {
    if (!reason)
        return tr("Status: %1 \u00B7 Ready").arg(name);
    switch (reason->kind()) {
    case UnavailableReason::Kind::MissingAPIKey:
    case UnavailableReason::Kind::RejectedAPIKey:
        return tr("Status: %1 \u00B7 Add API key").arg(name);
    default:
        return tr("Status: %1 \u00B7 Unavailable").arg(name);
    }
}

// The id is returned before the completion can run, as deliver() queues it. The handler, in
// contrast, hears of the working state from inside this call.
RewriteCoordinator::RunID RewriteCoordinator::fix(const QString& text, const Preset& preset,
                                                  QObject* context, FixCompletion completion,
                                                  PartialCallback onPartial) {
    const RunID id = ++m_nextRun;
    auto run = std::make_unique<Run>();
    run->id = id;
    run->input = text;
    run->preset = preset;
    run->context = context;
    run->hasContext = context != nullptr;
    run->completion = std::move(completion);
    run->onPartial = std::move(onPartial);

    // The run is never stored on this path, so a cancel() with the returned id does nothing.
    if (text.trimmed().isEmpty()) {
        // Nothing reported and nothing logged: the caller words it.
        deliver(*run, RewriteError::emptyInput());
        return id;
    }

    callHandler(OperationUIState::working());

    const int seconds = timeoutSeconds(text, preset);
    logDebug(
        QStringLiteral("model start len=%1 timeout=%2s").arg(text.toUtf8().size()).arg(seconds));

    if (context) {
        // QPointers to the context are already null when destroyed() is emitted. The cancel
        // therefore stops the request and sets the handler to idle, while the completion is
        // dropped.
        run->contextWatch = connect(context, &QObject::destroyed, this, [this, id] { cancel(id); });
    }
    run->stream = m_transformer.stream(text, preset);
    TransformEventStream* stream = run->stream.get();
    // The slots capture the id and not the Run, which may be gone when a signal arrives.
    connect(stream, &TransformEventStream::eventReceived, this,
            [this, id](const TransformStreamEvent& event) { onEvent(id, event); });
    connect(stream, &TransformEventStream::finished, this, [this, id] { onStreamFinished(id); });
    connect(stream, &TransformEventStream::failed, this,
            [this, id](const TransformFailure& failure) { onStreamFailed(id, failure); });

    // The time-out covers the whole stream from here; partial texts do not extend it.
    run->timer = std::make_unique<ContinuousTimer>();
    connect(run->timer.get(), &ContinuousTimer::timeout, this, [this, id] { onTimeout(id); });
    // Seconds become nanoseconds before rounding, so a fractional scale keeps its effect: 25
    // seconds at a scale of 0.01 are 250,000,000 ns.
    run->timer->start(
        std::chrono::nanoseconds(std::llround(double(seconds) * 1e9 * m_timeoutScale)));

    // Storing the run last is early enough for its stream, which emits nothing before a later
    // event-loop turn.
    m_runs.emplace(id, std::move(run));
    return id;
}

// An id that is unknown or has already ended is ignored. A partial text still waiting is dropped
// with the run.
void RewriteCoordinator::cancel(RunID id) {
    if (auto run = takeRun(id))
        failRun(std::move(run), TransformFailure::cancellation());
}

void RewriteCoordinator::onEvent(RunID id, const TransformStreamEvent& event) {
    const auto it = m_runs.find(id);
    if (it == m_runs.end())
        return;
    Run& run = *it->second;
    if (event.isCompleted()) {
        // Only kept for now: it is judged once the stream reports finished(), so a failure after
        // it still fails the run.
        run.completedText = event.text(); // a later completed text replaces an earlier one
        return;
    }
    if (!run.onPartial)
        return;
    // Partial texts that arrive together reach the callback once, as the latest of them:
    // handing every one over would copy the whole text per event.
    extendText(run.partialText, event.text());
    run.partialPending = true;
    // Queued behind whatever is already waiting, so a partial text that arrives in a later turn
    // finds this one handed over; a zero timer would wait while posted events keep coming.
    if (!m_flushQueued) {
        // One flag serves all runs, since a single flush visits every run with a partial text
        // pending.
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &RewriteCoordinator::flushPartials, Qt::QueuedConnection);
    }
}

void RewriteCoordinator::flushPartials() {
    // Cleared before the callbacks run, so that a partial text arriving during one of them queues
    // a new flush.
    m_flushQueued = false;
    // Ids are collected first because a callback may start or cancel a run, which would change
    // m_runs during the loop.
    std::vector<RunID> pending;
    for (const auto& [id, run] : m_runs) {
        if (run->partialPending)
            pending.push_back(id);
    }
    for (const RunID id : pending)
        flushPartial(id);
}

void RewriteCoordinator::flushPartial(RunID id) {
    const auto it = m_runs.find(id);
    // Looked up again, as the callback of another run may have ended this one since its id was
    // collected.
    if (it == m_runs.end() || !it->second->partialPending)
        return;
    Run& run = *it->second;
    run.partialPending = false;
    if (!run.contextAlive())
        return;
    // Copies: the callback may end the run, and the run with them.
    const PartialCallback callback = run.onPartial;
    const QString text = run.partialText;
    callback(text);
}

void RewriteCoordinator::onStreamFinished(RunID id) {
    flushPartial(id); // the stream's last partial text comes before its end
    std::unique_ptr<Run> run = takeRun(id);
    // The callback in flushPartial() may have cancelled the run, whose outcome is then already on
    // its way.
    if (!run)
        return;
    if (!run->completedText) {
        failRun(std::move(run), RewriteError::modelFailed(tr("Empty model response")));
        return;
    }
    // Taken out before the call: argument order is not fixed, so run could already be moved from
    // when its text is read.
    const QString output = *run->completedText;
    succeed(std::move(run), output);
}

void RewriteCoordinator::onStreamFailed(RunID id, const TransformFailure& failure) {
    flushPartial(id);
    if (auto run = takeRun(id))
        failRun(std::move(run), failure);
}

void RewriteCoordinator::onTimeout(RunID id) {
    // The loser is cancelled in takeRun: its stream, and so its request, ends.
    if (auto run = takeRun(id))
        failRun(std::move(run), RewriteError::timeout());
}

// The one way out of m_runs. The entry is extracted before anything else happens, so a call for
// the same id made from here on gets null, and each run is ended once.
std::unique_ptr<RewriteCoordinator::Run> RewriteCoordinator::takeRun(RunID id) {
    auto node = m_runs.extract(id);
    if (node.empty())
        return nullptr;
    std::unique_ptr<Run> run = std::move(node.mapped());
    disconnect(run->contextWatch);
    if (run->timer)
        run->timer->cancel();
    if (run->stream) {
        // cancel() below emits failed() before it returns; with the connections cut, the
        // coordinator does not hear the end it caused itself.
        disconnect(run->stream.get(), nullptr, this, nullptr);
        if (!run->stream->isEnded())
            run->stream->cancel();
        // Possibly inside one of its own signals: delete it from the event loop.
        run->stream.release()->deleteLater();
    }
    // onTimeout() gets here from the timer's own signal, so the timer must outlive this call as
    // well.
    if (run->timer)
        run->timer.release()->deleteLater();
    return run;
}

void RewriteCoordinator::succeed(std::unique_ptr<Run> run, const QString& output) {
    const EditValidationResult verdict = evaluateOutput(output, run->input, run->preset);
    switch (verdict.kind()) {
    case EditValidationResultKind::Accepted:
        // The state reaches the handler before the caller gets the text.
        report(OperationUIState::success());
        deliver(*run, FixResult::fixed(verdict.text()));
        return;
    case EditValidationResultKind::Unchanged:
        report(OperationUIState::alreadyClean());
        deliver(*run, FixResult::alreadyClean());
        return;
    case EditValidationResultKind::Rejected:
        // The reason word, such as "length-delta", travels to the caller inside the error; the
        // handler gets a general message from report().
        failRun(std::move(run), RewriteError::outputRejected(verdict.text()));
        return;
    }
}

// Splits failures three ways. A cancellation returns the handler to idle and is not logged, a
// RewriteError goes to both handler and caller, and any other failure becomes one general text for
// both, with its details only in the debug log.
void RewriteCoordinator::failRun(std::unique_ptr<Run> run, const TransformFailure& failure) {
    // A cancellation can come as a kind of its own or wrapped as a RewriteError; both must end as
    // Cancelled, or the user would see an error.
    const bool cancelled = failure.isCancellation() ||
                           (failure.isRewriteError() &&
                            failure.rewriteError()->kind() == RewriteError::Kind::Cancelled);
    if (cancelled) {
        callHandler(OperationUIState::idle());
        deliver(*run, Cancelled{});
        return;
    }
    if (failure.isRewriteError()) {
        report(*failure.rewriteError());
        deliver(*run, *failure.rewriteError());
        return;
    }
    logDebug(QStringLiteral("fix failed %1").arg(failure.logText()));
    const QString text = tr("Couldn\u2019t fix this text");
    report(OperationUIState::error(text));
    deliver(*run, RewriteError::modelFailed(text));
}

void RewriteCoordinator::report(const RewriteError& error) {
    switch (error.kind()) {
    case RewriteError::Kind::OutputRejected:
        report(OperationUIState::error(tr("The provider returned an unsafe edit. Try again.")));
        return;
    case RewriteError::Kind::ModelUnavailable:
        // Goes straight to the handler, past the "fix error" log line. The dereference relies on
        // this kind of error carrying a reason.
        callHandler(OperationUIState::modelUnavailable(*error.unavailableReason()));
        return;
    case RewriteError::Kind::ModelFailed:
        report(OperationUIState::error(error.text()));
        return;
    case RewriteError::Kind::InputTooLarge:
        report(OperationUIState::error(tr("Text is too long for this provider")));
        return;
    case RewriteError::Kind::Timeout:
        report(OperationUIState::error(tr("Timed out. Try again.")));
        return;
    case RewriteError::Kind::EmptyInput:
    case RewriteError::Kind::Cancelled:
        // Handled before a run reaches this point; a provider has no business sending them.
        report(OperationUIState::error(tr("Couldn\u2019t fix this text")));
        return;
    }
}

// Logs the final states and passes every state on. The working and idle states are sent through
// callHandler() directly.
void RewriteCoordinator::report(const OperationUIState& state) {
    switch (state.kind()) {
    case OperationUIState::Kind::Error:
        qCCritical(lcRewrite, "fix error"); // never the message: it may quote the provider
        break;
    case OperationUIState::Kind::Success:
        qCInfo(lcRewrite, "fix success");
        break;
    case OperationUIState::Kind::AlreadyClean:
        qCInfo(lcRewrite, "already clean");
        break;
    default:
        break;
    }
    callHandler(state);
}

void RewriteCoordinator::callHandler(const OperationUIState& state) {
    // A handler given with a context falls silent once that context is destroyed; one given
    // without a context stays in use until it is replaced.
    if (!m_handler || (m_handlerHasContext && !m_handlerContext))
        return;
    const UIHandler handler = m_handler; // the handler may replace itself
    handler(state);
}

void RewriteCoordinator::deliver(const Run& run, const FixOutcome& outcome) {
    if (!run.completion)
        return;
    // The completion is copied into the queued call because the Run is destroyed soon after this
    // returns, before the event loop gets to it.
    later(this, run.context, run.hasContext,
          [completion = run.completion, outcome] { completion(outcome); });
}

void RewriteCoordinator::prewarm(const std::optional<Preset>& preset) {
    if (preset)
        m_transformer.prewarm(*preset);
}

void RewriteCoordinator::unavailableReason(const std::optional<Preset>& preset, QObject* context,
                                           AvailabilityCompletion completion) {
    if (preset) {
        m_transformer.availability(*preset, context, std::move(completion));
        return;
    }
    const std::optional<UnavailableReason> reason =
        UnavailableReason::misconfigured(tr("Add a preset in Presets"));
    // Queued so that a caller without a preset gets its answer after this call has returned, as
    // the transformer promises for one with a preset.
    later(this, context, context != nullptr,
          [completion = std::move(completion), reason] { completion(reason); });
}

void RewriteCoordinator::statusLine(const std::optional<Preset>& preset, QObject* context,
                                    std::function<void(const QString&)> completion) {
    const QString name = preset ? preset->name : tr("No preset");
    // The name is captured by value, since the preset may have changed or gone by the time the
    // answer arrives.
    unavailableReason(
        preset, context,
        [name, completion = std::move(completion)](const std::optional<UnavailableReason>& reason) {
            completion(statusText(name, reason));
        });
}

} // namespace quillet
