#pragma once

#include "core/rewrite_types.h"
#include "widgets/settings_status.h"
#include "window/editor/preset_editor_operations.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace quillet {

class PresetDraft;
class PresetTransforming;

// A test rewrite of the sample sentence with the draft as it stands when the test starts, and
// the line that reports how it went. A new test ends the one it replaces. Main thread only.
class PresetTestRun : public QObject {
    Q_OBJECT
public:
    using RunTestTransform = PresetEditorOperations::RunTestTransform;
    using TestOutcome = PresetEditorOperations::TestOutcome;
    using TestCompletion = PresetEditorOperations::TestCompletion;
    using Start = std::function<void()>;
    // Runs before the rewrite, which it starts by calling start (at once or later).
    using Prepare = std::function<void(Start start)>;

    // draft must outlive the test run.
    PresetTestRun(const PresetDraft& draft, RunTestTransform runTestTransform,
                  QObject* parent = nullptr);

    // Each test on a coordinator of its own over transformer, without a UI handler, so that a
    // test never reaches the status item.
    static RunTestTransform transformThrough(PresetTransforming& transformer);

    const std::optional<SettingsStatus>& status() const { return m_status; }
    bool isTesting() const { return m_isTesting; }

    // Ends the test under way, if any, takes a copy of the draft and, once prepare lets it,
    // rewrites the sample sentence with that copy.
    void run(const Prepare& prepare);
    static QString testMessage(const RewriteError& error);

Q_SIGNALS:
    void statusChanged();
    void isTestingChanged();

private:
    void finish(quint64 run, const TestOutcome& outcome);
    void setStatus(const std::optional<SettingsStatus>& status);
    void setIsTesting(bool testing);

    const PresetDraft& m_draft;
    RunTestTransform m_runTestTransform;
    std::optional<SettingsStatus> m_status;
    bool m_isTesting = false;
    quint64 m_run = 0;
    // The context of the rewrite under way: deleting it ends the rewrite.
    QPointer<QObject> m_context;
};

} // namespace quillet
