#pragma once

#include <QString>

#include <optional>

class QDebug;

namespace quillet {

// What a provider streams: the whole text received so far, or the final text.
class TransformStreamEvent {
public:
    enum class Kind { Partial, Completed };

    static TransformStreamEvent partial(const QString& text) { return {Kind::Partial, text}; }
    static TransformStreamEvent completed(const QString& text) { return {Kind::Completed, text}; }

    Kind kind() const { return m_kind; }
    bool isPartial() const { return m_kind == Kind::Partial; }
    bool isCompleted() const { return m_kind == Kind::Completed; }
    const QString& text() const { return m_text; }

    friend bool operator==(const TransformStreamEvent&, const TransformStreamEvent&) = default;

private:
    TransformStreamEvent(Kind kind, const QString& text)
        : m_kind(kind)
        , m_text(text) {}

    Kind m_kind;
    QString m_text;
};

// Why a preset cannot run at all. The only outcome that carries its own user text.
class UnavailableReason {
public:
    enum class Kind {
        ModelNotReady,
        Misconfigured,
        Other,
        MissingAPIKey,
        KeychainError,
        RejectedAPIKey
    };

    static UnavailableReason modelNotReady(const QString& text) {
        return {Kind::ModelNotReady, text};
    }
    static UnavailableReason misconfigured(const QString& text) {
        return {Kind::Misconfigured, text};
    }
    static UnavailableReason other(const QString& text) { return {Kind::Other, text}; }
    static UnavailableReason missingAPIKey() { return {Kind::MissingAPIKey, {}}; }
    static UnavailableReason keychainError() { return {Kind::KeychainError, {}}; }
    static UnavailableReason rejectedAPIKey() { return {Kind::RejectedAPIKey, {}}; }

    Kind kind() const { return m_kind; }
    // The payload of modelNotReady, misconfigured and other; empty for the rest.
    const QString& text() const { return m_text; }
    // The localized sentence every view shows for this reason.
    QString message() const;

    friend bool operator==(const UnavailableReason&, const UnavailableReason&) = default;

private:
    UnavailableReason(Kind kind, const QString& text)
        : m_kind(kind)
        , m_text(text) {}

    Kind m_kind;
    QString m_text;
};

// Why a rewrite failed. Worded by the place that shows it.
class RewriteError {
public:
    enum class Kind {
        OutputRejected,
        ModelUnavailable,
        ModelFailed,
        EmptyInput,
        InputTooLarge,
        Cancelled,
        Timeout
    };

    // reason: "empty", "meta-prefix", "length-delta" or "line-breaks".
    static RewriteError outputRejected(const QString& reason) {
        return {Kind::OutputRejected, reason};
    }
    static RewriteError modelUnavailable(const UnavailableReason& reason) {
        return {Kind::ModelUnavailable, {}, reason};
    }
    // text: a user text, shown verbatim.
    static RewriteError modelFailed(const QString& text) { return {Kind::ModelFailed, text}; }
    static RewriteError emptyInput() { return {Kind::EmptyInput, {}}; }
    static RewriteError inputTooLarge() { return {Kind::InputTooLarge, {}}; }
    // The race produced nothing at all; not the same as a cancellation (see TransformFailure).
    static RewriteError cancelled() { return {Kind::Cancelled, {}}; }
    static RewriteError timeout() { return {Kind::Timeout, {}}; }

    Kind kind() const { return m_kind; }
    // The reason word of outputRejected or the text of modelFailed; empty for the rest.
    const QString& text() const { return m_text; }
    // Present exactly for modelUnavailable.
    const std::optional<UnavailableReason>& unavailableReason() const { return m_reason; }

    // The case name ("timeout", "modelFailed"), for log lines that must not carry user text.
    QString caseName() const;

    friend bool operator==(const RewriteError&, const RewriteError&) = default;

private:
    RewriteError(Kind kind, const QString& text, std::optional<UnavailableReason> reason = {})
        : m_kind(kind)
        , m_text(text)
        , m_reason(std::move(reason)) {}

    Kind m_kind;
    QString m_text;
    std::optional<UnavailableReason> m_reason;
};

// The state the coordinator pushes to its user-interface handler.
class OperationUIState {
public:
    enum class Kind { ModelUnavailable, Error, Idle, Working, Success, AlreadyClean };

    static OperationUIState modelUnavailable(const UnavailableReason& reason) {
        return {Kind::ModelUnavailable, {}, reason};
    }
    static OperationUIState error(const QString& message) { return {Kind::Error, message}; }
    static OperationUIState idle() { return {Kind::Idle, {}}; }
    static OperationUIState working() { return {Kind::Working, {}}; }
    static OperationUIState success() { return {Kind::Success, {}}; }
    static OperationUIState alreadyClean() { return {Kind::AlreadyClean, {}}; }

    Kind kind() const { return m_kind; }
    // The message of error; empty for the rest.
    const QString& text() const { return m_text; }
    // Present exactly for modelUnavailable.
    const std::optional<UnavailableReason>& unavailableReason() const { return m_reason; }

    friend bool operator==(const OperationUIState&, const OperationUIState&) = default;

private:
    OperationUIState(Kind kind, const QString& text, std::optional<UnavailableReason> reason = {})
        : m_kind(kind)
        , m_text(text)
        , m_reason(std::move(reason)) {}

    Kind m_kind;
    QString m_text;
    std::optional<UnavailableReason> m_reason;
};

// How an asynchronous provider operation or stream ends when it brings no result: a
// RewriteError, a cancellation (never mapped to a failure), or any other error (transport,
// encoder, server). Passed on unchanged from the client through the hub to the coordinator.
class TransformFailure {
public:
    enum class Kind { Rewrite, Cancellation, Other };

    // Implicit, so a RewriteError can be handed on wherever a failure is expected.
    TransformFailure(const RewriteError& error)
        : m_kind(Kind::Rewrite)
        , m_error(error) {}

    static TransformFailure rewrite(const RewriteError& error) { return TransformFailure(error); }
    static TransformFailure cancellation() { return TransformFailure(Kind::Cancellation, {}); }
    // description: short, for log lines only; never the user's text or a key.
    static TransformFailure other(const QString& description) {
        return TransformFailure(Kind::Other, description);
    }

    Kind kind() const { return m_kind; }
    bool isRewriteError() const { return m_kind == Kind::Rewrite; }
    bool isCancellation() const { return m_kind == Kind::Cancellation; }
    bool isOther() const { return m_kind == Kind::Other; }
    // Present exactly for a rewrite failure.
    const std::optional<RewriteError>& rewriteError() const { return m_error; }
    // The description of an other failure; empty for the rest.
    const QString& description() const { return m_description; }
    // One short line for the log: "rewrite:timeout", "cancelled" or "other:<description>".
    QString logText() const;

    friend bool operator==(const TransformFailure&, const TransformFailure&) = default;

private:
    TransformFailure(Kind kind, const QString& description)
        : m_kind(kind)
        , m_description(description) {}

    Kind m_kind;
    std::optional<RewriteError> m_error;
    QString m_description;
};

// Readable test failure messages and debug lines.
QDebug operator<<(QDebug debug, const TransformStreamEvent& event);
QDebug operator<<(QDebug debug, const UnavailableReason& reason);
QDebug operator<<(QDebug debug, const RewriteError& error);
QDebug operator<<(QDebug debug, const OperationUIState& state);
QDebug operator<<(QDebug debug, const TransformFailure& failure);

} // namespace quillet
