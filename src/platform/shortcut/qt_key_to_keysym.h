#pragma once

#include <Qt>
#include <QtGlobal>

#include <optional>

namespace quillet {

// The X keysym that produces a Qt key, for the keys a global shortcut can use. Qt keeps its
// own table private, so this is the small subset we need; other keys give no value.
std::optional<quint32> keysymForKey(Qt::Key key);

} // namespace quillet
