/*
 * Sorts model ids by name alone, with a list of fragments that rule an id out; an id that matches
 * none of them is kept, so unfamiliar models pass.
 */
#include "providers/model_filters.h"

#include <algorithm>

namespace quillet {

bool isChatModel(const QString& model) {
    // Built on the first call and shared by later ones. Fragments must be lower case, since they
    // are compared with the lowered id: "Voice-Transcribe" becomes "voice-transcribe", contains
    // "transcri" and is rejected. An empty id contains none and passes.
    static const QStringList nonChatFragments{
        QStringLiteral("imagine-image"),
        QStringLiteral("imagine-video"),
        QStringLiteral("imagine-audio"),
        QStringLiteral("dall-e"),
        QStringLiteral("dalle"),
        QStringLiteral("stable-diffusion"),
        QStringLiteral("flux-"),
        QStringLiteral("midjourney"),
        QStringLiteral("image-generation"),
        QStringLiteral("video-generation"),
        QStringLiteral("text-embedding"),
        QStringLiteral("embedding"),
        QStringLiteral("moderation"),
        QStringLiteral("whisper"),
        QStringLiteral("tts"),
        QStringLiteral("transcri"),
        QStringLiteral("speech-to"),
        QStringLiteral("text-to-speech"),
        QStringLiteral("-image"),
        QStringLiteral("-video"),
        QStringLiteral("-audio"),
        QStringLiteral("-tts"),
        QStringLiteral("-embed"),
    };
    const QString lowered = model.toLower();
    return std::none_of(nonChatFragments.begin(), nonChatFragments.end(),
                        [&](const QString& fragment) { return lowered.contains(fragment); });
}

QStringList filterChatModels(const QStringList& models) {
    QStringList chat;
    std::copy_if(models.begin(), models.end(), std::back_inserter(chat), isChatModel);
    return chat;
}

} // namespace quillet
