/*
 * Routes each preset to what can run it: the exact id "onDevice" to the on-device provider, any
 * other to the client of the endpoint it resolves to. stream() only builds an OnDeviceStream or a
 * CloudStream; the work starts in produce() on a later event-loop turn and ends in the stream's
 * own events. The reader owns these streams, so they hold the provider or hub through a QPointer
 * and cope with its going first. availability() follows the same routing without generating
 * anything, checking endpoint, model and stored key in that order.
 */
#include "rewrite/provider_hub.h"

#include "platform/language_model/system_language_model.h"
#include "providers/api_key_store.h"
#include "providers/foundation_models_provider.h"
#include "providers/openai_compatible_provider.h"
#include "providers/provider_ids.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

namespace quillet {

namespace {

// One translation context for all of the hub's texts.
QString noBaseURLText() {
    // Used by availability() and by CloudStream, so a rewrite started without the check reports
    // the same words.
    return ProviderHub::tr("Set a custom Base URL in Presets");
}

// Spaces and tabs only: a model id with nothing else counts as missing.
bool isBlankModel(const QString& model) {
    // An empty id is blank too, since all_of holds for an empty range.
    return std::all_of(model.cbegin(), model.cend(), [](QChar c) {
        return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
    });
}

// One generation of the on-device model as one completed event.
class OnDeviceStream final : public TransformEventStream {
public:
    OnDeviceStream(FoundationModelsProvider& provider, const QString& text,
                   const QString& instructions)
        : m_provider(&provider)
        , m_text(text)
        , m_instructions(instructions) {}
    ~OnDeviceStream() override {
        // The base destructor could not do this: by then the derived part, and with it
        // stopProducing(), is gone.
        if (isProducing())
            stopProducing();
    }

protected:
    void produce() override {
        if (!m_provider) {
            fail(TransformFailure::cancellation());
            return;
        }
        m_ticket =
            m_provider->transform(m_text, m_instructions, this,
                                  [this](const FoundationModelsProvider::TransformResult& result) {
                                      // Zero means there is nothing to cancel: the generation
                                      // behind the ticket has given its result.
                                      m_ticket = 0;
                                      if (const QString* text = std::get_if<QString>(&result)) {
                                          emitEvent(TransformStreamEvent::completed(*text));
                                          finish();
                                      } else {
                                          fail(std::get<TransformFailure>(result));
                                      }
                                  });
    }
    void stopProducing() override {
        // The exchange clears the ticket before the provider is called, so a second stop finds
        // nothing to cancel.
        if (m_provider && m_ticket)
            m_provider->cancelTransform(std::exchange(m_ticket, 0));
    }

private:
    QPointer<FoundationModelsProvider> m_provider;
    QString m_text;
    QString m_instructions;
    quint64 m_ticket = 0;
};

// The events of an endpoint's streamed completion, passed on unchanged and in order.
class CloudStream final : public TransformEventStream {
public:
    CloudStream(ProviderHub& hub, const QString& text, const Preset& preset)
        : m_hub(&hub)
        , m_text(text)
        , m_preset(preset) {}
    ~CloudStream() override {
        if (isProducing())
            stopProducing();
    }

protected:
    void produce() override {
        // Resolved here and not in the constructor, so a preset without a usable endpoint fails
        // through failed(), which the reader has had time to connect to.
        const auto endpoint =
            ProviderEndpoint::resolve(m_preset.providerID, m_preset.customBaseURL);
        if (!endpoint) {
            fail(RewriteError::modelUnavailable(UnavailableReason::misconfigured(noBaseURLText())));
            return;
        }
        if (!m_hub) {
            fail(TransformFailure::cancellation());
            return;
        }
        // The model goes out as stored: a blank one gets the server's own answer.
        const CompletionInput input{m_preset.model, m_preset.instructions, m_text,
                                    m_preset.reasoningEffort, m_preset.temperature};
        m_inner = m_hub->client(*endpoint).transformStream(input);
        connect(m_inner, &OpenAICompatibleStream::eventReceived, this,
                [this](const TransformStreamEvent& event) { emitEvent(event); });
        connect(m_inner, &OpenAICompatibleStream::finished, this, [this] {
            // The inner stream is let go before finish(), because the reader's slot may drop this
            // stream and nothing here may be touched after that. The failure path keeps the same
            // order.
            releaseInner();
            finish();
        });
        connect(m_inner, &OpenAICompatibleStream::failed, this,
                [this](const TransformFailure& failure) {
                    releaseInner();
                    fail(failure);
                });
    }
    void stopProducing() override {
        if (!m_inner)
            return;
        OpenAICompatibleStream* inner = m_inner;
        // Cut first, so that whatever the inner stream emits while it is cancelled does not come
        // back as a second end.
        disconnect(inner, nullptr, this, nullptr);
        inner->cancel(); // aborts the request now, not on the next turn
        releaseInner();
    }

private:
    void releaseInner() {
        if (m_inner) {
            disconnect(m_inner, nullptr, this, nullptr);
            // May be inside one of its own signals.
            m_inner->deleteLater();
        }
        m_inner = nullptr;
    }

    QPointer<ProviderHub> m_hub;
    QString m_text;
    Preset m_preset;
    QPointer<OpenAICompatibleStream> m_inner;
};

} // namespace

ProviderHub& ProviderHub::shared() {
    // Kept until the process ends, like the key store it reads.
    static ProviderHub* hub =
        new ProviderHub(SystemLanguageModel::systemDefault(), APIKeyStore::shared());
    return *hub;
}

ProviderHub::ProviderHub(SystemLanguageModel& model, APIKeyProviding& keys, QObject* parent)
    : QObject(parent)
    , m_onDevice(new FoundationModelsProvider(model, this))
    , m_keys(keys) {}

// The on-device provider and the clients were made with the hub as their parent, so the raw
// pointers need no delete here.
ProviderHub::~ProviderHub() = default;

OpenAICompatibleProvider& ProviderHub::client(const ProviderEndpoint& endpoint) {
    // operator[] adds a null entry for an endpoint not seen before, and the reference lets the
    // next step fill it in place. Presets that resolve to equal endpoints share one client.
    OpenAICompatibleProvider*& client = m_clients[endpoint];
    if (!client)
        client = new OpenAICompatibleProvider(endpoint, m_keys, std::chrono::seconds(120), this);
    return *client;
}

void ProviderHub::availability(const Preset& preset, QObject* context,
                               AvailabilityCompletion completion) {
    // Answers that need no key store still arrive later, like the ones that do.
    const auto answer = [this, context, &completion](std::optional<UnavailableReason> reason) {
        // The completion is moved out here, so answer can serve one call only; each branch that
        // uses it returns right after. With context as the receiver, the timer drops the call if
        // context dies first.
        QTimer::singleShot(0, context ? context : this,
                           [completion = std::move(completion), reason] { completion(reason); });
    };
    if (preset.providerID == onDeviceProviderID) {
        const std::optional<QString> message = m_onDevice->unavailabilityMessage();
        answer(message ? std::optional(UnavailableReason::modelNotReady(*message)) : std::nullopt);
        return;
    }
    // Checked before the model, so a custom preset that lacks both a base URL and a model is told
    // about the base URL first.
    const auto endpoint = ProviderEndpoint::resolve(preset.providerID, preset.customBaseURL);
    if (!endpoint) {
        answer(UnavailableReason::misconfigured(noBaseURLText()));
        return;
    }
    if (isBlankModel(preset.model)) {
        answer(UnavailableReason::misconfigured(tr("Choose a model in Presets")));
        return;
    }
    // Copied to a plain bool because the endpoint is a local and the key arrives after this method
    // has returned.
    const bool keyRequired =
        endpoint->authenticationPolicy == EndpointAuthenticationPolicy::Required;
    // A failure to read the store is reported even when the endpoint needs no key. With a
    // successful read, an absent key matters only when one is required.
    client(*endpoint).storedAPIKey(
        context ? context : this, [keyRequired, completion = std::move(completion)](
                                      const OpenAICompatibleProvider::StoredKeyResult& result) {
            if (std::holds_alternative<ProviderConnectionFailure>(result))
                completion(UnavailableReason::keychainError());
            else if (!std::get<std::optional<QString>>(result) && keyRequired)
                completion(UnavailableReason::missingAPIKey());
            else
                completion(std::nullopt); // any stored key, even an empty one, is ready
        });
}

void ProviderHub::prewarm(const Preset& preset) {
    if (preset.providerID == onDeviceProviderID)
        m_onDevice->prewarm(preset.instructions);
}

// Nothing is sent yet. A provider id that resolves to no endpoint still gets a stream, which then
// ends with failed().
std::unique_ptr<TransformEventStream> ProviderHub::stream(const QString& text,
                                                          const Preset& preset) {
    if (preset.providerID == onDeviceProviderID)
        return std::make_unique<OnDeviceStream>(*m_onDevice, text, preset.instructions);
    return std::make_unique<CloudStream>(*this, text, preset);
}

} // namespace quillet
