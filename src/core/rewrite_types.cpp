/*
 * Turns the outcome values into words for three readers: translated sentences for the user, short
 * case names for the log, and fuller text for QDebug. The log forms of a rewrite error leave its
 * payload out, while the stream operators print it. The operators nest, so a failure prints its
 * error, which in turn prints its unavailable reason.
 */
#include "core/rewrite_types.h"

#include <QCoreApplication>
#include <QDebug>

namespace quillet {

QString UnavailableReason::message() const {
    switch (kind()) {
    case Kind::ModelNotReady:
    case Kind::Misconfigured:
    case Kind::Other:
        // These three cases bring their own wording, which is returned as it is, even when empty;
        // the cases below have fixed sentences, looked up at each call.
        return text();
    case Kind::MissingAPIKey:
        return QCoreApplication::translate("UnavailableReason",
                                           "Connect this preset to a provider in Presets");
    case Kind::KeychainError:
        return QCoreApplication::translate("UnavailableReason",
                                           "Couldn\u2019t access the API key in Keychain");
    case Kind::RejectedAPIKey:
        return QCoreApplication::translate("UnavailableReason",
                                           "API key was rejected. Check it in Presets.");
    }
    // With no default label, a compiler that checks enum switches can report a case left out; this
    // return only serves values outside the enumeration.
    return text();
}

QString RewriteError::caseName() const {
    switch (kind()) {
    case Kind::OutputRejected:
        return QStringLiteral("outputRejected");
    case Kind::ModelUnavailable:
        return QStringLiteral("modelUnavailable");
    case Kind::ModelFailed:
        return QStringLiteral("modelFailed");
    case Kind::EmptyInput:
        return QStringLiteral("emptyInput");
    case Kind::InputTooLarge:
        return QStringLiteral("inputTooLarge");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::Timeout:
        return QStringLiteral("timeout");
    }
    return {};
}

QString TransformFailure::logText() const {
    switch (kind()) {
    case Kind::Rewrite:
        // Only the constructor that sets Kind::Rewrite fills m_error, so it can be read unchecked
        // here. An outputRejected error with reason "empty" gives "rewrite:outputRejected",
        // without the reason.
        return QStringLiteral("rewrite:") + m_error->caseName();
    case Kind::Cancellation:
        // Differs from RewriteError::cancelled(), which is logged as "rewrite:cancelled".
        return QStringLiteral("cancelled");
    case Kind::Other:
        return QStringLiteral("other:") + m_description;
    }
    return {};
}

namespace {

// Plain C strings, since QDebug puts quotes around a QString by default but not around these.
const char* reasonName(UnavailableReason::Kind kind) {
    switch (kind) {
    case UnavailableReason::Kind::ModelNotReady:
        return "modelNotReady";
    case UnavailableReason::Kind::Misconfigured:
        return "misconfigured";
    case UnavailableReason::Kind::Other:
        return "other";
    case UnavailableReason::Kind::MissingAPIKey:
        return "missingAPIKey";
    case UnavailableReason::Kind::KeychainError:
        return "keychainError";
    case UnavailableReason::Kind::RejectedAPIKey:
        return "rejectedAPIKey";
    }
    return "?";
}

const char* stateName(OperationUIState::Kind kind) {
    switch (kind) {
    case OperationUIState::Kind::ModelUnavailable:
        return "modelUnavailable";
    case OperationUIState::Kind::Error:
        return "error";
    case OperationUIState::Kind::Idle:
        return "idle";
    case OperationUIState::Kind::Working:
        return "working";
    case OperationUIState::Kind::Success:
        return "success";
    case OperationUIState::Kind::AlreadyClean:
        return "alreadyClean";
    }
    return "?";
}

} // namespace

QDebug operator<<(QDebug debug, const TransformStreamEvent& event) {
    // Restores the caller's spacing and quoting on return, so nospace() does not leak into the
    // rest of its line.
    QDebugStateSaver saver(debug);
    debug.nospace() << (event.isPartial() ? "partial(" : "completed(") << event.text() << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const UnavailableReason& reason) {
    QDebugStateSaver saver(debug);
    debug.nospace() << reasonName(reason.kind()) << '(' << reason.text() << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const RewriteError& error) {
    QDebugStateSaver saver(debug);
    debug.nospace() << error.caseName() << '(';
    // A modelUnavailable error has an empty text, so its reason is printed instead:
    // "modelUnavailable"(missingAPIKey("")) with default quoting. Other cases print their text,
    // even if empty.
    if (error.unavailableReason())
        debug << *error.unavailableReason();
    else
        debug << error.text();
    debug << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const OperationUIState& state) {
    QDebugStateSaver saver(debug);
    debug.nospace() << stateName(state.kind()) << '(';
    // Same choice as for RewriteError, but the state name comes out unquoted: idle("").
    if (state.unavailableReason())
        debug << *state.unavailableReason();
    else
        debug << state.text();
    debug << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const TransformFailure& failure) {
    QDebugStateSaver saver(debug);
    // Prints the whole error, payload included, where logText() would give only its case name.
    if (failure.rewriteError())
        debug.nospace() << "rewrite(" << *failure.rewriteError() << ')';
    else
        debug.nospace() << failure.logText();
    return debug;
}

} // namespace quillet
