/*
 * Tests the settings page and its General and Updates sections against fakes for the login item,
 * the desktop's shortcuts and the update driver. The common path in General is to set the fake's
 * status, show the view, wait for its first read, then click or signal a return to the program and
 * compare the widgets with what the fake was asked. The view has to show the status that the login
 * item reports, not the last click. Updates runs a real Updater against a local server that holds
 * its answer back. User defaults outlast a single test, so the update test removes its key before
 * and after.
 */
#include "controllers/updater_controller.h"
#include "platform/shortcut/desktop_shortcut_control.h"
#include "platform/shortcut/desktop_shortcuts.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/shortcut/shortcut_recorder.h"
#include "platform/updater/updater.h"
#include "platform/user_defaults.h"
#include "support/test_http_server.h"
#include "widgets/form_rows.h"
#include "widgets/form_section.h"
#include "widgets/settings_status_label.h"
#include "window/settings/general_settings_view.h"
#include "window/settings/launch_at_login.h"
#include "window/settings/login_item_service.h"
#include "window/settings/settings_view.h"
#include "window/settings/update_settings_view.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>

using namespace quillet;
using quillet::test::ScriptedResponse;
using quillet::test::TestHttpServer;

using Status = LoginItemStatus;
// Lets the status be a column type in the data tables. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(LoginItemStatus)

namespace {

// Milliseconds, the upper limit for each wait on something that arrives through the event loop.
constexpr int wait = 5000;
// A status the program does not know.
const auto unknownStatus = static_cast<LoginItemStatus>(7);

// A login item that does what the test says and counts what it was asked.
class FakeLoginItem : public LoginItemService {
public:
    // Changed by a successful request, or directly by a test to act as a change made outside the
    // program.
    LoginItemStatus current = Status::NotRegistered;
    std::optional<LoginItemError> failure;           // of the next register or unregister
    std::optional<LoginItemStatus> afterRegistering; // else Enabled
    int registrations = 0;
    int unregistrations = 0;
    int settingsOpened = 0;

    LoginItemStatus status() const override { return current; }
    // Counts the request before looking at failure, so refused ones count too. A refusal leaves
    // current as it was, and failure stays set until the test resets it.
    std::optional<LoginItemError> registerItem() override {
        ++registrations;
        if (failure)
            return failure;
        current = afterRegistering.value_or(Status::Enabled);
        return std::nullopt;
    }
    // Mirrors registerItem(): a refusal is counted and returned, with the status unchanged.
    std::optional<LoginItemError> unregisterItem() override {
        ++unregistrations;
        if (failure)
            return failure;
        current = Status::NotRegistered;
        return std::nullopt;
    }
    // Opening the settings only counts. The status stays, since approval is given elsewhere and a
    // test sets it by hand.
    void openLoginItemsSettings() override { ++settingsOpened; }
};

// An Updater is constructed with a driver. This one shows nothing, so a check cannot put up a
// window in the middle of a test.
class SilentUserDriver : public UpdateUserDriver {
public:
    void showUpdateAvailable(const UpdateRelease&, const QVersionNumber&) override {}
    void showUpToDate(const QVersionNumber&) override {}
    void showCheckFailed() override {}
};

// The en dash, then a word joiner so that no line breaks inside.
const QString presetKeys = "Ctrl+1\u2013\u2060Ctrl+9";
// Must stay below presetKeys: objects at namespace scope in one source file are initialized in
// order, and this text is put together from that one.
const QString normalFootnote =
    "The shortcut opens the panel anywhere. Paste text, press Return, then paste the result. In "
    "the panel, " +
    presetKeys + " pick the first nine presets in sidebar order.";
const QString approvalFootnote =
    "Approve Quillet in the autostart settings of your desktop, then return here. The shortcut "
    "opens the panel anywhere; " +
    presetKeys + " pick presets in sidebar order.";
const QString approvalWarning = "Approve Quillet in the autostart settings.";
const QString switchError = "Couldn\u2019t update the autostart entry. Launch at login needs a "
                            "writable autostart folder and Quillet still where it was started "
                            "from.";

// The view works on item and shortcuts by reference, so they stand before it and are destroyed
// after it.
struct GeneralFixture {
    FakeLoginItem item;
    GlobalShortcuts shortcuts;
    std::unique_ptr<GeneralSettingsView> view;

    // Creates the view here and not in a constructor, so that a test can first set the status it
    // will read. Until this is called, view is null and the other helpers must not be used.
    void show() {
        view = std::make_unique<GeneralSettingsView>(item, shortcuts);
        view->show();
    }
    // status() has no value until the first read has come in, so this is the point from which the
    // row reflects the login item.
    bool refreshed() {
        return QTest::qWaitFor([this] { return view->status().has_value(); }, wait);
    }
    // Asks whether the widget would be seen once the view is, so the answer does not depend on the
    // window being exposed.
    bool visible(QWidget* widget) const { return widget->isVisibleTo(view.get()); }
    // "none" stands for a missing status, which lets the tables hold the expected line as a plain
    // string.
    QString line() const {
        return view->loginStatus() ? view->loginStatus()->text : QStringLiteral("none");
    }
};

// A desktop that binds the chord itself (Wayland), as the test sets it.
class FakeDesktopShortcuts : public DesktopShortcuts {
public:
    // Bound from the start, so the row has a chord to show although start() does nothing with its
    // requests.
    State current = State::bound;
    QString chord = QStringLiteral("Meta+Shift+Q");
    bool changeable = true;
    int changes = 0;

    void start(const QList<DesktopShortcutRequest>&) override {}
    State state() const override { return current; }
    // The same chord is given for whichever shortcut is asked about.
    QString boundDescription(const QString&) const override { return chord; }
    bool canChangeShortcuts() const override { return changeable; }
    void changeShortcuts() override { ++changes; }
    // The chord changes before the signal goes out, because a listener that asks for the
    // description in its handler must get the new one.
    void rebind(const QString& description) {
        chord = description;
        Q_EMIT boundDescriptionChanged(rewriteFocusedField().name);
    }
};

// As when the user comes back from another program.
bool becomeActive() {
    // Emits the application's signal by name, without changing its actual state. The result is
    // false if the call could not be made, hence the QVERIFY around each use.
    return QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged",
                                     Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
}

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Five statuses, each switched on and off. A request that is already met does nothing, a
    // status waiting for approval leads to the settings both ways, and an unknown status is an
    // error both ways. "Not found" acts like "not registered".
    void launchAtLoginActsByStatus_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<LoginItemStatus>("status");
        QTest::addColumn<QString>("action");
        QTest::newRow("on, not registered") << true << Status::NotRegistered << "register";
        QTest::newRow("on, enabled") << true << Status::Enabled << "nothing";
        QTest::newRow("on, requires approval") << true << Status::RequiresApproval << "settings";
        QTest::newRow("on, not found") << true << Status::NotFound << "register";
        QTest::newRow("on, unknown") << true << unknownStatus << "unknownStatus";
        QTest::newRow("off, not registered") << false << Status::NotRegistered << "nothing";
        QTest::newRow("off, enabled") << false << Status::Enabled << "unregister";
        QTest::newRow("off, requires approval") << false << Status::RequiresApproval << "settings";
        QTest::newRow("off, not found") << false << Status::NotFound << "nothing";
        QTest::newRow("off, unknown") << false << unknownStatus << "unknownStatus";
    }
    void launchAtLoginActsByStatus() {
        QFETCH(bool, enabled);
        QFETCH(LoginItemStatus, status);
        QFETCH(QString, action);
        FakeLoginItem item;
        item.current = status;
        const auto failure = LaunchAtLogin::set(enabled, item);
        // The fake's counters tell which request was made; all of them at zero means that none
        // was.
        QString done = item.registrations     ? "register"
                       : item.unregistrations ? "unregister"
                       : item.settingsOpened  ? "settings"
                                              : "nothing";
        // A failure takes the place of the counted action. The variant's type tells the two kinds
        // apart: LaunchAtLoginError for a status that is not known, LoginItemError for a request
        // that was refused.
        if (failure)
            done = std::holds_alternative<LaunchAtLoginError>(*failure) ? "unknownStatus" : "error";
        QCOMPARE(done, action);
    }

    void aRefusedRegistrationPassesItsErrorOn() {
        FakeLoginItem item;
        item.failure = LoginItemError::WriteFailed;
        const auto failure = LaunchAtLogin::set(true, item);
        QVERIFY(failure);
        // std::get throws if the variant holds the other type, so this checks the kind of error as
        // well as its value.
        QCOMPARE(std::get<LoginItemError>(*failure), LoginItemError::WriteFailed);
    }

    void launchRowFollowsTheStatus_data() {
        QTest::addColumn<LoginItemStatus>("status");
        QTest::addColumn<bool>("switchShown");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("approval");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("footnote");
        QTest::newRow("not registered")
            << Status::NotRegistered << true << false << false << "none" << normalFootnote;
        QTest::newRow("enabled") << Status::Enabled << true << true << false << "none"
                                 << normalFootnote;
        QTest::newRow("not found")
            << Status::NotFound << true << false << false << "none" << normalFootnote;
        QTest::newRow("requires approval") << Status::RequiresApproval << false << false << true
                                           << approvalWarning << approvalFootnote;
        // Neither switch nor approval button fits an unknown status, so "Unavailable" takes their
        // place.
        QTest::newRow("unknown") << unknownStatus << false << false << false << "none"
                                 << normalFootnote;
    }
    void launchRowFollowsTheStatus() {
        QFETCH(LoginItemStatus, status);
        QFETCH(bool, switchShown);
        QFETCH(bool, on);
        QFETCH(bool, approval);
        QFETCH(QString, line);
        QFETCH(QString, footnote);
        GeneralFixture f;
        // Set before show(), since the view is created there and reads the status afterwards.
        f.item.current = status;
        f.show();
        // Until the first read, a disabled switch that is off.
        QVERIFY(f.visible(f.view->launchSwitch()));
        // No events are processed since show(), so the first read cannot have been delivered yet.
        // Even the "enabled" row must start out disabled and off.
        QVERIFY(!f.view->launchSwitch()->isEnabled());
        QVERIFY(!f.view->launchSwitch()->isChecked());
        QCOMPARE(f.view->footnote()->text(), normalFootnote);

        QVERIFY(f.refreshed());
        QCOMPARE(f.visible(f.view->launchSwitch()), switchShown);
        // Enabled in every row, including those in which the switch is hidden.
        QCOMPARE(f.view->launchSwitch()->isEnabled(), true);
        QCOMPARE(f.view->launchSwitch()->isChecked(), on);
        QCOMPARE(f.visible(f.view->approvalButton()), approval);
        QCOMPARE(f.view->approvalButton()->text(), "Open Autostart Folder\u2026");
        // The three widgets exclude one another: the label is expected just where both the switch
        // and the approval button are hidden.
        QCOMPARE(f.visible(f.view->unavailableLabel()), !switchShown && !approval);
        QCOMPARE(f.view->unavailableLabel()->text(), "Unavailable");
        QCOMPARE(f.line(), line);
        QCOMPARE(f.visible(f.view->loginStatusLine()), line != "none");
        QCOMPARE(f.view->footnote()->text(), footnote);
        QCOMPARE(f.view->section()->form()->labelForField(f.view->shortcutRecorder())->text(),
                 "Keyboard shortcut");
        if (approval) {
            QTest::mouseClick(f.view->approvalButton(), Qt::LeftButton);
            // Exactly 1 also shows that neither showing the view nor reading the status opened the
            // settings by itself.
            QCOMPARE(f.item.settingsOpened, 1);
        }
    }

    void aRefusedSwitchShowsTheErrorUntilASuccessfulOne() {
        GeneralFixture f;
        // Stays in force for each request until it is reset further down.
        f.item.failure = LoginItemError::WriteFailed;
        f.show();
        QVERIFY(f.refreshed());
        QTest::mouseClick(f.view->launchSwitch(), Qt::LeftButton);
        QCOMPARE(f.item.registrations, 1);
        QVERIFY(!f.view->launchSwitch()->isChecked()); // it shows the status, not the click
        QCOMPARE(f.line(), switchError);
        // The kind is checked apart from the text, because the approval line goes through the same
        // status with other words.
        QCOMPARE(int(f.view->loginStatus()->kind), int(SettingsStatus::Kind::Error));
        QVERIFY(becomeActive());
        QCOMPARE(f.line(), switchError); // a refresh alone keeps it

        // With the refusal lifted, the same click registers, the box turns on and the old error
        // goes.
        f.item.failure.reset();
        QTest::mouseClick(f.view->launchSwitch(), Qt::LeftButton);
        QVERIFY(f.view->launchSwitch()->isChecked());
        QCOMPARE(f.line(), "none");
        // The item is enabled by now, so this click has to ask for the opposite.
        QTest::mouseClick(f.view->launchSwitch(), Qt::LeftButton);
        QCOMPARE(f.item.unregistrations, 1);
        QVERIFY(!f.view->launchSwitch()->isChecked());
    }

    // An assistive technology toggles the box without clicking it; that is a request too.
    void anAssistiveToggleAsksLikeAClick() {
        GeneralFixture f;
        f.show();
        QVERIFY(f.refreshed());
        // The interface through which a screen reader reaches the box; its toggle action changes
        // the box with no mouse event and no click signal.
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(f.view->launchSwitch());
        QVERIFY(box && box->actionInterface());
        QVERIFY(box->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(f.item.registrations, 1);
        QVERIFY(f.view->launchSwitch()->isChecked());

        // Refused, the box goes back to what the status says.
        f.item.failure = LoginItemError::WriteFailed;
        // The box was on, so the toggle asks to unregister. The fake refuses and stays enabled,
        // and the box, already flipped by the toggle, has to be set back to on.
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(f.item.unregistrations, 1);
        QVERIFY(f.view->launchSwitch()->isChecked());
        QCOMPARE(f.line(), switchError);

        // Showing a status that changed elsewhere asks for nothing.
        f.item.current = Status::RequiresApproval;
        QVERIFY(becomeActive());
        QVERIFY(!f.view->launchSwitch()->isChecked());
        // One registration and one unregistration make 2. When the view unticks the box to show
        // the new status, that change must not be taken for a request, or the sum would be 3.
        QCOMPARE(f.item.registrations + f.item.unregistrations + f.item.settingsOpened, 2);
    }

    // Whatever the width of the page, the preset keys stand on one line of the footnote, in
    // both of its texts.
    void theFootnoteKeepsThePresetKeysWhole_data() {
        QTest::addColumn<LoginItemStatus>("status");
        QTest::newRow("usual") << Status::NotRegistered;
        QTest::newRow("approval") << Status::RequiresApproval;
    }
    void theFootnoteKeepsThePresetKeysWhole() {
        QFETCH(LoginItemStatus, status);
        GeneralFixture f;
        f.item.current = status;
        f.show();
        QVERIFY(f.refreshed());
        const QLabel* footnote = f.view->footnote();
        // Without word wrap the label would not break its text, and the layouts below would say
        // nothing about it.
        QVERIFY(footnote->wordWrap());
        const QString text = footnote->text();
        const qsizetype keysStart = text.indexOf(presetKeys);
        // indexOf() gives -1 if the keys are missing, which would make the range below
        // meaningless.
        QVERIFY(keysStart > 0);
        // One past the last character of the keys, so a line may start right here.
        const qsizetype keysEnd = keysStart + presetKeys.size();
        // Laid out as the label lays out word-wrapped plain text.
        for (int width = 40; width <= 720; width += 3) {
            // A fresh layout for each width: 40, 43 and so on up to 718.
            QTextLayout layout(text, footnote->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            // createLine() returns an invalid line once the text is used up, which ends the loop.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width decides how much text this line takes, and so where the next one
                // starts.
                line.setLineWidth(width);
                // Only a start strictly between the two ends means that the keys were split. A
                // line that starts with the keys has them whole, and so has one that starts before
                // them if the next line starts past them.
                QVERIFY2(
                    line.textStart() <= keysStart || line.textStart() >= keysEnd,
                    qPrintable(
                        QStringLiteral("a line starts inside the keys at width %1").arg(width)));
            }
            layout.endLayout();
        }
    }

    void approvalAfterRegisteringAndAfterReturning() {
        GeneralFixture f;
        f.item.current = Status::NotFound;
        // Registering succeeds here but leaves the item waiting for approval, so this is not the
        // error case.
        f.item.afterRegistering = Status::RequiresApproval;
        f.show();
        QVERIFY(f.refreshed());
        QTest::mouseClick(f.view->launchSwitch(), Qt::LeftButton);
        QCOMPARE(f.item.registrations, 1);
        QVERIFY(f.visible(f.view->approvalButton()));
        QVERIFY(!f.visible(f.view->launchSwitch()));
        QCOMPARE(f.line(), approvalWarning);
        QCOMPARE(f.view->footnote()->text(), approvalFootnote);

        // The user approves elsewhere and comes back.
        f.item.current = Status::Enabled;
        // The same view reads the status again on the signal; nothing is rebuilt and no request is
        // made.
        QVERIFY(becomeActive());
        QVERIFY(f.visible(f.view->launchSwitch()));
        QVERIFY(f.view->launchSwitch()->isChecked());
        QCOMPARE(f.line(), "none");
        QCOMPARE(f.view->footnote()->text(), normalFootnote);

        // Only while on screen.
        f.view->hide();
        f.item.current = Status::NotRegistered;
        QVERIFY(becomeActive());
        // The login item is off by now, so a box still ticked shows that the hidden view did not
        // read it.
        QVERIFY(f.view->launchSwitch()->isChecked());
    }

    void updatesWithoutAFeedSayOnlyThat() {
        // The first function gives no configuration, so the second has nothing to build an updater
        // from.
        UpdaterController updater([] { return std::optional<UpdateConfiguration>(); },
                                  [](const UpdateConfiguration&) { return nullptr; });
        UpdateSettingsView view(updater);
        view.show();
        QVERIFY(view.notConfiguredLine()->isVisibleTo(&view));
        QCOMPARE(view.notConfiguredLine()->status()->text,
                 "Not configured in this development build");
        QCOMPARE(int(view.notConfiguredLine()->status()->kind), int(SettingsStatus::Kind::Neutral));
        QVERIFY(!view.automaticSwitch()->isVisibleTo(&view));
        QVERIFY(!view.checkButton()->isVisibleTo(&view));
        QVERIFY(view.footer()->isVisibleTo(&view));
        QVERIFY(view.footer()->text().contains("HTTPS update feed"));
        // Showing the section must not have created an updater.
        QVERIFY(!updater.updater());
    }

    void updatesWithAFeedOfferTheSwitchAndTheCheck() {
        // A value left by an earlier run would decide how the switch starts out.
        UserDefaults::standard().remove(QString::fromLatin1(Updater::AutomaticChecksKey));
        TestHttpServer server;
        // The answer is held back so that the check is still running when the button is looked at.
        server.setHandler([](const auto&) { return ScriptedResponse::stall(); });
        const UpdateConfiguration configuration{server.url("/feed"), QByteArray(32, 'k')};
        // The first function captures configuration by reference, so configuration has to outlive
        // the updater and is declared before it.
        UpdaterController updater([&] { return std::optional(configuration); },
                                  [](const UpdateConfiguration& c) {
                                      return std::make_unique<Updater>(
                                          c, std::make_unique<SilentUserDriver>());
                                  });
        UpdateSettingsView view(updater);
        view.show();
        QVERIFY(!view.notConfiguredLine()->isVisibleTo(&view));
        QVERIFY(view.automaticSwitch()->isVisibleTo(&view));
        QCOMPARE(view.automaticSwitch()->text(), "Check for updates automatically");
        QVERIFY(!view.automaticSwitch()->isChecked()); // no updater yet
        QCOMPARE(view.checkButton()->text(), "Check for Updates\u2026");
        QVERIFY(!view.checkButton()->isEnabled());

        // Turning the switch on is what creates the updater, and with it the check button becomes
        // usable.
        QTest::mouseClick(view.automaticSwitch(), Qt::LeftButton);
        QVERIFY(updater.updater());
        QVERIFY(updater.automaticallyChecksForUpdates());
        QVERIFY(view.checkButton()->isEnabled());
        // While a check runs, the button waits for it.
        QTest::mouseClick(view.checkButton(), Qt::LeftButton);
        // One request at the server shows that the check has really begun.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, wait);
        QVERIFY(!view.checkButton()->isEnabled());

        // A new showing starts from the updater's setting.
        UpdateSettingsView again(updater);
        again.show();
        QVERIFY(again.automaticSwitch()->isChecked());
        // Clears the key again, so the setting made by the click does not reach later tests or
        // runs.
        UserDefaults::standard().remove(QString::fromLatin1(Updater::AutomaticChecksKey));
    }

    // The recorder cannot bind there: the row shows the desktop's chord and asks the desktop.
    void whereTheDesktopBindsTheChordTheRowShowsItsChord() {
        FakeLoginItem item;
        auto owned = std::make_unique<FakeDesktopShortcuts>();
        // Taken before ownership moves into shortcuts, and valid as long as that object lives.
        FakeDesktopShortcuts* desktop = owned.get();
        GlobalShortcuts shortcuts(std::move(owned));
        // The same shortcut that rebind() names in its signal. The handler is empty, since no key
        // is pressed here.
        shortcuts.onKeyUp(rewriteFocusedField(), this, [] {});
        GeneralSettingsView view(item, shortcuts);
        view.show();

        // With a desktop that binds the chord itself, the control takes the recorder's place in
        // the same row, under the same label.
        QVERIFY(!view.shortcutRecorder());
        DesktopShortcutControl* control = view.desktopShortcut();
        QVERIFY(control);
        QCOMPARE(view.section()->form()->labelForField(control)->text(), "Keyboard shortcut");
        QCOMPARE(control->chordLabel()->text(), "Meta+Shift+Q");
        QVERIFY(control->changeButton()->isVisible());
        QCOMPARE(control->changeButton()->text(), "Change Shortcut\u2026");
        QTest::mouseClick(control->changeButton(), Qt::LeftButton);
        QCOMPARE(desktop->changes, 1);

        // A rebinding in the desktop's settings shows at once.
        desktop->rebind(QStringLiteral("Ctrl+Alt+K"));
        // Compared right after the signal with no event processing between, so the label must
        // follow within the emission.
        QCOMPARE(control->chordLabel()->text(), "Ctrl+Alt+K");
    }

    void thePageHoldsBothSections() {
        FakeLoginItem item;
        GlobalShortcuts shortcuts;
        UpdaterController updater([] { return std::optional<UpdateConfiguration>(); },
                                  [](const UpdateConfiguration&) { return nullptr; });
        // The page gets the fakes by pointer, so they are declared first and outlive it. With
        // them, the test does not touch the real autostart entry.
        SettingsView page(updater, nullptr, &item, &shortcuts);
        page.show();
        QCOMPARE(page.general()->section()->box()->title(), "General");
        QCOMPARE(page.updates()->section()->box()->title(), "Updates");
        // The first read starts with the page's showing and arrives later; the optional may be
        // dereferenced only after that.
        QTRY_VERIFY_WITH_TIMEOUT(page.general()->status().has_value(), wait);
        QCOMPARE(*page.general()->status(), Status::NotRegistered);
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
