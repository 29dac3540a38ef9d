/*
 * Pins the value behaviour of the types that carry a rewrite's progress and outcome: when two
 * values are equal, which message or kind they report and what they put in a log. Most tests are
 * table driven: Qt Test calls the _data function first, then runs the test body once per row, and
 * the body fetches its columns by the names given there. Rows put values side by side that differ
 * in just one respect, so a failing row names the property that broke.
 */
#include "core/rewrite_types.h"

#include <QTest>

using namespace quillet;

// These declarations specialise a template of Qt's global namespace, so they have to stay outside
// any namespace and ahead of the first use of the types as test columns.
Q_DECLARE_METATYPE(quillet::TransformStreamEvent)
Q_DECLARE_METATYPE(quillet::UnavailableReason)
Q_DECLARE_METATYPE(quillet::RewriteError)
Q_DECLARE_METATYPE(quillet::OperationUIState)
Q_DECLARE_METATYPE(quillet::TransformFailure)

class TestRewriteTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reasonEquality_data();
    void reasonEquality();
    void errorEquality_data();
    void errorEquality();
    void stateEquality_data();
    void stateEquality();
    void eventEquality();
    void reasonMessage_data();
    void reasonMessage();
    void failureKinds_data();
    void failureKinds();
    void failureLogTextCarriesNoUserText();
};

// Equality is case by case: the same case with equal payloads, nothing else.
void TestRewriteTypes::reasonEquality_data() {
    QTest::addColumn<UnavailableReason>("a");
    QTest::addColumn<UnavailableReason>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same case, same text")
        << UnavailableReason::misconfigured("x") << UnavailableReason::misconfigured("x") << true;
    QTest::newRow("same case, other text")
        << UnavailableReason::misconfigured("x") << UnavailableReason::misconfigured("y") << false;
    // Both sides hold the text x, so a comparison that looked at the text alone would wrongly call
    // them equal.
    QTest::newRow("other case, same text")
        << UnavailableReason::misconfigured("x") << UnavailableReason::other("x") << false;
    QTest::newRow("not ready against misconfigured")
        << UnavailableReason::modelNotReady("x") << UnavailableReason::misconfigured("x") << false;
    QTest::newRow("both missing key")
        << UnavailableReason::missingAPIKey() << UnavailableReason::missingAPIKey() << true;
    QTest::newRow("missing key against keychain")
        << UnavailableReason::missingAPIKey() << UnavailableReason::keychainError() << false;
    // A case built without a text must differ from a case built with one, whatever that text is.
    QTest::newRow("payload-free against empty text")
        << UnavailableReason::rejectedAPIKey() << UnavailableReason::other("") << false;
}

void TestRewriteTypes::reasonEquality() {
    QFETCH(UnavailableReason, a);
    QFETCH(UnavailableReason, b);
    QFETCH(bool, equal);
    // Comparing both ways round catches an operator that treats its two sides differently, for
    // instance one that inspects the payload of the left side's case without looking at the case
    // on the right.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
}

void TestRewriteTypes::errorEquality_data() {
    QTest::addColumn<RewriteError>("a");
    QTest::addColumn<RewriteError>("b");
    QTest::addColumn<bool>("equal");

    // A pointer to the static factory serves as a short name in the rows below. Giving
    // modelUnavailable a second overload would stop auto from deducing it.
    const auto unavailable = &RewriteError::modelUnavailable;
    QTest::newRow("equal reasons") << unavailable(UnavailableReason::missingAPIKey())
                                   << unavailable(UnavailableReason::missingAPIKey()) << true;
    QTest::newRow("other reasons") << unavailable(UnavailableReason::missingAPIKey())
                                   << unavailable(UnavailableReason::keychainError()) << false;
    // Equality has to reach through two layers: both errors are modelUnavailable and both reasons
    // are other, so a and b are the sole difference.
    QTest::newRow("reasons with other texts")
        << unavailable(UnavailableReason::other("a")) << unavailable(UnavailableReason::other("b"))
        << false;
    QTest::newRow("same reason word")
        << RewriteError::outputRejected("empty") << RewriteError::outputRejected("empty") << true;
    // The texts agree here, so the result must come from the case of the error.
    QTest::newRow("rejected against failed, same text")
        << RewriteError::outputRejected("empty") << RewriteError::modelFailed("empty") << false;
    QTest::newRow("unavailable against failed, empty texts")
        << unavailable(UnavailableReason::misconfigured("")) << RewriteError::modelFailed("")
        << false;
    QTest::newRow("cancelled against timeout")
        << RewriteError::cancelled() << RewriteError::timeout() << false;
    QTest::newRow("both empty input")
        << RewriteError::emptyInput() << RewriteError::emptyInput() << true;
}

void TestRewriteTypes::errorEquality() {
    QFETCH(RewriteError, a);
    QFETCH(RewriteError, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
}

void TestRewriteTypes::stateEquality_data() {
    QTest::addColumn<OperationUIState>("a");
    QTest::addColumn<OperationUIState>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same message") << OperationUIState::error("x") << OperationUIState::error("x")
                                  << true;
    QTest::newRow("other message")
        << OperationUIState::error("x") << OperationUIState::error("y") << false;
    // Both sides carry the words x, since the message of other("x") is that text verbatim, yet the
    // two states must not be taken for each other.
    QTest::newRow("error against unavailable with that text")
        << OperationUIState::error("x")
        << OperationUIState::modelUnavailable(UnavailableReason::other("x")) << false;
    // The two reasons are built separately, so they can match by value but not by identity.
    QTest::newRow("equal reasons")
        << OperationUIState::modelUnavailable(UnavailableReason::rejectedAPIKey())
        << OperationUIState::modelUnavailable(UnavailableReason::rejectedAPIKey()) << true;
    QTest::newRow("idle against working")
        << OperationUIState::idle() << OperationUIState::working() << false;
    QTest::newRow("success against already clean")
        << OperationUIState::success() << OperationUIState::alreadyClean() << false;
}

void TestRewriteTypes::stateEquality() {
    QFETCH(OperationUIState, a);
    QFETCH(OperationUIState, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
}

// Needs no table: it checks equal events first, then the same text in another case, then the same
// case with another text. The last two go through the != operator, which the tables above leave
// untested.
void TestRewriteTypes::eventEquality() {
    QCOMPARE(TransformStreamEvent::partial("Hi"), TransformStreamEvent::partial("Hi"));
    QVERIFY(TransformStreamEvent::partial("Hi") != TransformStreamEvent::completed("Hi"));
    QVERIFY(TransformStreamEvent::completed("Hi") != TransformStreamEvent::completed("Hi!"));
}

// There are two groups of rows. Reasons built from a text must give it back unchanged, and reasons
// built without one have fixed wording that is spelled out here, so rewording such a message means
// changing its row as well.
void TestRewriteTypes::reasonMessage_data() {
    QTest::addColumn<UnavailableReason>("reason");
    QTest::addColumn<QString>("message");

    QTest::newRow("misconfigured, verbatim")
        << UnavailableReason::misconfigured("Choose a model in Presets")
        << "Choose a model in Presets";
    QTest::newRow("not ready, verbatim")
        << UnavailableReason::modelNotReady("Model is downloading") << "Model is downloading";
    QTest::newRow("other, verbatim") << UnavailableReason::other("Something.") << "Something.";
    QTest::newRow("missing key") << UnavailableReason::missingAPIKey()
                                 << "Connect this preset to a provider in Presets";
    // The escape is the typographic apostrophe; a message written with the plain ASCII one would
    // fail this row.
    QTest::newRow("keychain") << UnavailableReason::keychainError()
                              << "Couldn\u2019t access the API key in Keychain";
    QTest::newRow("rejected key") << UnavailableReason::rejectedAPIKey()
                                  << "API key was rejected. Check it in Presets.";
}

void TestRewriteTypes::reasonMessage() {
    QFETCH(UnavailableReason, reason);
    QFETCH(QString, message);
    QCOMPARE(reason.message(), message);
}

// The three endings of a provider operation must stay apart all the way to the coordinator:
// a cancellation is never a failure, and RewriteError::cancelled is no cancellation.
void TestRewriteTypes::failureKinds_data() {
    QTest::addColumn<TransformFailure>("failure");
    QTest::addColumn<bool>("isCancellation");
    QTest::addColumn<std::optional<RewriteError>>("rewriteError");
    QTest::addColumn<bool>("isOther");

    // Made with the constructor that takes a RewriteError, while the next row uses the rewrite
    // factory. Both ways must end in the same kind.
    QTest::newRow("timeout") << TransformFailure(RewriteError::timeout()) << false
                             << std::optional(RewriteError::timeout()) << false;
    QTest::newRow("race produced nothing")
        << TransformFailure::rewrite(RewriteError::cancelled()) << false
        << std::optional(RewriteError::cancelled()) << false;
    // The expected optional is empty: a cancellation holds no RewriteError at all, not even
    // RewriteError::cancelled.
    QTest::newRow("cancellation") << TransformFailure::cancellation() << true
                                  << std::optional<RewriteError>() << false;
    QTest::newRow("transport") << TransformFailure::other("connection refused") << false
                               << std::optional<RewriteError>() << true;
}

void TestRewriteTypes::failureKinds() {
    QFETCH(TransformFailure, failure);
    QFETCH(bool, isCancellation);
    QFETCH(std::optional<RewriteError>, rewriteError);
    QFETCH(bool, isOther);
    QCOMPARE(failure.isCancellation(), isCancellation);
    // Optionals are equal when both are empty or when both hold equal errors, so one comparison
    // serves rows with and without an error. The next check derives its expectation from the same
    // column, which keeps the two accessors in step.
    QCOMPARE(failure.rewriteError(), rewriteError);
    QCOMPARE(failure.isRewriteError(), rewriteError.has_value());
    QCOMPARE(failure.isOther(), isOther);
    // Copying must lose neither the kind nor the payload, whichever kind the row holds.
    const TransformFailure passedOn = failure;
    QCOMPARE(passedOn, failure);
}

// A rewrite error logs as the prefix rewrite: and the name of its case, leaving its text out,
// because a model's error text may quote what the user wrote. The other kind does log its text, as
// the last check shows, so whatever is passed to TransformFailure::other ends up in the log.
void TestRewriteTypes::failureLogTextCarriesNoUserText() {
    const TransformFailure failed(RewriteError::modelFailed("Dear Anna, my password is hunter2"));
    QCOMPARE(failed.logText(), QStringLiteral("rewrite:modelFailed"));
    QCOMPARE(TransformFailure::cancellation().logText(), QStringLiteral("cancelled"));
    QCOMPARE(TransformFailure::other("tls handshake").logText(),
             QStringLiteral("other:tls handshake"));
}

QTEST_GUILESS_MAIN(TestRewriteTypes)
#include "tst_rewrite_types.moc"
