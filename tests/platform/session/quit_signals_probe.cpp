// A program that ends the way Quillet does when asked to by a signal: it prints "ready" once
// its handlers are in place, then the number of the signal that asked it to quit, and exits 0
// from its event loop. With --ignore-hup it starts with SIGHUP ignored, as nohup does.
#include "platform/session/quit_signals.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--ignore-hup") == 0)
        std::signal(SIGHUP, SIG_IGN);
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    quillet::QuitSignals quitSignals;
    if (!quitSignals.isListening())
        return 2;
    QObject::connect(&quitSignals, &quillet::QuitSignals::quitRequested, [&out](int signalNumber) {
        out << signalNumber << Qt::endl;
        QCoreApplication::quit();
    });
    out << "ready" << Qt::endl;
    return app.exec();
}
