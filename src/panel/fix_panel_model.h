#pragma once

#include "presets/preset.h"
#include "rewrite/rewrite_coordinator.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillet {

class PresetStore;

// The state of the floating fix panel: the text being edited, the stage, the text as it was
// submitted, and the current run. A submit sends the text with a copy of the active preset
// through the coordinator; streamed partial texts replace the text while the run is current;
// an accepted result is copied through copyResult. Stale partial texts and outcomes are
// dropped by the run generation. Main thread only; every setter notifies only on a change.
class FixPanelModel : public QObject {
    Q_OBJECT
public:
    class Stage {
    public:
        enum class Kind { Failure, Input, Working, Copied, AlreadyClean };

        static Stage failure(const QString& message, bool needsAPIKey) {
            return {Kind::Failure, message, needsAPIKey};
        }
        static Stage input() { return {Kind::Input, {}, false}; }
        static Stage working() { return {Kind::Working, {}, false}; }
        static Stage copied() { return {Kind::Copied, {}, false}; }
        static Stage alreadyClean() { return {Kind::AlreadyClean, {}, false}; }

        Kind kind() const { return m_kind; }
        // The failure's text and whether it offers "Open Presets…"; empty and false otherwise.
        const QString& message() const { return m_message; }
        bool needsAPIKey() const { return m_needsAPIKey; }

        friend bool operator==(const Stage&, const Stage&) = default;

    private:
        Stage(Kind kind, const QString& message, bool needsAPIKey)
            : m_kind(kind)
            , m_message(message)
            , m_needsAPIKey(needsAPIKey) {}

        Kind m_kind;
        QString m_message;
        bool m_needsAPIKey;
    };

    // What became of an accepted result that reached the model.
    enum class ResultDelivery {
        Copied,     // it is on the clipboard
        CopyFailed, // the clipboard refused it; the panel says so
        Dropped,    // the run had been cancelled or reset meanwhile; nothing was copied
    };
    Q_ENUM(ResultDelivery)

    using CopyResult = std::function<bool(const QString& text)>;

    // store and coordinator must outlive the model.
    FixPanelModel(PresetStore& store, RewriteCoordinator& coordinator,
                  CopyResult copyResult = defaultCopyResult(), QObject* parent = nullptr);
    ~FixPanelModel() override;

    // The concealed clipboard writer.
    static CopyResult defaultCopyResult();

    const QString& text() const { return m_text; }
    // Whether the latest change of text only appended to the text before (a streamed piece).
    bool textChangeAppended() const { return m_textChangeAppended; }
    // The editor's text as the user left it (or a sample the panel puts in).
    void setText(const QString& text);

    const Stage& stage() const { return m_stage; }
    const std::optional<QString>& originalText() const { return m_originalText; }

    QUuid presentationID() const { return m_presentationID; }
    void setPresentationID(const QUuid& id);

    bool showsShortcutHint() const { return m_showsShortcutHint; }
    void setShowsShortcutHint(bool shows);

    // The last text the model itself wrote into text, as long as it is remembered.
    std::optional<QString> programmaticText() const;

    qint64 runGeneration() const { return m_runGeneration; }
    bool isRunning() const { return m_runID.has_value(); }

    // Not working, an active preset, and text that is not blank.
    bool canSubmit() const;

    std::optional<QUuid> selectedPresetID() const;
    // None and the active id change nothing; any other id activates that preset.
    void setSelectedPresetID(const std::optional<QUuid>& id);

    PresetStore& store() const { return m_store; }

    void submit();
    void cancel();
    void reset();
    // The view calls this after every change of text: an edit by the user leaves a finished
    // stage; the model's own writes do not.
    void textDidChange();
    void activatePreset(const QUuid& id);
    // Puts the submitted text back after a result (the Revert button).
    void revert();
    // "Open Presets…": asks for the presets with openPresetsRequested().
    void openPresets();

    // The panel's sentence for a failed rewrite.
    static QString failureMessage(const RewriteError& error);
    static bool needsAPIKey(const RewriteError& error);
    static QString copyFailedMessage();

Q_SIGNALS:
    void textChanged();
    void stageChanged();
    void originalTextChanged();
    void presentationIDChanged();
    void showsShortcutHintChanged();
    void programmaticTextChanged();
    void runGenerationChanged();
    // Exactly once for every accepted result that the model's runs receive.
    void resultDelivered(quillet::FixPanelModel::ResultDelivery delivery);
    // The user asked for the presets, which the application shows in its main window.
    void openPresetsRequested();

private:
    // Where programmaticText lives: nowhere, in text itself (the model's latest write is still
    // there), or on its own once the user has changed text since.
    enum class Programmatic { None, Text, Separate };

    void setStage(const Stage& stage);
    void setOriginalText(const std::optional<QString>& text);
    void clearProgrammaticText();
    // Sets programmaticText, then text, to value; streamed marks a partial text of the
    // current run, which only extends the one before.
    void writeText(const QString& value, bool streamed = false);
    void putBackSubmittedText();
    void bumpGeneration();
    void stopRun();

    void applyPartial(const QString& text, qint64 generation);
    void applyOutcome(const RewriteCoordinator::FixOutcome& outcome, qint64 generation);

    PresetStore& m_store;
    RewriteCoordinator& m_coordinator;
    CopyResult m_copyResult;

    // A buffer of its own: partial texts are appended to it in place.
    QString m_text;
    Stage m_stage = Stage::input();
    std::optional<QString> m_originalText;
    QUuid m_presentationID = QUuid::createUuid();
    bool m_showsShortcutHint = false;
    Programmatic m_programmatic = Programmatic::None;
    QString m_separateProgrammaticText;
    qint64 m_runGeneration = 0;
    std::optional<RewriteCoordinator::RunID> m_runID;
    // Whether text holds the stream of the current run, so a partial text may only extend it.
    bool m_textIsStream = false;
    bool m_textChangeAppended = false;
};

} // namespace quillet
