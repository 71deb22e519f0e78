#pragma once

// gateway/http: the HTTP server, on the event loop; knows nothing of SMS.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <utility>

class HttpDaemon;
class TlsPair;

struct HttpRequest
{
    QByteArray method;                     // "GET", "POST", ...
    QString path;                          // decoded path, no query: "/v1/messages/42"
    QUrlQuery query;                       // repeated keys kept (to=1&to=2); read values
                                           // with QUrl::FullyDecoded
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;                       // whole body, at most Limits::maxBodyBytes
    QHostAddress peer;
};

struct HttpReply
{
    int status = 200;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers; // extra headers (Retry-After, ...)
    QByteArray body;
};

struct PendingExchange;

// A handle to answer one request once, now or later (the connection is suspended until then);
// answering after the client went away, or a second time, does nothing. Copyable.
class HttpResponder
{
public:
    explicit HttpResponder(std::weak_ptr<PendingExchange> exchange);
    void reply(const HttpReply &reply) const;

private:
    std::weak_ptr<PendingExchange> m_exchange;
};

// An HTTP/1.1 server on the event loop's thread. It answers on its own, without calling the
// handler, a body over the limit (by Content-Length at once, a chunked one while it is still
// arriving, over TLS once the rest is dropped: no body is ever held beyond the limit), a header
// section over its limit and clients idle for too long; it closes a connection whose header
// section, or whole request, takes longer than its deadline to arrive, however steadily it
// trickles. Connections past the cap wait, unaccepted, until one ends; one past a client's own cap
// is refused at once, so that one client cannot take every connection.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxBodyBytes = 64 * 1024;
        int maxConnections = 256;
        // Open at once from one client address.
        int maxConnectionsPerClient = 32;
        int maxHeaderBytes = 16 * 1024;
        int idleTimeoutSeconds = 30;
        // From accepting, or from the previous answer, until the header section is in: also
        // how long a kept-alive connection may wait for its next request.
        int headerDeadlineSeconds = 10;
        // From the same point until the whole request is in: twice the idle time, so that a
        // body merely stalled is still the idle timeout's to close.
        int requestDeadlineSeconds = 60;
    };
    using Handler = std::function<void(const HttpRequest &, const HttpResponder &)>;

    explicit HttpServer(Handler handler, QObject *parent = nullptr);
    ~HttpServer() override;

    // Port 0: any. With a certificate and key, HTTPS only; a client speaking plain HTTP to it
    // is closed on, as one whose handshake fails.
    bool listen(const QHostAddress &address, quint16 port, const Limits &limits,
                std::shared_ptr<TlsPair> tls = {});
    // The pair the next TLS handshakes get; the connections open keep theirs. False when the
    // server does not speak TLS.
    bool replaceTls(std::shared_ptr<TlsPair> tls);
    quint16 serverPort() const;
    QString errorString() const;
    // Takes no new connections; requests in progress still get their answers.
    void stopListening();

signals:
    // What the server met or did on its own that an operator may want to know (a connection
    // refused or cut, a message of the HTTP library), of a kind and about a subject (a client's
    // address, or the message itself). A client can make these without end: the receiver
    // decides how many lines they are worth.
    void noticed(const QString &kind, const QString &subject, const QString &line);
    // An answer went out to a request from client: the handler's, or one the server gave on
    // its own.
    void answered(int status, const QHostAddress &client);

private:
    std::unique_ptr<HttpDaemon> m_daemon;
    Handler m_handler;
    QString m_errorString;
};

// The one writer of every error body: {"error": {"code": ..., "message": ...}}.
HttpReply JsonErrorReply(int status, const QString &code, const QString &message);
