/*
 * Checks how a settings status turns into what a user sees and hears: symbol, text colour, visible
 * text and accessible name. A status goes in through setStatus(), and the tests read the outcome
 * from the label, its inner text label and the static helpers symbolName() and color(). The rest
 * covers wrapping, hiding when there is no status, and the tinting of symbol pixmaps. The tests
 * share no state, as each builds its own widgets.
 */
#include "platform/symbols/symbol_image.h"
#include "widgets/settings_status_label.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using quillet::SettingsStatus;
using quillet::SettingsStatusLabel;
using quillet::SymbolImage;

// Lets the enum be the type of a table column, which QTest stores and fetches by meta type.
Q_DECLARE_METATYPE(SettingsStatus::Kind)

class TestSettingsStatusLabel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachKindShowsItsSymbolColourAndSpokenText_data() {
        QTest::addColumn<SettingsStatus::Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("neutral") << SettingsStatus::Kind::Neutral << "No change needed."
                                 << "info.circle"
                                 << "No change needed.";
        QTest::newRow("success") << SettingsStatus::Kind::Success << "Works"
                                 << "checkmark.circle.fill"
                                 << "Success. Works";
        QTest::newRow("warning") << SettingsStatus::Kind::Warning
                                 << "Approve Quillet in Login Items."
                                 << "exclamationmark.circle"
                                 << "Warning. Approve Quillet in Login Items.";
        QTest::newRow("error") << SettingsStatus::Kind::Error << "Enter an API key to connect."
                               << "xmark.circle.fill"
                               << "Error. Enter an API key to connect.";
        // With no text the spoken prefix stays, trailing space included.
        QTest::newRow("empty success") << SettingsStatus::Kind::Success << ""
                                       << "checkmark.circle.fill"
                                       << "Success. ";
    }
    void eachKindShowsItsSymbolColourAndSpokenText() {
        QFETCH(SettingsStatus::Kind, kind);
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        QFETCH(QString, spoken);

        SettingsStatusLabel label;
        label.setStatus(SettingsStatus{kind, text});
        QCOMPARE(SettingsStatusLabel::symbolName(kind), symbol);
        QVERIFY(SymbolImage::exists(symbol));
        QCOMPARE(label.textLabel()->text(), text);
        QCOMPARE(label.accessibleName(), spoken);
        // The tint sits in the inner label's palette, while the expected colour is worked out from
        // the outer label's.
        QCOMPARE(label.textLabel()->palette().color(QPalette::WindowText),
                 SettingsStatusLabel::color(kind, label.palette()));
        // A parentless widget starts out hidden, so this holds only if the label's own code has
        // shown it.
        QVERIFY(!label.isHidden());
    }

    void coloursTellTheKindsApart() {
        const QPalette palette = QApplication::palette();
        const QColor green = SettingsStatusLabel::color(SettingsStatus::Kind::Success, palette);
        const QColor orange = SettingsStatusLabel::color(SettingsStatus::Kind::Warning, palette);
        const QColor red = SettingsStatusLabel::color(SettingsStatus::Kind::Error, palette);
        QVERIFY2(green.hue() > 90 && green.hue() < 160, qPrintable(green.name()));
        QVERIFY2(orange.hue() > 20 && orange.hue() < 45, qPrintable(orange.name()));
        // Hue is a circle of 0 to 359, so red lies on both sides of zero: 355 and 5 both pass.
        QVERIFY2(red.hue() < 10 || red.hue() > 350, qPrintable(red.name()));
        QCOMPARE(SettingsStatusLabel::color(SettingsStatus::Kind::Neutral, palette),
                 palette.color(QPalette::PlaceholderText));
    }

    void aLongTextWrapsAndGrowsInsteadOfCutting() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* label = new SettingsStatusLabel;
        layout->addWidget(label);
        // The fixed width leaves height as the only way for a longer text to find room.
        window.setFixedWidth(220);
        label->setStatus(SettingsStatus::error(QStringLiteral("short")));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int oneLine = label->height();
        label->setStatus(SettingsStatus::error(
            QString(QStringLiteral("Couldn’t reach the provider. ")).repeated(6)));
        // Layouts are redone through posted events, so the new height is polled rather than read
        // at once.
        QTRY_VERIFY(label->height() > 2 * oneLine);
        QVERIFY(label->textLabel()->wordWrap());
        // The sentence has 29 characters with its closing space, so all 174 must still be there,
        // none elided.
        QCOMPARE(label->textLabel()->text().size(), 29 * 6);
    }

    void noStatusHidesTheLabel() {
        SettingsStatusLabel label;
        label.setStatus(SettingsStatus::success(QStringLiteral("Works")));
        QVERIFY(!label.isHidden());
        // Starting from a shown status proves that the empty optional both hides the label and
        // clears the name spoken before.
        label.setStatus(std::nullopt);
        QVERIFY(label.isHidden());
        QCOMPARE(label.accessibleName(), QString());
    }

    void symbolsAreDrawnInTheTintTheyAreGiven() {
        const QPixmap pixmap = SymbolImage::pixmap(QStringLiteral("checkmark.circle.fill"),
                                                   QSize(32, 32), QColor(200, 10, 10));
        const QImage image = pixmap.toImage();
        int tinted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Edge pixels are partly transparent and may round to a slightly different colour,
                // so just the opaque ones are compared.
                if (pixel.alpha() == 255) {
                    QCOMPARE(pixel.rgb(), QColor(200, 10, 10).rgb());
                    ++tinted;
                }
            }
        // Without this a blank pixmap would pass, since the loop would compare nothing.
        QVERIFY(tinted > 200);
        QVERIFY(
            SymbolImage::pixmap(QStringLiteral("no.such.symbol"), QSize(16, 16), Qt::red).isNull());
    }
};

QTEST_MAIN(TestSettingsStatusLabel)
#include "tst_settings_status_label.moc"
