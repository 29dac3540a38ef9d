// A stand-in for a launch of the program: claims the instance guard and reports on stdout.
// The primary keeps running and prints "activated" or "toggled" for every hand-over; a
// secondary hands over (a panel toggle when given --toggle-panel) and exits 0, or 1 when the
// running instance did not answer.
#include "platform/instance/single_instance_guard.h"

#include <QCoreApplication>
#include <QTextStream>

using quillet::SingleInstanceGuard;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    SingleInstanceGuard guard;
    if (guard.claim() == SingleInstanceGuard::Role::primary) {
        QObject::connect(&guard, &SingleInstanceGuard::activationRequested,
                         [&out] { out << "activated" << Qt::endl; });
        QObject::connect(&guard, &SingleInstanceGuard::panelToggleRequested,
                         [&out] { out << "toggled" << Qt::endl; });
        out << "primary" << Qt::endl;
        return app.exec();
    }
    out << "secondary" << Qt::endl;
    QObject::connect(&guard, &SingleInstanceGuard::handOverFinished,
                     [](bool delivered) { QCoreApplication::exit(delivered ? 0 : 1); });
    guard.handOver(app.arguments().contains(QStringLiteral("--toggle-panel"))
                       ? SingleInstanceGuard::Request::togglePanel
                       : SingleInstanceGuard::Request::openMainWindow,
                   qgetenv("DESKTOP_STARTUP_ID"));
    return app.exec();
}
