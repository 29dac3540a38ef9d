#pragma once

#include <QString>

namespace quillet {

// The two provider ids a preset can hold besides a built-in endpoint's own: the on-device
// model, and an endpoint given by the preset's custom base URL. Compared exactly.
inline const QString onDeviceProviderID = QStringLiteral("onDevice");
inline const QString customProviderID = QStringLiteral("custom");

} // namespace quillet
