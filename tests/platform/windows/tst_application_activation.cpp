#include "platform/windows/application_activation.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace quillet;

class TestApplicationActivation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsAsAnAccessoryAndReportsOnlyRealChanges() {
        ApplicationActivation& shared = ApplicationActivation::shared();
        QCOMPARE(&shared, &ApplicationActivation::shared());
        QCOMPARE(shared.policy(), ActivationPolicy::Accessory);

        ApplicationActivation activation;
        QSignalSpy changes(&activation, &ApplicationActivation::policyChanged);
        activation.setPolicy(ActivationPolicy::Accessory);
        activation.setPolicy(ActivationPolicy::Regular);
        activation.setPolicy(ActivationPolicy::Regular);
        activation.setPolicy(ActivationPolicy::Accessory);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).at(0).value<ActivationPolicy>(), ActivationPolicy::Regular);
        QCOMPARE(changes.at(1).at(0).value<ActivationPolicy>(), ActivationPolicy::Accessory);
    }

    void activateShowsAHiddenOrMinimisedWindow() {
        QWidget hidden;
        ApplicationActivation::activate(&hidden);
        QVERIFY(hidden.isVisible());

        QWidget minimised;
        minimised.showMinimized();
        QVERIFY(minimised.isMinimized());
        ApplicationActivation::activate(&minimised);
        QVERIFY(minimised.isVisible());
        QVERIFY(!minimised.isMinimized());

        ApplicationActivation::activate(nullptr);
    }
};

QTEST_MAIN(TestApplicationActivation)
#include "tst_application_activation.moc"
