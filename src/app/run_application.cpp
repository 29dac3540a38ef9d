#include "app/run_application.h"

#include "app/app_delegate.h"
#include "app/application_identity.h"
#include "platform/dialogs/qt_transfer_dialogs.h"
#include "platform/instance/single_instance_guard.h"
#include "platform/session/quit_signals.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

static void initApplicationResources() {
    Q_INIT_RESOURCE(quillet_application);
}

namespace quillet {

namespace {

// The panel, the tray and the clipboard are X11 code, so on a Wayland desktop the program
// runs on Xwayland (the xcb platform), whatever Qt would pick; the shortcut comes from the
// desktop's portal there. A platform the user names is kept, and without Xwayland Qt decides.
void runOnXwaylandInAWaylandSession() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland")
        return;
    qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace

int runApplication(int& argc, char** argv) {
    runOnXwaylandInAWaylandSession();
    // Read before Qt takes it for this process's own first window.
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    QApplication application(argc, argv);
    configureApplicationIdentity();
    initApplicationResources();
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillet.svg")));

    // The one argument of our own: the desktop's keyboard settings run it where they cannot
    // bind a global shortcut for us. Anything else is left alone, as it always was.
    const bool togglePanel =
        QCoreApplication::arguments().mid(1).contains(QStringLiteral("--toggle-panel"));

    SingleInstanceGuard instance;
    if (instance.claim() == SingleInstanceGuard::Role::secondary) {
        QObject::connect(&instance, &SingleInstanceGuard::handOverFinished, [](bool delivered) {
            if (!delivered)
                std::fprintf(stderr, "Quillet is running but did not answer.\n");
            QCoreApplication::exit(delivered ? 0 : 1);
        });
        instance.handOver(togglePanel ? SingleInstanceGuard::Request::togglePanel
                                      : SingleInstanceGuard::Request::openMainWindow,
                          startupId);
        return application.exec();
    }

    // The end of the session (SIGTERM), Ctrl+C and a closed terminal quit the way the Quit
    // command does: the last edit and the main window's frame are saved, and the status is 0.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application,
                     [] { QCoreApplication::quit(); });

    QtTransferDialogs dialogs;
    TransferDialogs::install(&dialogs);

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstanceGuard::activationRequested, &delegate,
                     &AppDelegate::handleSecondLaunch);
    QObject::connect(&instance, &SingleInstanceGuard::panelToggleRequested, &delegate,
                     &AppDelegate::handlePanelToggleRequest);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    if (togglePanel)
        delegate.handlePanelToggleRequest();
    const int status = application.exec();
    TransferDialogs::install(nullptr);
    return status;
}

} // namespace quillet
