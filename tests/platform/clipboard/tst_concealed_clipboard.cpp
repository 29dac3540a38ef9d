/*
 * Checks what other programs get from the clipboard after copyConcealed(): the text, plus two
 * marker formats that ask clipboard managers not to keep it. Reading goes through a separate xclip
 * process, because asking QClipboard in the process that owns the data would not go through the X
 * selection. This process must keep its event loop running while xclip reads, since the owner of
 * an X selection serves the data itself.
 */
#include "platform/clipboard/concealed_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>

namespace {

// Reads the clipboard as another X client does.
QByteArray xclip(const QString& target) {
    QProcess process;
    process.start(QStringLiteral("xclip"),
                  {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                   QStringLiteral("-t"), target});
    // xclip waits for our answer, which the event loop gives while we wait here.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000))
        return "(timed out)";
    return process.readAllStandardOutput();
}

} // namespace

class TestConcealedClipboard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void anotherClientSeesTheTextAndTheMarkers_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("This sentence has no typo.");
        QTest::newRow("unicode and lines") << QStringLiteral("Couldn’t – naïve…\nsecond line ✓");
    }
    void anotherClientSeesTheTextAndTheMarkers() {
        QFETCH(QString, text);
        QVERIFY(quillet::copyConcealed(text));

        // TARGETS is the X convention for asking the owner which formats it offers; xclip prints
        // one on each line.
        const QList<QByteArray> targets = xclip(QStringLiteral("TARGETS")).split('\n');
        QVERIFY2(targets.contains("org.nspasteboard.ConcealedType"), targets.join(' '));
        QVERIFY2(targets.contains("x-kde-passwordManagerHint"), targets.join(' '));
        QVERIFY2(targets.contains("UTF8_STRING"), targets.join(' '));

        QCOMPARE(QString::fromUtf8(xclip(QStringLiteral("UTF8_STRING"))), text);
        QCOMPARE(QString::fromUtf8(xclip(QStringLiteral("text/plain;charset=utf-8"))), text);
        QCOMPARE(xclip(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        // The marker is offered without data. A missing target would read as empty too, so the
        // check of the target list above is what shows that it exists.
        QCOMPARE(xclip(QStringLiteral("org.nspasteboard.ConcealedType")), QByteArray());
    }

    void writingAgainAfterAnotherProgramTookItWins() {
        QVERIFY(quillet::copyConcealed(QStringLiteral("ours")));
        // Another program takes the clipboard; what we wrote is no longer what it holds.
        QProcess other;
        other.start(QStringLiteral("xclip"), {QStringLiteral("-selection"),
                                              QStringLiteral("clipboard"), QStringLiteral("-i")});
        other.write("theirs");
        // xclip reads its input to the end before it takes the selection. It then serves it from a
        // background process, so the one started here can finish.
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(5000));
        // The loss of ownership arrives as an X event, so the loop has to run before Qt knows of
        // it.
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
        QCOMPARE(QString::fromUtf8(xclip(QStringLiteral("UTF8_STRING"))), QStringLiteral("theirs"));
        // Writing again takes it back.
        QVERIFY(quillet::copyConcealed(QStringLiteral("ours again")));
        QCOMPARE(QString::fromUtf8(xclip(QStringLiteral("UTF8_STRING"))),
                 QStringLiteral("ours again"));
    }
};

QTEST_MAIN(TestConcealedClipboard)
#include "tst_concealed_clipboard.moc"
