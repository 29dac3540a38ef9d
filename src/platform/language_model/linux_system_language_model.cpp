/*
 * Stands in for a language model where there is none. Availability is a fixed refusal, and each
 * generation ends, unless cancelled, in a failure of kind Other, for which isGenerationError() is
 * false. Callers still go through the usual steps: makeSession() gives a session, and its
 * respond() ignores the request and gives a generation that reports from the event loop.
 */
#include "platform/language_model/linux_system_language_model.h"

#include <QTimer>

namespace quillet {

namespace {

class UnavailableGeneration : public LanguageModelGeneration {
public:
    UnavailableGeneration() {
        // The zero timer holds the signal back until the event loop runs, so the caller of
        // respond() can connect to finished() first. With this as its context, a generation
        // deleted before then emits nothing.
        QTimer::singleShot(0, this, [this] {
            if (!m_cancelled)
                Q_EMIT finished(LanguageModelFailure{LanguageModelFailure::Kind::Other,
                                                     QStringLiteral("no on-device model")});
        });
    }
    void cancel() override { m_cancelled = true; }

private:
    bool m_cancelled = false;
};

class UnavailableSession : public LanguageModelSession {
public:
    explicit UnavailableSession(const QString& instructions)
        : m_instructions(instructions) {}

    QString instructions() const override { return m_instructions; }
    void prewarm() override {}
    std::unique_ptr<LanguageModelGeneration> respond(const LanguageModelRequest&) override {
        return std::make_unique<UnavailableGeneration>();
    }

private:
    QString m_instructions;
};

} // namespace

SystemLanguageModel& SystemLanguageModel::systemDefault() {
    static LinuxSystemLanguageModel model;
    return model;
}

LanguageModelAvailability LinuxSystemLanguageModel::availability() const {
    return LanguageModelAvailability::unavailable(
        {LanguageModelUnavailableReason::Kind::Other,
         QStringLiteral("No on-device model on this system")});
}

std::unique_ptr<LanguageModelSession>
LinuxSystemLanguageModel::makeSession(const QString& instructions) {
    return std::make_unique<UnavailableSession>(instructions);
}

} // namespace quillet
