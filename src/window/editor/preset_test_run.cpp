/*
 * Runs a trial rewrite of the sample text and turns its outcome into a status. Each run takes a
 * new number and a snapshot of the draft, then waits for prepare to call back before the rewrite
 * starts. The callbacks compare their number with m_run, so those of a replaced test do nothing.
 */
#include "window/editor/preset_test_run.h"

#include "presets/sample_text.h"
#include "rewrite/rewrite_coordinator.h"
#include "window/editor/preset_draft.h"
#include "window/editor/preset_provider_choice.h"

#include <utility>

namespace quillet {

PresetTestRun::PresetTestRun(const PresetDraft& draft, RunTestTransform runTestTransform,
                             QObject* parent)
    : QObject(parent)
    , m_draft(draft)
    , m_runTestTransform(std::move(runTestTransform)) {}

// The returned function holds the transformer by reference, so the transformer must outlive it and
// every test it starts.
PresetTestRun::RunTestTransform PresetTestRun::transformThrough(PresetTransforming& transformer) {
    return [&transformer](const QString& text, const Preset& preset, QObject* context,
                          TestCompletion completion) {
        // A child of the context: destroying the context ends the rewrite with it.
        auto* coordinator = new RewriteCoordinator(transformer, context);
        coordinator->fix(
            text, preset, context,
            [coordinator,
             completion = std::move(completion)](const RewriteCoordinator::FixOutcome& outcome) {
                // Deferred, because this code runs inside a callback made by the coordinator
                // itself.
                coordinator->deleteLater();
                if (const auto* result = std::get_if<RewriteCoordinator::FixResult>(&outcome))
                    completion(*result);
                else if (const auto* error = std::get_if<RewriteError>(&outcome))
                    completion(TransformFailure(*error));
                else
                    completion(TransformFailure::cancellation());
            });
    };
}

void PresetTestRun::setStatus(const std::optional<SettingsStatus>& status) {
    m_status = status;
    Q_EMIT statusChanged();
}

void PresetTestRun::setIsTesting(bool testing) {
    if (testing == m_isTesting)
        return;
    m_isTesting = testing;
    Q_EMIT isTestingChanged();
}

void PresetTestRun::run(const Prepare& prepare) {
    const quint64 run = ++m_run;
    // Deleting through the null QPointer of a first run does nothing.
    delete m_context; // ends the test this one replaces; its outcome never arrives
    setStatus(std::nullopt);
    setIsTesting(true);
    // Copied before prepare, so edits made while it waits don't alter the test.
    const Preset snapshot = m_draft.preset();
    prepare([this, run, snapshot] {
        if (run != m_run)
            return; // replaced by a newer test, which owns isTesting now
        if (snapshot.providerID != PresetProviderChoice::onDeviceID && snapshot.model.isEmpty()) {
            setStatus(SettingsStatus::error(tr("Choose a model before testing.")));
            setIsTesting(false);
            return;
        }
        // Made only now: a test replaced during prepare has no context to delete, and the number
        // check alone stops it.
        auto* context = new QObject(this);
        m_context = context;
        m_runTestTransform(firstRunSampleText(), snapshot, context,
                           [this, run](const TestOutcome& outcome) { finish(run, outcome); });
    });
}

void PresetTestRun::finish(quint64 run, const TestOutcome& outcome) {
    if (run != m_run)
        return;
    // Deferred, since the outcome is being delivered on behalf of this context.
    if (m_context)
        m_context->deleteLater();
    if (std::holds_alternative<RewriteCoordinator::FixResult>(outcome)) {
        setStatus(SettingsStatus::success(tr("Works")));
    } else {
        const TransformFailure& failure = std::get<TransformFailure>(outcome);
        if (failure.isCancellation())
            setStatus(std::nullopt);
        else if (!failure.isRewriteError())
            setStatus(SettingsStatus::error(tr("Couldn\u2019t reach the provider.")));
        else if (failure.rewriteError()->kind() == RewriteError::Kind::OutputRejected)
            // The provider answered; only the edit check refused what it said.
            setStatus(SettingsStatus::success(tr("Works")));
        else
            setStatus(SettingsStatus::error(testMessage(*failure.rewriteError())));
    }
    // Comes after the status, so listeners to isTestingChanged already find the result in place.
    setIsTesting(false);
}

// The switch has no default, which lets compilers warn about an unhandled kind; the final return
// covers values outside the enum. An unavailable model without a reason gives an empty message.
QString PresetTestRun::testMessage(const RewriteError& error) {
    switch (error.kind()) {
    case RewriteError::Kind::OutputRejected:
        return tr("Works");
    case RewriteError::Kind::ModelUnavailable:
        return error.unavailableReason() ? error.unavailableReason()->message() : QString();
    case RewriteError::Kind::ModelFailed:
        return error.text();
    case RewriteError::Kind::EmptyInput:
        return tr("Nothing to test.");
    case RewriteError::Kind::InputTooLarge:
        return tr("Test input was too large.");
    case RewriteError::Kind::Cancelled:
        return tr("Test cancelled.");
    case RewriteError::Kind::Timeout:
        return tr("The provider timed out.");
    }
    return {};
}

} // namespace quillet
