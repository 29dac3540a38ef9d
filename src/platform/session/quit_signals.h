#pragma once

#include <QObject>

class QSocketNotifier;

namespace quillet {

// The signals with which a program is asked to end: SIGTERM (the session manager or systemd
// ending the session), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal gone). Each one
// becomes `quitRequested` on the event loop, so the program can quit the way its Quit command
// does instead of dying where it stands. The handler only writes the signal's number into a
// pipe, which is all a handler may safely do; a socket notifier reads it here.
//
// One per process. The handlers stay once made: a signal that arrives after this object is
// gone finds the program already ending and is dropped, and so is a burst while it quits. A
// signal the process was started with ignored (nohup) stays ignored.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place (false only when no pipe could be made).
    bool isListening() const { return m_notifier != nullptr; }

Q_SIGNALS:
    // Once for the signals that arrived since the last time; carries the first of them.
    void quitRequested(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quillet
