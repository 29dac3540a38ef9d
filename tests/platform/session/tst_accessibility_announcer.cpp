#include "platform/session/accessibility_announcer.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

using namespace quillet;

// Without an accessibility bridge Qt drops the events themselves, so what was announced is read
// from the layer and from the live region's accessible interface, as a screen reader reads it.
class TestAccessibilityAnnouncer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachAnnouncementRenamesTheLiveRegion() {
        AccessibilityAnnouncer announcer;
        QSignalSpy announced(&announcer, &AccessibilityAnnouncer::announced);
        QAccessibleInterface* region =
            QAccessible::queryAccessibleInterface(announcer.liveRegion());
        QVERIFY(region);
        QCOMPARE(region->role(), QAccessible::Notification);
        QVERIFY(region->text(QAccessible::Name).isEmpty());

        announcer.announce(QStringLiteral("Working"));
        QCOMPARE(region->text(QAccessible::Name), QStringLiteral("Working"));
        announcer.announce(QStringLiteral("Done. Copied. Press Command-V to paste."));
        // The same outcome twice is spoken twice.
        announcer.announce(QStringLiteral("Done. Copied. Press Command-V to paste."));

        QCOMPARE(announcer.lastAnnouncement(),
                 QStringLiteral("Done. Copied. Press Command-V to paste."));
        QCOMPARE(region->text(QAccessible::Name), announcer.lastAnnouncement());
        QCOMPARE(announced.count(), 3);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("Working"));
    }

    void sharedAnnouncerIsOneObject() {
        QCOMPARE(&AccessibilityAnnouncer::shared(), &AccessibilityAnnouncer::shared());
        AccessibilityAnnouncer::shared().announce(
            QStringLiteral("No change needed. Nothing was copied."));
        QCOMPARE(AccessibilityAnnouncer::shared().lastAnnouncement(),
                 QStringLiteral("No change needed. Nothing was copied."));
    }
};

QTEST_MAIN(TestAccessibilityAnnouncer)
#include "tst_accessibility_announcer.moc"
