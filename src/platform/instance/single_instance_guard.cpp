#include "platform/instance/single_instance_guard.h"

#include "platform/windows/x11_window_hints.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

namespace quillet {

Q_LOGGING_CATEGORY(lcInstance, "com.quillet.app.instance")

namespace {

// One line per request. A running instance drops a line it does not know, so an earlier
// release never takes a toggle for "activate": the launch hears no answer.
constexpr QByteArrayView activateMessage = "activate\n";
constexpr QByteArrayView togglePanelMessage = "toggle-panel\n";
// A toggle may carry the launch's startup id: "toggle-panel <id>\n".
constexpr QByteArrayView togglePanelWithIdPrefix = "toggle-panel ";
constexpr qsizetype longestStartupId = 256;
constexpr qsizetype longestMessage = togglePanelWithIdPrefix.size() + longestStartupId + 1;
constexpr QByteArrayView confirmMessage = "ok\n";
constexpr int handOverTimeoutMs = 3000;
// The running instance may be between taking the lock and listening.
constexpr int connectRetryMs = 100;
constexpr int serveTimeoutMs = 2000;

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& name, QObject* parent)
    : QObject(parent)
    , m_name(name) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_server)
        m_server->close(); // removes the socket file before the lock goes
}

QString SingleInstanceGuard::lockPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') +
           m_name + QStringLiteral(".lock");
}

QString SingleInstanceGuard::socketPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') +
           m_name + QStringLiteral(".socket");
}

SingleInstanceGuard::Role SingleInstanceGuard::claim() {
    if (m_lock && m_lock->isLocked())
        return Role::primary;
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Held for the whole run: only a dead owner makes it stale, never its age.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen();
        return Role::primary;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        if (takeBackDamagedLock()) {
            listen();
            return Role::primary;
        }
        return Role::secondary;
    }
    qCWarning(lcInstance, "cannot create the instance lock %s, running unguarded",
              qPrintable(lockPath()));
    return Role::primary;
}

bool SingleInstanceGuard::takeBackDamagedLock() {
    // A lock that names a process is QLockFile's to judge, and tryLock has judged it: had that
    // process been gone, the lock would be ours by now. Only a lock it cannot read at all (cut
    // short, overwritten) would otherwise stand for ever.
    if (m_lock->getLockInfo(nullptr, nullptr, nullptr) || someoneListens())
        return false;
    // The same guard QLockFile takes when it removes a stale lock, so that two launches never
    // remove each other's fresh lock.
    QLockFile removal(lockPath() + QStringLiteral(".rmlock"));
    if (!removal.tryLock(0) || m_lock->getLockInfo(nullptr, nullptr, nullptr))
        return false;
    // A live holder keeps its lock file locked (flock) whatever the file says: then the
    // removal fails, the file stays and so does the lock.
    m_lock->removeStaleLockFile();
    if (!m_lock->tryLock(0))
        return false;
    qCWarning(lcInstance, "took back the unreadable instance lock %s", qPrintable(lockPath()));
    return true;
}

bool SingleInstanceGuard::someoneListens() const {
    // Connecting to a local socket is decided at once: a listener accepts (or is still
    // accepting), a left-over socket file refuses, a missing one is not found.
    QLocalSocket probe;
    probe.connectToServer(socketPath());
    const bool nobody = probe.state() == QLocalSocket::UnconnectedState &&
                        (probe.error() == QLocalSocket::ServerNotFoundError ||
                         probe.error() == QLocalSocket::ConnectionRefusedError);
    probe.abort();
    return !nobody;
}

void SingleInstanceGuard::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here belongs to a crashed instance.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath())) {
        qCWarning(lcInstance, "cannot listen on %s: %s", qPrintable(socketPath()),
                  qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

void SingleInstanceGuard::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A client that says nothing useful is dropped; it never holds a connection open.
    QTimer::singleShot(serveTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() > 2 * longestMessage) {
            socket->abort();
            return;
        }
        if (!socket->canReadLine())
            return;
        const QByteArray line = socket->readLine();
        QByteArray startupId;
        if (line.startsWith(togglePanelWithIdPrefix) && line.endsWith('\n'))
            startupId = line.sliced(togglePanelWithIdPrefix.size()).chopped(1);
        const bool toggle =
            line == togglePanelMessage || (!startupId.isEmpty() && isUsableStartupId(startupId));
        if (!toggle && line != activateMessage) {
            socket->abort();
            return;
        }
        socket->write(confirmMessage.data(), confirmMessage.size());
        socket->flush();
        socket->disconnectFromServer();
        if (toggle)
            Q_EMIT panelToggleRequested(startupId);
        else
            Q_EMIT activationRequested();
    });
}

void SingleInstanceGuard::handOver(Request request, const QByteArray& startupId) {
    if (m_handingOver)
        return;
    m_handingOver = true;
    m_request = request;
    m_startupId = isUsableStartupId(startupId) ? startupId : QByteArray();
    m_handOverDeadline = new QTimer(this);
    m_handOverDeadline->setSingleShot(true);
    connect(m_handOverDeadline, &QTimer::timeout, this, [this] {
        qCWarning(lcInstance, "the running instance did not answer");
        finishHandOver(false);
    });
    m_handOverDeadline->start(handOverTimeoutMs);
    connectToRunning();
}

void SingleInstanceGuard::connectToRunning() {
    if (!m_handingOver)
        return;
    auto* client = new QLocalSocket(this);
    m_client = client;
    QByteArray message = m_request == Request::openMainWindow ? activateMessage.toByteArray()
                                                              : togglePanelMessage.toByteArray();
    if (m_request == Request::togglePanel && !m_startupId.isEmpty())
        message = togglePanelWithIdPrefix.toByteArray() + m_startupId + '\n';
    connect(client, &QLocalSocket::connected, client,
            [client, message] { client->write(message); });
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (client->canReadLine())
            finishHandOver(client->readLine() == confirmMessage);
    });
    connect(client, &QLocalSocket::errorOccurred, this,
            [this, client](QLocalSocket::LocalSocketError error) {
                if (m_client != client)
                    return;
                m_client = nullptr;
                client->deleteLater();
                if (error == QLocalSocket::ServerNotFoundError ||
                    error == QLocalSocket::ConnectionRefusedError)
                    QTimer::singleShot(connectRetryMs, this,
                                       &SingleInstanceGuard::connectToRunning);
            });
    client->connectToServer(socketPath());
}

void SingleInstanceGuard::finishHandOver(bool delivered) {
    if (!m_handingOver)
        return;
    m_handingOver = false;
    m_handOverDeadline->stop();
    if (m_client) {
        m_client->disconnect(this);
        m_client->abort();
        m_client->deleteLater();
        m_client = nullptr;
    }
    Q_EMIT handOverFinished(delivered);
}

} // namespace quillet
