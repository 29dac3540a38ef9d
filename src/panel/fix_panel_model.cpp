/*
 * Runs the panel's text through one rewrite at a time and decides what becomes of the answer.
 * submit() remembers the text, enters Working, takes a new run number and starts the coordinator,
 * whose callbacks arrive in applyPartial() and applyOutcome() and are checked against the current
 * number. cancel() and reset() take a new number before they stop the run, so its late answers are
 * outdated. The user's text comes in through setText() and the model's own through writeText();
 * m_programmatic records the difference, which textDidChange() uses to tell an edit from a write.
 */
#include "panel/fix_panel_model.h"

#include "core/partial_text.h"
#include "platform/clipboard/concealed_clipboard.h"
#include "presets/preset_store.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace quillet {

namespace {

// Nothing but white space and line breaks; stops at the first other character.
bool isBlank(const QString& text) {
    // An empty text has no character to fail the test, so it counts as blank too.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

bool equalTexts(const QString& a, const QString& b) {
    // Different lengths settle the matter without reading characters, which suits a text that
    // grows piece by piece. A null and an empty string compare equal, so going from one to the
    // other sends no signal.
    return a.size() == b.size() && a == b;
}

} // namespace

FixPanelModel::FixPanelModel(PresetStore& store, RewriteCoordinator& coordinator,
                             CopyResult copyResult, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_coordinator(coordinator)
    , m_copyResult(std::move(copyResult)) {}

// A run still going ends with the model: the coordinator cancels it when its context goes.
FixPanelModel::~FixPanelModel() = default;

FixPanelModel::CopyResult FixPanelModel::defaultCopyResult() {
    return [](const QString& text) { return copyConcealed(text); };
}

void FixPanelModel::setText(const QString& text) {
    if (equalTexts(m_text, text))
        return;
    // programmaticText keeps its value: while it was text itself, it now needs its own copy.
    if (m_programmatic == Programmatic::Text) {
        // If the model wrote "Hello" and the user makes it "Hello!", the copy keeps "Hello" as the
        // programmatic text.
        m_separateProgrammaticText = m_text;
        m_programmatic = Programmatic::Separate;
    } else if (m_programmatic == Programmatic::Separate &&
               equalTexts(m_separateProgrammaticText, text)) {
        // The user has typed the way back to the model's text, so the separate copy is no longer
        // needed and the text counts as the model's own again.
        m_programmatic = Programmatic::Text;
        m_separateProgrammaticText = QString();
    }
    m_text = text;
    // This text is not part of a run's stream, so a partial text that follows must replace it
    // instead of being appended to it.
    m_textIsStream = false;
    m_textChangeAppended = false;
    Q_EMIT textChanged();
}

void FixPanelModel::setPresentationID(const QUuid& id) {
    if (m_presentationID == id)
        return;
    m_presentationID = id;
    Q_EMIT presentationIDChanged();
}

void FixPanelModel::setShowsShortcutHint(bool shows) {
    if (m_showsShortcutHint == shows)
        return;
    m_showsShortcutHint = shows;
    Q_EMIT showsShortcutHintChanged();
}

std::optional<QString> FixPanelModel::programmaticText() const {
    switch (m_programmatic) {
    case Programmatic::None:
        return std::nullopt;
    case Programmatic::Text:
        return m_text;
    case Programmatic::Separate:
        return m_separateProgrammaticText;
    }
    return std::nullopt;
}

bool FixPanelModel::canSubmit() const {
    return m_stage.kind() != Stage::Kind::Working && m_store.activePreset().has_value() &&
           !isBlank(m_text);
}

std::optional<QUuid> FixPanelModel::selectedPresetID() const {
    const std::optional<Preset> active = m_store.activePreset();
    return active ? std::optional(active->id) : std::nullopt;
}

void FixPanelModel::setSelectedPresetID(const std::optional<QUuid>& id) {
    // Returning early for the active id matters because activatePreset() would also leave a
    // finished stage and schedule a prewarm.
    if (!id || id == selectedPresetID())
        return;
    activatePreset(*id);
}

void FixPanelModel::setStage(const Stage& stage) {
    if (m_stage == stage)
        return;
    // The new stage is stored before the signal, because the connected slots read it back through
    // stage().
    m_stage = stage;
    Q_EMIT stageChanged();
}

void FixPanelModel::setOriginalText(const std::optional<QString>& text) {
    if (m_originalText.has_value() == text.has_value() &&
        (!text || equalTexts(*m_originalText, *text)))
        return;
    m_originalText = text;
    Q_EMIT originalTextChanged();
}

void FixPanelModel::clearProgrammaticText() {
    if (m_programmatic == Programmatic::None)
        return;
    m_programmatic = Programmatic::None;
    m_separateProgrammaticText = QString();
    Q_EMIT programmaticTextChanged();
}

void FixPanelModel::writeText(const QString& value, bool streamed) {
    // Stays true when nothing was remembered before: programmaticText then goes from none to a
    // value, even if that value equals the text already shown.
    bool programmaticChanges = true;
    if (m_programmatic == Programmatic::Text)
        programmaticChanges = !equalTexts(m_text, value);
    else if (m_programmatic == Programmatic::Separate)
        programmaticChanges = !equalTexts(m_separateProgrammaticText, value);
    // Both comparisons have to come before the assignments below, since they need the old text and
    // the old place of the programmatic text.
    const bool textChanges = !equalTexts(m_text, value);

    m_programmatic = Programmatic::Text;
    m_separateProgrammaticText = QString();
    if (textChanges) {
        // Within one run's stream each partial text extends the one before, so only its new
        // end is appended; anything else gets a buffer of its own, never a share of the
        // coordinator's growing one.
        if (streamed && m_textIsStream)
            m_textChangeAppended = extendText(m_text, value);
        else {
            m_text = QString(value.constData(), value.size());
            m_textChangeAppended = false;
        }
    }
    // Set even when the text did not change: it then equals this partial text, so the next one can
    // extend it.
    m_textIsStream = streamed;
    // programmaticText first, then text: the change of text then reads as the model's own.
    if (programmaticChanges)
        Q_EMIT programmaticTextChanged();
    if (textChanges)
        Q_EMIT textChanged();
}

void FixPanelModel::putBackSubmittedText() {
    if (m_originalText)
        writeText(*m_originalText);
}

void FixPanelModel::bumpGeneration() {
    // Callbacks carry the number of the run they were made for. If run 3 is cancelled, the number
    // becomes 4, and an outcome that still carries 3 is recognised as stale.
    ++m_runGeneration;
    Q_EMIT runGenerationChanged();
}

void FixPanelModel::stopRun() {
    // The coordinator ends the request underneath; its Cancelled outcome is stale by now.
    if (const std::optional<RewriteCoordinator::RunID> run = std::exchange(m_runID, std::nullopt))
        m_coordinator.cancel(*run);
}

void FixPanelModel::submit() {
    if (!canSubmit())
        return;
    // The copy is taken before the signals below go out, so a slot that switches presets cannot
    // change which one this run uses.
    const std::optional<Preset> preset = m_store.activePreset();
    if (!preset)
        return;
    // putBackSubmittedText() depends on this: streamed partial texts will overwrite m_text, and
    // this is then the only record of what the user wrote.
    setOriginalText(m_text);
    setShowsShortcutHint(false);
    // Stage and number are set before fix() is called, so that its callbacks meet the state they
    // are checked against.
    setStage(Stage::working());
    bumpGeneration();
    const qint64 generation = m_runGeneration;
    // Makes the first partial text replace the submitted one. With "teh cat" submitted, "the"
    // takes its place, and "the cat" then only needs " cat" appended.
    m_textIsStream = false;
    m_runID = m_coordinator.fix(
        m_text, *preset, this,
        [this, generation](const RewriteCoordinator::FixOutcome& outcome) {
            applyOutcome(outcome, generation);
        },
        [this, generation](const QString& partial) { applyPartial(partial, generation); });
}

void FixPanelModel::applyPartial(const QString& text, qint64 generation) {
    // The number alone is not enough: an outcome does not raise it, so a partial text arriving
    // after the outcome would still match. The stage has left Working by then and rejects it.
    if (generation != m_runGeneration || m_stage.kind() != Stage::Kind::Working)
        return;
    writeText(text, true);
}

void FixPanelModel::applyOutcome(const RewriteCoordinator::FixOutcome& outcome, qint64 generation) {
    const auto* result = std::get_if<RewriteCoordinator::FixResult>(&outcome);
    // A result of another kind than Fixed carries nothing to copy; it ends below as AlreadyClean.
    const bool accepted = result && result->kind() == FixResultKind::Fixed;
    if (generation != m_runGeneration) {
        // The status item already announced success; it learns that nothing was copied.
        if (accepted)
            Q_EMIT resultDelivered(ResultDelivery::Dropped);
        return;
    }
    m_runID.reset();
    if (accepted) {
        // The text is in place before the stage changes, because the view reads it again on
        // stageChanged. It also stays when copying fails, so the user can still copy it by hand.
        writeText(result->text());
        const bool copied = m_copyResult(result->text());
        setStage(copied ? Stage::copied() : Stage::failure(copyFailedMessage(), false));
        Q_EMIT resultDelivered(copied ? ResultDelivery::Copied : ResultDelivery::CopyFailed);
        return;
    }
    // Partial texts may have replaced what the user wrote, so an ending without an accepted result
    // restores it before the stage changes.
    putBackSubmittedText();
    if (result) {
        setStage(Stage::alreadyClean());
    } else if (const auto* error = std::get_if<RewriteError>(&outcome)) {
        setStage(Stage::failure(failureMessage(*error), needsAPIKey(*error)));
    } else {
        setStage(Stage::input()); // cancelled: never a failure
    }
}

void FixPanelModel::cancel() {
    // The number is raised before the run is stopped. In the other order, a Cancelled outcome
    // delivered from inside cancel() would pass as current and be handled there as well.
    bumpGeneration();
    stopRun();
    putBackSubmittedText();
    setStage(Stage::input());
}

void FixPanelModel::reset() {
    bumpGeneration();
    stopRun();
    // The empty text is written as the model's own, so textDidChange() ignores the change it
    // causes. Only after that is the programmatic text forgotten.
    writeText(QString());
    setOriginalText(std::nullopt);
    clearProgrammaticText();
    setShowsShortcutHint(false);
    setStage(Stage::input());
}

void FixPanelModel::textDidChange() {
    // programmaticText that lives in text is equal to it by construction; a separate one never
    // is (setText folds them together when they meet again).
    if (m_programmatic == Programmatic::Text)
        return;
    // Reached for an edit by the user. After a Copied result, typing one more character returns
    // the stage to Input and drops the original text, so Revert disappears. During Working or
    // Input, both are left alone.
    clearProgrammaticText();
    const Stage::Kind kind = m_stage.kind();
    if (kind == Stage::Kind::Working || kind == Stage::Kind::Input)
        return;
    setStage(Stage::input());
    setOriginalText(std::nullopt);
}

void FixPanelModel::activatePreset(const QUuid& id) {
    m_store.selectPreset(id);
    // A finished stage speaks of a result made with the earlier choice, so it is left. A run in
    // progress goes on, as it holds its own copy of the preset.
    const Stage::Kind kind = m_stage.kind();
    if (kind != Stage::Kind::Working && kind != Stage::Kind::Input)
        setStage(Stage::input());
    // Runs once control is back in the event loop, so the switch itself is not held up. The active
    // preset is read at that moment, so after several quick switches it is the latest one. The
    // timer is dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this] { m_coordinator.prewarm(m_store.activePreset()); });
}

void FixPanelModel::revert() {
    if (!m_originalText)
        return;
    // writeText() gets a reference into m_originalText, so the original may be cleared only
    // afterwards.
    writeText(*m_originalText);
    setOriginalText(std::nullopt);
    setStage(Stage::input());
}

void FixPanelModel::openPresets() {
    Q_EMIT openPresetsRequested();
}

QString FixPanelModel::failureMessage(const RewriteError& error) {
    switch (error.kind()) {
    case RewriteError::Kind::OutputRejected:
        return tr("The provider returned an unsafe edit. Try again.");
    case RewriteError::Kind::ModelUnavailable:
        return error.unavailableReason()->message();
    case RewriteError::Kind::ModelFailed:
        return error.text();
    case RewriteError::Kind::EmptyInput:
        return tr("Enter some text.");
    case RewriteError::Kind::InputTooLarge:
        return tr("This text is too long for the provider.");
    case RewriteError::Kind::Cancelled:
        return tr("Cancelled. Try again.");
    case RewriteError::Kind::Timeout:
        return tr("Timed out. Try again.");
    }
    return {};
}

bool FixPanelModel::needsAPIKey(const RewriteError& error) {
    // Has to come first: the reason is read through a pointer below, and only this kind of error
    // is expected to carry one.
    if (error.kind() != RewriteError::Kind::ModelUnavailable)
        return false;
    const UnavailableReason::Kind reason = error.unavailableReason()->kind();
    return reason == UnavailableReason::Kind::MissingAPIKey ||
           reason == UnavailableReason::Kind::RejectedAPIKey;
}

QString FixPanelModel::copyFailedMessage() {
    return tr("Couldn\u2019t copy the result. Select and copy it manually.");
}

} // namespace quillet
