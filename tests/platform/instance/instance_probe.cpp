// A stand-in for a launch of the program: claims the instance guard and reports on stdout.
// The primary keeps running and prints "activated" for every hand-over; a secondary hands
// over and exits 0, or 1 when the running instance did not answer.
#include "platform/instance/single_instance_guard.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    quillet::SingleInstanceGuard guard;
    if (guard.claim() == quillet::SingleInstanceGuard::Role::primary) {
        QObject::connect(&guard, &quillet::SingleInstanceGuard::activationRequested,
                         [&out] { out << "activated" << Qt::endl; });
        out << "primary" << Qt::endl;
        return app.exec();
    }
    out << "secondary" << Qt::endl;
    QObject::connect(&guard, &quillet::SingleInstanceGuard::handOverFinished,
                     [](bool delivered) { QCoreApplication::exit(delivered ? 0 : 1); });
    guard.handOver();
    return app.exec();
}
