/*
 * Drives the main window's presenter through opening, showing again, closing, reopening and
 * quitting, with a real QMainWindow on the offscreen platform. Each Fixture owns its store and its
 * presenter, while the coordinator, the activation policy and the user defaults are shared by the
 * whole process. So a test closes its window before it ends, or the next would find it still
 * tracked. The geometry that is checked rests on the screen that main() sets up before the
 * application exists.
 */
#include "support/qt_helpers.h"
#include "window/fake_panes.h"
#include "window/window_fixture.h"

#include "controllers/conventional_window_coordinator.h"
#include "controllers/updater_controller.h"
#include "controllers/window_session.h"
#include "platform/windows/application_activation.h"
#include "window/main/main_menu.h"
#include "window/main/main_view.h"
#include "window/main/main_window.h"
#include "window/main/main_window_presenter.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using quillet::ActivationPolicy;
using quillet::ApplicationActivation;
using quillet::ConventionalWindowCoordinator;
using quillet::MainSidebarItem;
using quillet::MainWindowPresenter;
using windowfixture::Presets;

using testsupport::flushDeferredDeletes;

namespace {

// A presenter of its own over a store of three presets, the shared coordinator and the user
// defaults, with stand-in panes.
struct Fixture {
    // With these arguments an ordinary opening selects "B"; the tests find its identifier by name
    // through idOf().
    Presets presets{{"A", "B", "C"}, 1};
    FakePanes fake;
    quillet::UpdaterController updater;
    // Has to stay below presets, because make() runs during member initialization and dereferences
    // presets.model.
    std::unique_ptr<MainWindowPresenter> presenter = make();
    int first = 0;
    int second = 0;

    // Windows go in the event loop's own time; this store must outlive them.
    ~Fixture() {
        // The presenter goes first, then the flush carries out the window deletions still queued.
        // Left to the members' own destruction, those deletions would come after the store is
        // gone.
        presenter.reset();
        flushDeferredDeletes();
    }

    // Builds a presenter without showing it. The pane factory captures this fixture, so the
    // presenter must not outlive it. A test may assign the result to presenter to change the setup
    // or to start afresh.
    std::unique_ptr<MainWindowPresenter> make(bool withMenuBar = false) {
        auto made = std::make_unique<MainWindowPresenter>(*presets.model,
                                                          ConventionalWindowCoordinator::shared(),
                                                          quillet::UserDefaults::standard());
        MainWindowPresenter::Setup setup;
        setup.makePanes = [this](quillet::UpdaterController&) { return fake.panes(); };
        if (withMenuBar)
            setup.prepareWindow = [](QMainWindow& window) {
                // QMainWindow::menuBar() creates the bar on first use, so just the windows
                // prepared here get one.
                quillet::buildMainMenu(window.menuBar(), nullptr);
            };
        made->setSetup(setup);
        return made;
    }
    // Gives null both when there is no window and when it is not exposed in time, so one QVERIFY
    // at the caller covers the two. The callback counts in first, which tells it from a later
    // opener's.
    QMainWindow* open(bool showingSettings = false) {
        presenter->show(updater, showingSettings, [this] { ++first; });
        QMainWindow* window = presenter->window();
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }
};

// The frame settles in the event loop after a change.
bool settlesAt(QWidget* window, const QRect& geometry) {
    // Gives false if five seconds pass without an exact match.
    return QTest::qWaitFor([&] { return window->geometry() == geometry; }, 5000);
}

} // namespace

// Qt Test runs these slots in the order of declaration and calls a slot ending in _data beforehand
// to fill the rows of its namesake.
class TestMainWindowPresenter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFirstOpeningIsCentredAtItsSize_data() {
        QTest::addColumn<bool>("withMenuBar");
        QTest::newRow("plain") << false;
        QTest::newRow("with the main menu") << true;
    }
    void theFirstOpeningIsCentredAtItsSize() {
        QFETCH(bool, withMenuBar);
        Fixture f;
        // The presenter replaced here has not opened anything, so there is no window to close
        // first.
        f.presenter = f.make(withMenuBar);
        QMainWindow* window = f.open();
        QVERIFY(window);
        quillet::MainView* view = f.presenter->view();
        QVERIFY(view);
        QCOMPARE(window->centralWidget(), view);
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillet"));
        // The size belongs to the content, not the window: a menu bar must add its height and not
        // take it from the view.
        QCOMPARE(view->size(), QSize(880, 640));
        // Checks the premise of the geometry tests, that the screen configured in main() is in
        // use.
        QCOMPARE(window->screen()->geometry(), QRect(0, 0, 1600, 1000));
        const QPoint centre = window->screen()->availableGeometry().center();
        // QRect::center() rounds to whole pixels, so each axis may be off by one: 1 + 1 gives the
        // 2 allowed.
        QVERIFY2((window->frameGeometry().center() - centre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("centre %1,%2")
                                .arg(window->frameGeometry().center().x())
                                .arg(window->frameGeometry().center().y())));
        // Closing it must not end the program.
        QVERIFY(!window->testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(ConventionalWindowCoordinator::shared().tracker().identifiers.contains(window));
        QCOMPARE(ApplicationActivation::shared().policy(), ActivationPolicy::Regular);
        QCOMPARE(f.presets.model->selection(),
                 std::optional(MainSidebarItem::preset(f.presets.idOf(QStringLiteral("B")))));

        // It cannot be made smaller than its minimum content.
        window->resize(300, 200);
        QTRY_COMPARE_WITH_TIMEOUT(view->size(), QSize(720, 520), 5000);
        window->close();
    }

    void anOpenWindowIsBroughtForwardNotRebuilt() {
        Fixture f;
        QMainWindow* window = f.open();
        QVERIFY(window);
        quillet::MainView* view = f.presenter->view();
        // Moved off the centre, so that a second show() that placed the window anew would be
        // noticed.
        const QRect moved(window->geometry().topLeft() + QPoint(-40, 30), window->size());
        window->setGeometry(moved);
        QVERIFY(settlesAt(window, moved));

        f.presenter->show(f.updater, true, [&f] { ++f.second; });
        QCOMPARE(f.presenter->window(), window);
        QCOMPARE(f.presenter->view(), view);
        QCOMPARE(window->geometry(), moved);
        QCOMPARE(f.presets.model->selection(), std::optional(MainSidebarItem::settings()));
        QCOMPARE(ConventionalWindowCoordinator::shared().tracker().identifiers.size(), 1);
        // Only the last opener's callback is installed.
        f.presets.model->onChanged();
        // Reaches the same callback as the direct call above, so second ends at 2, one from each,
        // and first stays 0.
        view->forwardChanged();
        QCOMPARE(f.first, 0);
        QCOMPARE(f.second, 2);
        window->close();
    }

    void closingDropsTheWindowAndReturnsToAccessory() {
        Fixture f;
        // A QPointer turns null when the window is deleted, which separates the presenter letting
        // go of it from its actual deletion.
        const QPointer<QMainWindow> window = f.open();
        QVERIFY(window);
        // Leaves "B", so that the reopening below has a selection to set back.
        f.presets.model->setSelection(MainSidebarItem::settings());
        window->close();
        // No events are processed since close(), so the presenter must let go of window and
        // session within that call.
        QVERIFY(!f.presenter->window());
        QVERIFY(!f.presenter->session());
        QVERIFY(ConventionalWindowCoordinator::shared().tracker().identifiers.isEmpty());
        QCOMPARE(ApplicationActivation::shared().policy(), ActivationPolicy::Accessory);
        flushDeferredDeletes();
        QVERIFY(!window);
        // The model outlasts the window: selection and callback stay for the next opening.
        QCOMPARE(f.presets.model->selection(), std::optional(MainSidebarItem::settings()));
        f.presets.model->onChanged();
        QCOMPARE(f.first, 1);

        QMainWindow* again = f.open();
        QVERIFY(again);
        QCOMPARE(f.presets.model->selection(),
                 std::optional(MainSidebarItem::preset(f.presets.idOf(QStringLiteral("B")))));
        again->close();
    }

    void theFrameComesBackOnTheNextOpening() {
        Fixture f;
        QPointer<QMainWindow> window = f.open();
        QVERIFY(window);
        const QRect frame(100, 120, 900, 700);
        // Fits the 1600 by 1000 screen (right edge at 1000, bottom at 820) and exceeds the minimum
        // content, so nothing has cause to adjust it.
        window->setGeometry(frame);
        QVERIFY(settlesAt(window, frame));
        // Moving alone writes the frame once it settles, without waiting for the close.
        QTRY_VERIFY_WITH_TIMEOUT(
            storedsettings::onDisk(MainWindowPresenter::frameKey).toByteArray() ==
                window->saveGeometry(),
            5000);
        window->close();
        flushDeferredDeletes();
        QVERIFY(!window);

        window = f.open();
        QVERIFY(window);
        QCOMPARE(window->geometry(), frame);
        window->close();

        // A later launch: a presenter that knows nothing but the user defaults.
        f.presenter = f.make();
        window = f.open();
        QVERIFY(window);
        QCOMPARE(window->geometry(), frame);
        window->close();
    }

    // Quitting does not close the window and comes sooner than a resize settles: the frame
    // is written on the way out.
    void aResizeRightBeforeQuittingIsKept() {
        Fixture f;
        QPointer<QMainWindow> window = f.open();
        QVERIFY(window);
        const QRect frame(60, 40, 1000, 760);
        window->setGeometry(frame);
        QVERIFY(settlesAt(window, frame));
        // What QCoreApplication::quit() sends before the event loop stops.
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit"));
        // Read without waiting, so a write still put off until the resize settles would fail here.
        QCOMPARE(storedsettings::onDisk(MainWindowPresenter::frameKey).toByteArray(),
                 window->saveGeometry());
        window->close();
    }

    void showMainWindowOpensTheProgramsWindow() {
        // Earlier tests store a frame in the same user defaults, and the shared presenter should
        // not start from it.
        storedsettings::clear();
        quillet::UpdaterController updater;
        int calls = 0;
        quillet::showMainWindow(updater, true, [&] { ++calls; });
        MainWindowPresenter& shared = MainWindowPresenter::shared();
        QPointer<QMainWindow> window = shared.window();
        QVERIFY(window);
        QCOMPARE(quillet::MainWindowModel::shared().selection(),
                 std::optional(MainSidebarItem::settings()));
        quillet::showMainWindow(updater, false, [&] { calls += 10; });
        QCOMPARE(shared.window(), window.data());
        quillet::MainWindowModel::shared().onChanged();
        // The first callback would add 1 and the second adds 10, so exactly 10 means that only the
        // second ran.
        QCOMPARE(calls, 10);
        window->close();
        QVERIFY(!shared.window());
    }
};

// Written by hand instead of using QTEST_MAIN, since the platform variable has to be set before
// QApplication is constructed.
int main(int argc, char** argv) {
    // One screen roomier than the offscreen default of 800 × 600, so the window fits on it as
    // it would on a desktop, and no frame around windows, so frames compare exactly.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"windowFrameMargins": false, "screens": [{"name": "Main", "x": 0, "y": 0,
            "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") <
            0)
        qFatal("could not write the screen configuration");
    // Closing writes out what is still buffered, before the platform plugin reads the file.
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    QApplication app(argc, argv);
    TestMainWindowPresenter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window_presenter.moc"
