#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QTimer;

namespace quillet {

// Keeps one running instance per user. The first launch holds a lock file in the runtime
// folder and listens on a local socket beside it; a later launch finds the lock held, tells
// the running instance what it was asked for (which emits `activationRequested` or
// `panelToggleRequested`) and is expected to exit with 0.
// A lock left by a crashed instance is taken over, and so is a lock file that cannot be read
// (damaged) when nobody listens on the socket and no live process holds the file.
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary };
    // What a later launch asks of the running instance.
    enum class Request { openMainWindow, togglePanel };

    explicit SingleInstanceGuard(const QString& name = QStringLiteral("quillet"),
                                 QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // Primary when this process holds the lock (also when no lock can be made at all:
    // better two instances than none). Secondary when a running instance holds it.
    Role claim();

    // Secondary only: hands the request over to the running instance. Emits
    // `handOverFinished` with true once it confirmed, with false when it did not answer
    // within a few seconds (also when it is an earlier release that knows no such request).
    // A toggle carries the launch's startup id (DESKTOP_STARTUP_ID) when it has a usable one,
    // so that the panel it shows counts as this launch's window.
    void handOver(Request request = Request::openMainWindow,
                  const QByteArray& startupId = QByteArray());

    QString lockPath() const;
    QString socketPath() const;

Q_SIGNALS:
    void activationRequested();
    // startupId is the launch's, or empty.
    void panelToggleRequested(const QByteArray& startupId);
    void handOverFinished(bool delivered);

private:
    bool takeBackDamagedLock();
    bool someoneListens() const;
    void listen();
    void serve(QLocalSocket* socket);
    void connectToRunning();
    void finishHandOver(bool delivered);

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QLocalSocket* m_client = nullptr;
    QTimer* m_handOverDeadline = nullptr;
    bool m_handingOver = false;
    Request m_request = Request::openMainWindow;
    QByteArray m_startupId;
};

} // namespace quillet
