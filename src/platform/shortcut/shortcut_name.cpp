/*
 * Builds the program's one shortcut record on the first call and returns that same object by
 * reference afterwards.
 */
#include "platform/shortcut/shortcut_name.h"

#include <QCoreApplication>

namespace quillet {

const ShortcutName& rewriteFocusedField() {
    // The description is translated only once, so a translator installed after the first call
    // leaves it unchanged.
    static const ShortcutName name{
        QStringLiteral("rewriteFocusedField"),
        QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Return),
        QCoreApplication::translate("GlobalShortcuts", "Open or close the Quillet panel")};
    return name;
}

} // namespace quillet
