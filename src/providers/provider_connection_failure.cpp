/*
 * Turns a failure into one translated sentence for the user and into a compact form for debug
 * output. Both choose by kind, and the status code shows up only for Status, since the other kinds
 * carry 0.
 */
#include "providers/provider_connection_failure.h"

#include <QCoreApplication>
#include <QDebug>

namespace quillet {

QString ProviderConnectionFailure::message() const {
    // Lookup goes by this context plus the exact English text, so changing either loses the
    // existing translation and shows the English.
    const char* context = "ProviderConnectionFailure";
    switch (m_kind) {
    case Kind::Status:
        return QCoreApplication::translate(context, "The provider returned error %1.")
            .arg(m_statusCode);
    case Kind::InvalidEndpoint:
        return QCoreApplication::translate(context, "Enter a valid provider base URL.");
    case Kind::MissingCredential:
        return QCoreApplication::translate(context, "Enter an API key to connect.");
    case Kind::Keychain:
        return QCoreApplication::translate(context, "Couldn’t access the API key in the keyring.");
    case Kind::Unauthorized:
        return QCoreApplication::translate(context,
                                           "The API key was rejected. Check it and try again.");
    case Kind::Forbidden:
        return QCoreApplication::translate(context,
                                           "This API key doesn’t have access to the provider.");
    case Kind::NotFound:
        return QCoreApplication::translate(
            context,
            "Models weren’t found. Check that the base URL includes the API version, such as /v1.");
    case Kind::TimedOut:
        return QCoreApplication::translate(context, "The provider timed out. Try again.");
    case Kind::Network:
        return QCoreApplication::translate(
            context, "Couldn’t reach the provider. Check the URL and your connection.");
    case Kind::InvalidResponse:
        return QCoreApplication::translate(context, "The provider returned an invalid model list.");
    case Kind::EmptyModels:
        return QCoreApplication::translate(context, "The provider returned no models.");
    case Kind::ResponseTooLarge:
        return QCoreApplication::translate(context, "The provider response was too large.");
    }
    // Reached only when m_kind matches no case; the text is then a null QString.
    return {};
}

QDebug operator<<(QDebug debug, const ProviderConnectionFailure& failure) {
    // Restores the stream's settings on return, so nospace() doesn't affect what the caller prints
    // next.
    QDebugStateSaver saver(debug);
    // The kind prints as its position in the enum: a 503 gives "ProviderConnectionFailure(0,
    // 503)", a time-out "ProviderConnectionFailure(7)". Reordering Kind changes these numbers.
    debug.nospace() << "ProviderConnectionFailure(" << int(failure.kind());
    if (failure.kind() == ProviderConnectionFailure::Kind::Status)
        debug << ", " << failure.statusCode();
    debug << ')';
    return debug;
}

} // namespace quillet
