#pragma once

#include <QString>

#include <optional>

class QDebug;

namespace quillet {

namespace detail {

// The shape the outcome types share: one case of a closed set and a text payload, empty for
// the cases that carry none.
template <typename KindT> class TextCase {
public:
    using Kind = KindT;

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }

    friend bool operator==(const TextCase&, const TextCase&) = default;

protected:
    TextCase(Kind kind, const QString& text)
        : m_kind(kind)
        , m_text(text) {}

private:
    Kind m_kind;
    QString m_text;
};

} // namespace detail

enum class TransformStreamEventKind { Partial, Completed };

// What a provider streams: the whole text received so far, or the final text.
class TransformStreamEvent : public detail::TextCase<TransformStreamEventKind> {
public:
    static TransformStreamEvent partial(const QString& text) { return {Kind::Partial, text}; }
    static TransformStreamEvent completed(const QString& text) { return {Kind::Completed, text}; }

    bool isPartial() const { return kind() == Kind::Partial; }
    bool isCompleted() const { return kind() == Kind::Completed; }

    friend bool operator==(const TransformStreamEvent&, const TransformStreamEvent&) = default;

private:
    using TextCase::TextCase;
};

enum class UnavailableReasonKind {
    ModelNotReady,
    Misconfigured,
    Other,
    MissingAPIKey,
    KeychainError,
    RejectedAPIKey
};

// Why a preset cannot run at all. The only outcome that carries its own user text; text() is
// the payload of modelNotReady, misconfigured and other.
class UnavailableReason : public detail::TextCase<UnavailableReasonKind> {
public:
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

    // The localized sentence every view shows for this reason.
    QString message() const;

    friend bool operator==(const UnavailableReason&, const UnavailableReason&) = default;

private:
    using TextCase::TextCase;
};

namespace detail {

// A text case that may also carry the reason a preset cannot run.
template <typename KindT> class ReasonCase : public TextCase<KindT> {
public:
    // Present exactly for the modelUnavailable case.
    const std::optional<UnavailableReason>& unavailableReason() const { return m_reason; }

    friend bool operator==(const ReasonCase&, const ReasonCase&) = default;

protected:
    ReasonCase(KindT kind, const QString& text, std::optional<UnavailableReason> reason = {})
        : TextCase<KindT>(kind, text)
        , m_reason(std::move(reason)) {}

private:
    std::optional<UnavailableReason> m_reason;
};

} // namespace detail

enum class RewriteErrorKind {
    OutputRejected,
    ModelUnavailable,
    ModelFailed,
    EmptyInput,
    InputTooLarge,
    Cancelled,
    Timeout
};

// Why a rewrite failed. Worded by the place that shows it; text() is the reason word of
// outputRejected or the user text of modelFailed.
class RewriteError : public detail::ReasonCase<RewriteErrorKind> {
public:
    // reason: "empty", "meta-prefix", "length-delta" or "line-breaks".
    static RewriteError outputRejected(const QString& reason) {
        return {Kind::OutputRejected, reason};
    }
    static RewriteError modelUnavailable(const UnavailableReason& reason) {
        return {Kind::ModelUnavailable, {}, reason};
    }
    // text: shown verbatim.
    static RewriteError modelFailed(const QString& text) { return {Kind::ModelFailed, text}; }
    static RewriteError emptyInput() { return {Kind::EmptyInput, {}}; }
    static RewriteError inputTooLarge() { return {Kind::InputTooLarge, {}}; }
    // The race produced nothing at all; not the same as a cancellation (see TransformFailure).
    static RewriteError cancelled() { return {Kind::Cancelled, {}}; }
    static RewriteError timeout() { return {Kind::Timeout, {}}; }

    // The case name ("timeout", "modelFailed"), for log lines that must not carry user text.
    QString caseName() const;

    friend bool operator==(const RewriteError&, const RewriteError&) = default;

private:
    using ReasonCase::ReasonCase;
};

enum class OperationUIStateKind { ModelUnavailable, Error, Idle, Working, Success, AlreadyClean };

// The state the coordinator pushes to its user-interface handler; text() is the message of
// error.
class OperationUIState : public detail::ReasonCase<OperationUIStateKind> {
public:
    static OperationUIState modelUnavailable(const UnavailableReason& reason) {
        return {Kind::ModelUnavailable, {}, reason};
    }
    static OperationUIState error(const QString& message) { return {Kind::Error, message}; }
    static OperationUIState idle() { return {Kind::Idle, {}}; }
    static OperationUIState working() { return {Kind::Working, {}}; }
    static OperationUIState success() { return {Kind::Success, {}}; }
    static OperationUIState alreadyClean() { return {Kind::AlreadyClean, {}}; }

    friend bool operator==(const OperationUIState&, const OperationUIState&) = default;

private:
    using ReasonCase::ReasonCase;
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
