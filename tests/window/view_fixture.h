#pragma once

#include "rewrite/provider_hub.h"
#include "support/fake_system_language_model.h"
#include "window/editor/preset_editor_view.h"
#include "window/editor_fixture.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

namespace quillet::test {

// An editor view on screen over the editor fixture, its on-device readiness answered by a
// fake language model.
struct ViewFixture : EditorFixture {
    FakeSystemLanguageModel languageModel;
    ProviderHub hub{languageModel, keys};

    using EditorFixture::EditorFixture;

    std::unique_ptr<PresetEditorView> show(const Preset& preset, bool isActive = false) {
        auto view =
            std::make_unique<PresetEditorView>(open(preset).release(), isActive, nullptr, &hub);
        view->resize(640, 900);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            qWarning("the editor never came on screen");
        return view;
    }
};

// Replaces a line edit's text the way a user does: select all, then type (or delete).
inline void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

} // namespace quillet::test
