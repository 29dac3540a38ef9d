#pragma once

#include <QString>
#include <QStringList>

namespace quillet {

// Whether a model id can rewrite text: false for image, video, audio, speech, embedding and
// moderation models. A plain substring test on the lower-cased id, so "tts" inside a longer
// word drops the id as well.
bool isChatModel(const QString& model);

// The ids that pass isChatModel, in their order and letter case, duplicates kept.
QStringList filterChatModels(const QStringList& models);

} // namespace quillet
