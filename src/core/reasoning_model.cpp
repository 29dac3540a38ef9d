/*
 * Classifies a model id by searching its lower-cased form for a few fixed fragments.
 */
#include "core/reasoning_model.h"

#include <QStringList>

#include <algorithm>

namespace quillet {

bool isReasoningModel(const QString& model) {
    // New fragments must be lower case, as the id is lowered first: "O3-Mini" becomes "o3-mini"
    // and matches "o3".
    static const QStringList fragments{
        QStringLiteral("reasoning"), QStringLiteral("gpt-oss"), QStringLiteral("o1"),
        QStringLiteral("o3"),        QStringLiteral("o4-mini"), QStringLiteral("r1"),
    };
    const QString lowered = model.toLower();
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](const QString& fragment) { return lowered.contains(fragment); });
}

} // namespace quillet
