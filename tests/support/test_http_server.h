#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;

namespace quillet::test {

struct HttpHeader {
    QByteArray name;
    QByteArray value;

    bool operator==(const HttpHeader&) const = default;
};

// One request as the server read it off the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;         // the request target exactly as sent ("/v1/models")
    QList<HttpHeader> headers; // in the order received, names as sent
    QByteArray body;
    int connection = 0; // serial number of the TCP connection it came on, from 1

    // The first value of a header, names compared case-insensitively; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // How many times a header was sent (a client must not repeat Content-Type, say).
    int headerCount(QByteArrayView name) const;
};

// How the server answers one request. The defaults give "200, empty body, Content-Length: 0".
struct ScriptedResponse {
    enum class Framing {
        ContentLength, // "Content-Length" (the real size, or announcedLength)
        Chunked,       // "Transfer-Encoding: chunked", one HTTP chunk per body piece
        UntilClose,    // no length at all: the body ends when the server closes
    };
    enum class Ending {
        Complete,       // the response ends properly; the connection stays usable
        DropConnection, // after the pieces the server closes the connection (FIN; no final chunk)
        Reset,          // after the pieces the server resets the connection (RST; no final chunk)
        Stall,          // after the pieces the server sends nothing more, ever
    };

    int status = 200;
    QList<HttpHeader> headers; // sent after the status line, before the framing header
    QList<QByteArray> pieces;  // the body, written one piece at a time
    Framing framing = Framing::ContentLength;
    // Announced instead of the real size with Framing::ContentLength; the connection is closed
    // after such a response so that the surplus or missing bytes cannot confuse the next one.
    std::optional<qint64> announcedLength;
    int headDelayMs = 0;  // wait before the status line
    int pieceDelayMs = 0; // wait before each body piece
    bool sendHead = true; // false: no status line at all before the ending applies
    Ending ending = Ending::Complete;

    static ScriptedResponse json(int status, const QByteArray& body);
    // A chunked "text/event-stream" answer; each piece is its own HTTP chunk.
    static ScriptedResponse eventStream(const QList<QByteArray>& pieces, int pieceDelayMs = 0);
    // The same answer with "Connection: close" and neither a length nor chunks: the body ends
    // when the connection does, by the ending (DropConnection or Complete: FIN; Reset: RST).
    static ScriptedResponse closeDelimitedEventStream(const QList<QByteArray>& pieces,
                                                      Ending ending, int pieceDelayMs = 0);
    static ScriptedResponse redirect(int status, const QByteArray& location);
    // Reads the request, then never answers.
    static ScriptedResponse stall();
    // Reads the request, then closes the connection without a word. Qt sends a request again
    // once when its connection drops before any answer, so script this twice to see an error.
    static ScriptedResponse drop();
};

// A scripted HTTP/1.1 server on 127.0.0.1 with a port of the system's choosing. Requests are
// answered from the queue of scripted responses in arrival order, then by the handler; a
// request with neither is answered 500 with a warning. Every request is recorded, and the
// server notices when a client closes a connection before its response is complete (a
// cancellation that reached the socket). Everything closes with the server.
class TestHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://<host>:<port><path>"; another host name for the same server tests host checks.
    QUrl url(const QString& path = QString(),
             const QString& host = QStringLiteral("127.0.0.1")) const;

    void enqueue(const ScriptedResponse& response);
    void setHandler(Handler handler);

    const QList<RecordedRequest>& requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    // Whether the client closed the connection of request index before its answer was complete.
    bool clientClosedEarly(int index) const;
    int clientClosedEarlyCount() const;
    int connectionCount() const { return m_connectionSerial; }

Q_SIGNALS:
    void requestReceived(int index);
    void clientClosedBeforeEnd(int index);

private:
    class Connection;
    friend class Connection;

    ScriptedResponse responseFor(const RecordedRequest& request);
    int record(RecordedRequest request);
    void noteClientClosed(int index);

    QTcpServer* m_server = nullptr;
    QList<ScriptedResponse> m_queue;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    QList<int> m_closedEarly;
    int m_connectionSerial = 0;
};

} // namespace quillet::test
