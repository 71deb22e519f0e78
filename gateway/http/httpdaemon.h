#pragma once

#include "gateway/http/httpserver.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <unordered_map>

struct MHD_Connection;
struct MHD_Daemon;
class QSocketNotifier;

class HttpDaemon;
class TlsPair;

// One request from its first line to its answer. The daemon owns it; responders only look
// at it, so that one answering after the client went away finds nothing.
struct PendingExchange
{
    HttpDaemon *daemon = nullptr;
    MHD_Connection *connection = nullptr;
    QByteArray uri; // as the client sent it, with its query
    HttpRequest request;
    bool headersSeen = false;
    bool bodyRefused = false;
    qint64 droppedBytes = 0; // of a refused body
    bool handlerRunning = false;
    bool suspended = false; // waiting for an answer given after the handler returned
    bool answered = false;
    std::optional<HttpReply> replyFromHandler; // given before the handler returned
};

// What the deadlines need of one connection: when the header section and the whole request
// it waits for must be in, and whose it is.
struct ConnectionDeadline
{
    QHostAddress client;
    QDeadlineTimer headersDue;
    QDeadlineTimer requestDue;
    bool requestStarted = false; // its request line is in
    bool headersIn = false;
    bool requestTaken = false; // the handler has it; the deadline is over until it ends
    bool closing = false;
    // Under TLS, the pair served when it started, which holds every pair served since.
    std::shared_ptr<TlsPair> tls;
};

// The HTTP library's daemon run from our event loop, with no thread of its own: a socket
// notifier on its epoll descriptor and a timer for its timeouts drive it. It assembles each
// request, refuses one whose body passes the limit, and suspends a connection whose handler
// answers later.
class HttpDaemon : public QObject
{
    Q_OBJECT
public:
    HttpDaemon(const HttpServer::Handler &handler, const HttpServer::Limits &limits);
    ~HttpDaemon() override;

    // False with errorString() set when the address cannot be bound. With a pair, over TLS.
    bool start(const QHostAddress &address, quint16 port, std::shared_ptr<TlsPair> tls);
    // For the handshakes to come; false without TLS.
    bool replaceTls(std::shared_ptr<TlsPair> tls);
    // The pair served now; under TLS only.
    const TlsPair &tls() const { return *m_tls; }
    quint16 port() const;
    QString errorString() const { return m_lastLibraryMessage; }
    void stopListening();

    void answer(PendingExchange &exchange, const HttpReply &reply);

    // What the library's callbacks hand on.
    PendingExchange *requestStarted(const char *uri, MHD_Connection *connection);
    void requestEnded(MHD_Connection *connection, PendingExchange *exchange);
    bool access(PendingExchange &exchange, const char *method, const char *uploadData,
                size_t *uploadSize);
    bool mayConnect(const QHostAddress &client);
    void connectionStarted(MHD_Connection *connection);
    void connectionClosed(MHD_Connection *connection);
    void libraryMessage(const QString &message);

signals:
    void noticed(const QString &kind, const QString &subject, const QString &line);
    void answered(int status, const QHostAddress &client);

private:
    void takeHeaders(PendingExchange &exchange, const char *method);
    void takeBodyPiece(PendingExchange &exchange, const char *data, size_t size);
    void refuseBody(PendingExchange &exchange);
    bool dropRefusedBody(PendingExchange &exchange, size_t size);
    void dispatch(PendingExchange &exchange);
    // Every answer but the refusal of a body too large goes out here.
    void send(PendingExchange &exchange, const HttpReply &reply);
    void awaitNextRequest(ConnectionDeadline &deadline) const;
    void closeOverdueConnections();
    void close(MHD_Connection *connection, ConnectionDeadline &deadline, const QString &why);
    void run();
    // Asked for from inside a run too, where the run's own timeout must not override it.
    void runSoon()
    {
        m_runAgain = true;
        m_timer.start(0);
    }
    void scheduleTimeout();

    const HttpServer::Handler &m_handler;
    HttpServer::Limits m_limits;
    MHD_Daemon *m_daemon = nullptr;
    std::shared_ptr<TlsPair> m_tls;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_timer;
    bool m_runAgain = false;
    std::unordered_map<PendingExchange *, std::shared_ptr<PendingExchange>> m_exchanges;
    std::unordered_map<MHD_Connection *, ConnectionDeadline> m_connections;
    QHash<QHostAddress, int> m_perClient; // the connections open, by client address
    QTimer m_deadlineTimer;
    QString m_lastLibraryMessage;
};
