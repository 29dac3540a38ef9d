#pragma once

#include "platform/user_defaults.h"
#include "presets/preset.h"
#include "presets/preset_store.h"
#include "support/test_http_server.h"

#include <QUuid>

namespace quillet::test {

// The account's one preset for a suite that runs the real program: the default "Fix" preset,
// named "Loopback", on the suite's own server at /v1 with the model "loopback-model", which
// needs no key. Stored in the user defaults and made active.
inline QUuid addLoopbackPreset(const TestHttpServer& server) {
    PresetStore store(UserDefaults::standard());
    Preset preset = Preset::defaultPresets(false).first();
    preset.name = QStringLiteral("Loopback");
    preset.providerID = QStringLiteral("custom");
    preset.customBaseURL = server.url(QStringLiteral("/v1")).toString();
    preset.model = QStringLiteral("loopback-model");
    store.add(preset);
    store.selectPreset(preset.id);
    return preset.id;
}

} // namespace quillet::test
