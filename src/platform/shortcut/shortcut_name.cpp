#include "platform/shortcut/shortcut_name.h"

namespace quillet {

const ShortcutName& rewriteFocusedField() {
    static const ShortcutName name{
        QStringLiteral("rewriteFocusedField"),
        QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Return)};
    return name;
}

} // namespace quillet
