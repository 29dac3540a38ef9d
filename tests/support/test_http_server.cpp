/*
 * Plays scripted HTTP answers over real local sockets and records what clients send. Accepted
 * sockets are wrapped in a Connection that buffers bytes, parses one request at a time, has the
 * server record it and choose a response, then turns that response into timed writes. The
 * request's index in the server's list ties the parts together: signals, early-close reports and
 * the connection's own busy state use it. All of it runs from the event loop, so a test must keep
 * that loop turning while it waits.
 */
#include "support/test_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace quillet::test {

namespace {

// The fallback keeps the status line well formed for a code not listed here; HTTP clients go by
// the number, not the phrase.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// `from` lets a caller resume behind an earlier match; -1 means no further match.
int findHeader(const QList<HttpHeader>& headers, QByteArrayView name, int from = 0) {
    for (int i = from; i < headers.size(); ++i) {
        if (headers[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

// An absent header and one sent with an empty value both come back empty; hasHeader() tells them
// apart.
QByteArray RecordedRequest::header(QByteArrayView name) const {
    const int i = findHeader(headers, name);
    return i < 0 ? QByteArray() : headers[i].value;
}

bool RecordedRequest::hasHeader(QByteArrayView name) const {
    return findHeader(headers, name) >= 0;
}

int RecordedRequest::headerCount(QByteArrayView name) const {
    int count = 0;
    // Each search resumes one past the last match: with Content-Type, Accept, content-type, i goes
    // 0, 2, -1 and the count is 2.
    for (int i = findHeader(headers, name); i >= 0; i = findHeader(headers, name, i + 1))
        ++count;
    return count;
}

ScriptedResponse ScriptedResponse::json(int status, const QByteArray& body) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.pieces = {body};
    return response;
}

ScriptedResponse ScriptedResponse::eventStream(const QList<QByteArray>& pieces, int pieceDelayMs) {
    ScriptedResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    response.pieces = pieces;
    response.framing = Framing::Chunked;
    response.pieceDelayMs = pieceDelayMs;
    return response;
}

ScriptedResponse ScriptedResponse::closeDelimitedEventStream(const QList<QByteArray>& pieces,
                                                             Ending ending, int pieceDelayMs) {
    // Starts from the chunked answer, then replaces the framing, so the pieces go out raw, without
    // chunk sizes.
    ScriptedResponse response = eventStream(pieces, pieceDelayMs);
    response.framing = Framing::UntilClose;
    response.ending = ending;
    return response;
}

ScriptedResponse ScriptedResponse::redirect(int status, const QByteArray& location) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Location", location}};
    return response;
}

ScriptedResponse ScriptedResponse::stall() {
    ScriptedResponse response;
    // Without a head, play() queues a single empty step and goes straight to the ending. The
    // request stays unanswered, so a client that gives up counts as having closed early.
    response.sendHead = false;
    response.ending = Ending::Stall;
    return response;
}

ScriptedResponse ScriptedResponse::drop() {
    ScriptedResponse response;
    response.sendHead = false;
    response.ending = Ending::DropConnection;
    return response;
}

// One TCP connection: reads requests one after another and plays each scripted answer.
class TestHttpServer::Connection : public QObject {
public:
    // Ownership runs server, connection, socket: deleting the connection frees its socket, and
    // deleting the server frees both.
    Connection(TestHttpServer* server, QTcpSocket* socket, int serial)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
        , m_serial(serial) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readAvailable);
        connect(socket, &QTcpSocket::disconnected, this, &Connection::disconnected);
    }

private:
    struct Step {
        int delayMs = 0;
        QByteArray bytes;
    };

    void readAvailable() {
        // Bytes are taken in even during an answer, but a request sent ahead is not parsed until
        // finish() gets to it, which keeps answers in request order.
        m_buffer += m_socket->readAll();
        if (m_answering < 0 && !m_closing)
            parseRequest();
    }

    // Consumes nothing until head and body are both complete; an early return leaves the buffer
    // whole, and the next readyRead parses it again from the start.
    void parseRequest() {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        RecordedRequest request;
        request.connection = m_serial;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Request bodies come with Content-Length; chunked uploads are not needed here.
        const qsizetype bodyLength = request.header("Content-Length").toLongLong();
        // With headEnd at 50 and a Content-Length of 10, the body starts at 54 and the buffer must
        // hold 64 bytes. A missing Content-Length reads as 0, so no body is awaited.
        const qsizetype bodyStart = headEnd + 4;
        if (m_buffer.size() - bodyStart < bodyLength)
            return;
        request.body = m_buffer.mid(bodyStart, bodyLength);
        m_buffer.remove(0, bodyStart + bodyLength);
        // Set afresh for each request and before play(), which may raise it to true but does not
        // lower it.
        m_closeAfter = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;

        // record() emits requestReceived before the response is chosen, so a directly connected
        // slot can still enqueue the answer to this very request.
        const int index = m_server->record(request);
        m_answering = index;
        play(m_server->responseFor(m_server->requests()[index]));
    }

    // Copies all it needs out of the response into m_steps and m_ending, because the response is a
    // temporary and later steps run from timers.
    void play(const ScriptedResponse& response) {
        m_steps.clear();
        m_next = 0;
        m_ending = response.ending;
        qint64 bodySize = 0;
        for (const QByteArray& piece : response.pieces)
            bodySize += piece.size();
        // With UntilClose the closing is what marks the end of the body, so even a Complete ending
        // must close the connection.
        if (response.framing == ScriptedResponse::Framing::UntilClose ||
            (response.announcedLength && *response.announcedLength != bodySize))
            m_closeAfter = true;

        if (response.sendHead) {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                              reasonPhrase(response.status) + "\r\n";
            for (const HttpHeader& header : response.headers)
                head += header.name + ": " + header.value + "\r\n";
            switch (response.framing) {
            case ScriptedResponse::Framing::ContentLength:
                head += "Content-Length: " +
                        QByteArray::number(response.announcedLength.value_or(bodySize)) + "\r\n";
                break;
            case ScriptedResponse::Framing::Chunked:
                head += "Transfer-Encoding: chunked\r\n";
                break;
            case ScriptedResponse::Framing::UntilClose:
                head += "Connection: close\r\n";
                break;
            }
            head += "\r\n";
            m_steps.append({response.headDelayMs, head});
            for (const QByteArray& piece : response.pieces) {
                if (piece.isEmpty())
                    continue; // an empty chunk would end a chunked body
                // Chunk sizes are hexadecimal: a piece of 26 bytes goes out as "1a", CRLF, the
                // bytes, CRLF.
                if (response.framing == ScriptedResponse::Framing::Chunked)
                    m_steps.append({response.pieceDelayMs, QByteArray::number(piece.size(), 16) +
                                                               "\r\n" + piece + "\r\n"});
                else
                    m_steps.append({response.pieceDelayMs, piece});
            }
            // The zero-size chunk marks a chunked body as finished. The other endings leave it out
            // so that the client can tell the answer was cut short.
            if (response.framing == ScriptedResponse::Framing::Chunked &&
                m_ending == ScriptedResponse::Ending::Complete)
                m_steps.append({0, "0\r\n\r\n"});
        } else {
            // The empty step writes nothing but carries headDelayMs, so the ending can be delayed
            // too.
            m_steps.append({response.headDelayMs, QByteArray()});
        }
        runSteps();
    }

    // Writes steps until one has to wait, then returns and is called again by the timer. With
    // delays 0, 50, 50 the first call writes step 0 and arms a timer, the second writes step 1 and
    // arms another, the third writes step 2 and finishes.
    void runSteps() {
        while (m_next < m_steps.size()) {
            const Step& step = m_steps[m_next];
            // m_waited tells the timer's call that this step's delay is over; without it the same
            // step would be put off again and again.
            if (step.delayMs > 0 && !m_waited) {
                m_waited = true;
                QTimer::singleShot(step.delayMs, this, &Connection::runSteps);
                return;
            }
            m_waited = false;
            m_socket->write(step.bytes);
            ++m_next;
        }
        finish();
    }

    void finish() {
        switch (m_ending) {
        case ScriptedResponse::Ending::Complete:
            // Marked idle first: from here a client closing the connection is no longer early, and
            // parseRequest() may set a new index.
            m_answering = -1;
            if (m_closeAfter) {
                close();
            } else if (!m_buffer.isEmpty()) {
                // These bytes have already left the socket, so no readyRead will announce them
                // again; a request sent ahead would hang without this call.
                parseRequest();
            }
            break;
        case ScriptedResponse::Ending::DropConnection:
            close();
            break;
        case ScriptedResponse::Ending::Reset:
            reset();
            break;
        // m_answering stays set, so further requests on this connection are buffered but not
        // answered, and the client's closing is reported.
        case ScriptedResponse::Ending::Stall:
            break;
        }
    }

    void close() {
        // Set before disconnecting, since disconnected() can run inside that call and would
        // otherwise blame the client. Bytes still waiting are written before the socket closes.
        m_closing = true;
        m_socket->disconnectFromHost();
    }

    // A zero linger time makes close() send RST instead of FIN; what was written goes first.
    void reset() {
        m_closing = true;
        // abort() discards Qt's write buffer, so the pieces must be handed to the system first.
        m_socket->flush();
        const linger abortive{1, 0};
        if (::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                         sizeof abortive) != 0)
            qWarning("test server: SO_LINGER failed, the connection ends with FIN");
        m_socket->abort();
    }

    void disconnected() {
        // Counts as early when the server did not start the closing and an answer was still under
        // way.
        if (!m_closing && m_answering >= 0)
            m_server->noteClientClosed(m_answering);
        m_answering = -1;
        m_steps.clear();
        // Deferred because this runs inside a signal of the socket, which is a child of this
        // object.
        deleteLater();
    }

    TestHttpServer* m_server;
    QTcpSocket* m_socket;
    int m_serial;
    QByteArray m_buffer;
    QList<Step> m_steps;
    qsizetype m_next = 0;
    bool m_waited = false;
    ScriptedResponse::Ending m_ending = ScriptedResponse::Ending::Complete;
    int m_answering = -1; // index of the request whose answer is still being played
    // Acted on by finish() for a Complete ending; the other endings settle the connection's fate
    // themselves.
    bool m_closeAfter = false;
    bool m_closing = false;
};

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this)) {
    // A failure to listen is just a warning here; isListening() lets the suite check for it.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qWarning("test server could not listen: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the loop empties the queue. The
        // serial is raised before use and so starts at 1.
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            new Connection(this, socket, ++m_connectionSerial);
    });
}

TestHttpServer::~TestHttpServer() {
    m_server->close();
}

bool TestHttpServer::isListening() const {
    return m_server->isListening();
}

quint16 TestHttpServer::port() const {
    return m_server->serverPort();
}

QUrl TestHttpServer::url(const QString& path, const QString& host) const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port());
    url.setPath(path);
    return url;
}

void TestHttpServer::enqueue(const ScriptedResponse& response) {
    m_queue.append(response);
}

void TestHttpServer::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

bool TestHttpServer::clientClosedEarly(int index) const {
    return m_closedEarly.contains(index);
}

int TestHttpServer::clientClosedEarlyCount() const {
    return int(m_closedEarly.size());
}

// Queued responses are used up one by one, across all connections; the handler stays and serves
// whatever comes after them.
ScriptedResponse TestHttpServer::responseFor(const RecordedRequest& request) {
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    if (m_handler)
        return m_handler(request);
    qWarning("test server: no response scripted for %s %s", request.method.constData(),
             request.target.constData());
    return ScriptedResponse::json(500, "{\"error\":\"no response scripted\"}");
}

int TestHttpServer::record(RecordedRequest request) {
    // Stored before the signal so that a slot can look up the request by its index. Requests are
    // appended and not removed, which keeps indices valid.
    m_requests.append(std::move(request));
    const int index = int(m_requests.size()) - 1;
    Q_EMIT requestReceived(index);
    return index;
}

void TestHttpServer::noteClientClosed(int index) {
    m_closedEarly.append(index);
    Q_EMIT clientClosedBeforeEnd(index);
}

} // namespace quillet::test
