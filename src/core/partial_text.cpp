#include "core/partial_text.h"

namespace quillet {

bool extendText(QString& known, const QString& text) {
    // Checking the whole prefix would cost the whole text per partial; the end of what is
    // known, found at the same place, tells an extension from a restart.
    const QStringView seen = QStringView(text).left(known.size());
    if (text.size() >= known.size() && seen.endsWith(QStringView(known).right(16))) {
        known.append(QStringView(text).mid(known.size()));
        return true;
    }
    known = QString(text.constData(), text.size());
    return false;
}

} // namespace quillet
