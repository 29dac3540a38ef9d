#pragma once

#include <QString>

namespace quillet {

// "This sentense has a typo.": the sentence the panel shows on the first launch and the preset
// editor tests a preset with. The typo is the point: a working preset mends it.
QString firstRunSampleText();

} // namespace quillet
