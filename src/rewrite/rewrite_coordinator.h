#pragma once

#include "rewrite/output_cleanup.h"
#include "rewrite/preset_transforming.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace quillet {

class ContinuousTimer;

enum class FixResultKind { Fixed, AlreadyClean };

// Runs one rewrite from start to end: refuses blank input, reports progress to its UI
// handler, races the transformer's event stream against a time-out on the continuous clock,
// evaluates the answer, reports the outcome and then hands it to the caller. Also answers
// whether a preset can run now and the status item's readiness line.
class RewriteCoordinator : public QObject {
    Q_OBJECT
public:
    // What a successful rewrite returns: the accepted text, or nothing to copy.
    class FixResult : public detail::TextCase<FixResultKind> {
    public:
        static FixResult fixed(const QString& text) { return {Kind::Fixed, text}; }
        static FixResult alreadyClean() { return {Kind::AlreadyClean, {}}; }

        friend bool operator==(const FixResult&, const FixResult&) = default;

    private:
        using TextCase::TextCase;
    };
    // The run was cancelled; never a failure to show.
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    using FixOutcome = std::variant<FixResult, RewriteError, Cancelled>;

    using RunID = quint64;
    using PartialCallback = std::function<void(const QString& text)>;
    using FixCompletion = std::function<void(const FixOutcome& outcome)>;
    using UIHandler = std::function<void(const OperationUIState& state)>;

    // transformer must outlive the coordinator.
    explicit RewriteCoordinator(PresetTransforming& transformer, QObject* parent = nullptr);
    // Ends running rewrites without reports or completions; their requests end too.
    ~RewriteCoordinator() override;

    // Every state of every run reaches the handler in order, on this thread, until it is
    // replaced or context is destroyed. An empty handler removes it.
    void setUIHandler(QObject* context, UIHandler handler);

    // Rewrites text with preset. onPartial receives the partial texts (each the whole text so
    // far) in order while the run lasts, at most once per event-loop turn: partial texts that
    // arrive together are handed over as the latest of them. The completion runs exactly once,
    // later from the event loop, never from inside fix() or cancel(). Both are dropped when context
    // is destroyed, which cancels the run.
    RunID fix(const QString& text, const Preset& preset, QObject* context, FixCompletion completion,
              PartialCallback onPartial = {});
    // Stops a run: its stream and request end, the handler gets idle and the completion
    // Cancelled. Runs that have ended and unknown ids are ignored.
    void cancel(RunID run);

    // Prepares the preset's provider; nothing for none.
    void prewarm(const std::optional<Preset>& preset);
    // None when the preset can run now. The completion runs later, unless context is gone.
    void unavailableReason(const std::optional<Preset>& preset, QObject* context,
                           AvailabilityCompletion completion);
    // "Status: <name> · Ready" and its kin, for the status item.
    void statusLine(const std::optional<Preset>& preset, QObject* context,
                    std::function<void(const QString& line)> completion);

    static int timeoutSeconds(const QString& text, const Preset& preset);
    static EditValidationResult evaluateOutput(const QString& output, const QString& input,
                                               const Preset& preset);
    static QString statusText(const QString& name, const std::optional<UnavailableReason>& reason);

    // For tests: every time-out lasts its seconds times this factor.
    void setTimeoutScale(double scale) { m_timeoutScale = scale; }
    int runningCount() const { return int(m_runs.size()); }

private:
    struct Run;

    void onEvent(RunID id, const TransformStreamEvent& event);
    void flushPartials();
    void flushPartial(RunID id);
    void onStreamFinished(RunID id);
    void onStreamFailed(RunID id, const TransformFailure& failure);
    void onTimeout(RunID id);

    // Ends the run's stream and timer and takes it out of the table.
    std::unique_ptr<Run> takeRun(RunID id);
    void succeed(std::unique_ptr<Run> run, const QString& output);
    void failRun(std::unique_ptr<Run> run, const TransformFailure& failure);
    void report(const RewriteError& error);
    void report(const OperationUIState& state);
    void callHandler(const OperationUIState& state);
    void deliver(const Run& run, const FixOutcome& outcome);

    PresetTransforming& m_transformer;
    QPointer<QObject> m_handlerContext;
    bool m_handlerHasContext = false;
    UIHandler m_handler;
    std::map<RunID, std::unique_ptr<Run>> m_runs;
    bool m_flushQueued = false;
    RunID m_nextRun = 0;
    double m_timeoutScale = 1.0;
};

} // namespace quillet
