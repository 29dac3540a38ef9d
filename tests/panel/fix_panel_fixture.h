/*
 * Gives tests a real panel model that can be driven and observed without a window. PanelFixture
 * joins the model to a preset store and a coordinator whose streams follow a script; type and
 * submit act for the user, and the wait functions run the event loop until the queued stream steps
 * have had their effect. Copies, deliveries and requests to open the presets are recorded in plain
 * members that a test reads afterwards.
 */
#pragma once

#include "panel/fix_panel_model.h"
#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "rewrite/rewrite_coordinator.h"
#include "scripted_transformer.h"

#include <QList>
#include <QMetaType>
#include <QTest>

namespace quillet {

// QCOMPARE finds this by argument-dependent lookup and frees the result with delete[], hence
// qstrdup. The names are indexed by the value of Kind, so their order must follow the enum.
inline char* toString(const FixPanelModel::Stage& stage) {
    static const char* const names[] = {"failure", "input", "working", "copied", "alreadyClean"};
    const QByteArray text = QByteArray(names[int(stage.kind())]) +
                            (stage.kind() == FixPanelModel::Stage::Kind::Failure
                                 ? "(" + stage.message().toUtf8() + ", needsAPIKey " +
                                       (stage.needsAPIKey() ? "true" : "false") + ")"
                                 : QByteArray());
    return qstrdup(text.constData());
}

} // namespace quillet

Q_DECLARE_METATYPE(quillet::FixPanelModel::Stage)
Q_DECLARE_METATYPE(quillet::test::StreamScript)

namespace quillet::test {

using Stage = FixPanelModel::Stage;
using Delivery = FixPanelModel::ResultDelivery;

// A panel model over a real coordinator and a scripted transformer; every copy is recorded,
// and reaches the clipboard only when asked.
struct PanelFixture {
    // Members are built in this order and destroyed in reverse, so the model, declared last, goes
    // before the store and coordinator it was given.
    ScriptedTransformer transformer;
    RewriteCoordinator coordinator{transformer};
    PresetStore store{UserDefaults::standard()};
    QStringList copies;
    bool copySucceeds = true;
    bool usesClipboard = false; // copies go to the real (offscreen) clipboard as well
    int presetsOpened = 0;
    QList<Delivery> deliveries;
    FixPanelModel model{store, coordinator, [this](const QString& text) {
                            copies.append(text);
                            // With the real clipboard in use, its own result counts and
                            // copySucceeds has no effect.
                            if (usesClipboard)
                                return FixPanelModel::defaultCopyResult()(text);
                            return copySucceeds;
                        }};

    explicit PanelFixture(const QList<Preset>& presets = {testPreset(QStringLiteral("Fix")),
                                                          testPreset(QStringLiteral("Concise"))}) {
        store.setPresets(presets);
        store.setActivePresetID(presets.isEmpty() ? std::nullopt
                                                  : std::optional(presets.first().id));
        QObject::connect(&model, &FixPanelModel::resultDelivered, &model,
                         [this](Delivery delivery) { deliveries.append(delivery); });
        QObject::connect(&model, &FixPanelModel::openPresetsRequested, &model,
                         [this] { ++presetsOpened; });
    }

    // What the view does for a user's edit.
    void type(const QString& text) {
        model.setText(text);
        model.textDidChange();
    }
    void submit(const QString& text) {
        type(text);
        model.submit();
    }
    // Returns false on a timeout without failing the test, so the caller has to check the result.
    bool waitForStage(Stage::Kind kind, int ms = 5000) {
        return QTest::qWaitFor([&] { return model.stage().kind() == kind; }, ms);
    }
    // Until the run has ended and whatever it still had queued has been delivered.
    bool waitUntilIdle(int ms = 5000) {
        const bool ended = QTest::qWaitFor([&] { return coordinator.runningCount() == 0; }, ms);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        return ended;
    }
};

} // namespace quillet::test
