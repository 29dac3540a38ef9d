/*
 * Looks up the sample sentence under its own translation context, "FirstRunSample".
 */
#include "presets/sample_text.h"

#include <QCoreApplication>

namespace quillet {

QString firstRunSampleText() {
    return QCoreApplication::translate("FirstRunSample", "This sentense has a typo.");
}

} // namespace quillet
