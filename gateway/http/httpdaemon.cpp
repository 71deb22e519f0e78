#include "gateway/http/httpdaemon.h"

#include "gateway/http/tlspair.h"

#include <QSocketNotifier>
#include <QUrl>

#include <gnutls/abstract.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {

// The library reads each request's header section and the body's pieces into a pool of its
// own, refusing itself (with a page of its own) a header section that does not fit. The pool
// is made twice the limit and a little more, so that a section just over the limit reaches us
// whole and is refused here, with the body every other error has.
constexpr size_t PoolReserveBytes = 8 * 1024;
// How much of a refused body is still read, so that the refusal reaches the client.
constexpr qint64 RefusedBodyDropBytes = 4 * 1024 * 1024;
// How often the connections are looked over for one past its request's deadline: it is
// closed up to this much late.
constexpr int DeadlineCheckMilliseconds = 1000;

void *OnRequestStarted(void *daemon, const char *uri, MHD_Connection *connection)
{
    return static_cast<HttpDaemon *>(daemon)->requestStarted(uri, connection);
}

void OnRequestEnded(void *daemon, MHD_Connection *connection, void **context,
                    MHD_RequestTerminationCode)
{
    static_cast<HttpDaemon *>(daemon)->requestEnded(connection,
                                                    static_cast<PendingExchange *>(*context));
}

// The connection keeps its daemon in its socket context, where the certificate callback,
// which is given nothing of ours, finds it.
void OnConnectionNotice(void *daemon, MHD_Connection *connection, void **socketContext,
                        MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        *socketContext = daemon;
        static_cast<HttpDaemon *>(daemon)->connectionStarted(connection);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        static_cast<HttpDaemon *>(daemon)->connectionClosed(connection);
    }
}

// The pair served now, for a handshake of one of our connections (the library keeps its
// connection as the TLS session's pointer).
int OnCertificateWanted(gnutls_session_t session, const gnutls_datum_t *, int,
                        const gnutls_pk_algorithm_t *, int, gnutls_pcert_st **chain,
                        unsigned int *chainLength, gnutls_privkey_t *key)
{
    auto *connection = static_cast<MHD_Connection *>(gnutls_session_get_ptr(session));
    const MHD_ConnectionInfo *info =
        connection != nullptr
            ? MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)
            : nullptr;
    if (info == nullptr || info->socket_context == nullptr)
        return -1;
    const TlsPair &pair = static_cast<const HttpDaemon *>(info->socket_context)->tls();
    *chain = pair.chain();
    *chainLength = pair.chainLength();
    *key = pair.key();
    return 0;
}

MHD_Result OnConnecting(void *daemon, const sockaddr *address, socklen_t)
{
    return static_cast<HttpDaemon *>(daemon)->mayConnect(QHostAddress(address)) ? MHD_YES : MHD_NO;
}

MHD_Result OnAccess(void *daemon, MHD_Connection *, const char *, const char *method, const char *,
                    const char *uploadData, size_t *uploadSize, void **context)
{
    auto *exchange = static_cast<PendingExchange *>(*context);
    if (exchange == nullptr)
        return MHD_NO;
    return static_cast<HttpDaemon *>(daemon)->access(*exchange, method, uploadData, uploadSize)
               ? MHD_YES
               : MHD_NO;
}

void OnLibraryMessage(void *daemon, const char *format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    static_cast<HttpDaemon *>(daemon)->libraryMessage(QString::fromLocal8Bit(text).trimmed());
}

MHD_Result AddHeader(void *headers, MHD_ValueKind, const char *key, const char *value)
{
    auto &hash = *static_cast<QHash<QByteArray, QByteArray> *>(headers);
    const QByteArray name = QByteArray(key).toLower();
    const auto existing = hash.find(name);
    if (existing == hash.end())
        hash.insert(name, QByteArray(value));
    else
        *existing += ", " + QByteArray(value);
    return MHD_YES;
}

// Sent with every answer: no content is taken for another type than it says, and no
// address of the gateway's (a page's fragment least of all) goes on to another site.
constexpr std::pair<const char *, const char *> EveryReplyHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

void Queue(MHD_Connection *connection, const HttpReply &reply)
{
    MHD_Response *response = MHD_create_response_from_buffer(
        size_t(reply.body.size()), const_cast<char *>(reply.body.constData()),
        MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", reply.contentType.constData());
    for (const auto &[name, value] : EveryReplyHeaders)
        MHD_add_response_header(response, name, value);
    for (const auto &[name, value] : reply.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    MHD_queue_response(connection, unsigned(reply.status), response);
    MHD_destroy_response(response);
}

// The refusal of a body that grew too large as it goes on the wire, for when the library
// cannot send it itself.
QByteArray BodyTooLargeText(const HttpReply &reply)
{
    QByteArray text = "HTTP/1.1 413 Content Too Large\r\n";
    text += "Content-Type: " + reply.contentType + "\r\n";
    text += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto &[name, value] : EveryReplyHeaders)
        text += QByteArray(name) + ": " + value + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text + reply.body;
}

// The request line and header lines as they came, near enough: the combined value of a
// repeated header counts once with its separator.
qsizetype HeaderSectionBytes(const PendingExchange &exchange)
{
    qsizetype bytes = exchange.request.method.size() + exchange.uri.size() + 12; // HTTP/1.1
    for (auto it = exchange.request.headers.cbegin(); it != exchange.request.headers.cend(); ++it)
        bytes += it.key().size() + it.value().size() + 4;
    return bytes;
}

HttpReply BodyTooLargeReply(qint64 limit)
{
    return JsonErrorReply(413, QStringLiteral("body-too-large"),
                          QStringLiteral("the body is over %1 bytes").arg(limit));
}

} // namespace

HttpDaemon::HttpDaemon(const HttpServer::Handler &handler, const HttpServer::Limits &limits)
    : m_handler(handler), m_limits(limits)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpDaemon::run);
    m_deadlineTimer.setInterval(DeadlineCheckMilliseconds);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &HttpDaemon::closeOverdueConnections);
}

HttpDaemon::~HttpDaemon()
{
    if (m_daemon == nullptr)
        return;
    // The library must not be stopped with a connection suspended.
    for (const auto &[raw, exchange] : m_exchanges) {
        if (exchange->suspended)
            answer(*exchange, JsonErrorReply(503, QStringLiteral("stopping"),
                                             QStringLiteral("the gateway is stopping")));
    }
    MHD_run(m_daemon);
    MHD_stop_daemon(m_daemon);
}

bool HttpDaemon::start(const QHostAddress &address, quint16 port, std::shared_ptr<TlsPair> tls)
{
    m_tls = std::move(tls);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr *bindAddress = nullptr;
    unsigned int flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&v6.sin6_addr, &bytes, sizeof bytes);
        bindAddress = reinterpret_cast<const sockaddr *>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(address.toIPv4Address());
        bindAddress = reinterpret_cast<const sockaddr *>(&v4);
    }
    if (m_tls)
        flags |= MHD_USE_TLS;
    // Without TLS the list ends at its first item.
    const MHD_OptionItem tlsOptions[] = {
        {m_tls ? MHD_OPTION_HTTPS_CERT_CALLBACK : MHD_OPTION_END, 0,
         reinterpret_cast<void *>(&OnCertificateWanted)},
        {MHD_OPTION_END, 0, nullptr},
    };
    m_daemon = MHD_start_daemon(
        flags, port, &OnConnecting, this, &OnAccess, this,   //
        MHD_OPTION_EXTERNAL_LOGGER, &OnLibraryMessage, this, //
        MHD_OPTION_SOCK_ADDR, bindAddress,                   //
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(m_limits.maxConnections),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(m_limits.idleTimeoutSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        2 * static_cast<size_t>(m_limits.maxHeaderBytes) + PoolReserveBytes, //
        MHD_OPTION_URI_LOG_CALLBACK, &OnRequestStarted, this,                //
        MHD_OPTION_NOTIFY_COMPLETED, &OnRequestEnded, this,                  //
        MHD_OPTION_NOTIFY_CONNECTION, &OnConnectionNotice, this,             //
        MHD_OPTION_ARRAY, tlsOptions, MHD_OPTION_END);
    if (m_daemon == nullptr)
        return false;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    m_notifier = new QSocketNotifier(info->epoll_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HttpDaemon::run);
    scheduleTimeout();
    return true;
}

bool HttpDaemon::replaceTls(std::shared_ptr<TlsPair> tls)
{
    if (!m_tls)
        return false;
    m_tls->successor = tls;
    m_tls = std::move(tls);
    return true;
}

quint16 HttpDaemon::port() const
{
    if (m_daemon == nullptr)
        return 0;
    return MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
}

void HttpDaemon::stopListening()
{
    if (m_daemon == nullptr)
        return;
    const MHD_socket listening = MHD_quiesce_daemon(m_daemon);
    if (listening != MHD_INVALID_SOCKET)
        ::close(listening);
}

PendingExchange *HttpDaemon::requestStarted(const char *uri, MHD_Connection *connection)
{
    auto exchange = std::make_shared<PendingExchange>();
    exchange->daemon = this;
    exchange->connection = connection;
    exchange->uri = QByteArray(uri);
    m_exchanges.emplace(exchange.get(), exchange);
    if (const auto tracked = m_connections.find(connection); tracked != m_connections.end())
        tracked->second.requestStarted = true;
    return exchange.get();
}

// The answer is out (or the request was given up): on a connection kept alive, the wait for
// the next request starts now.
void HttpDaemon::requestEnded(MHD_Connection *connection, PendingExchange *exchange)
{
    if (exchange != nullptr)
        m_exchanges.erase(exchange);
    if (const auto tracked = m_connections.find(connection); tracked != m_connections.end())
        awaitNextRequest(tracked->second);
}

bool HttpDaemon::access(PendingExchange &exchange, const char *method, const char *uploadData,
                        size_t *uploadSize)
{
    if (!exchange.headersSeen) {
        takeHeaders(exchange, method);
        return true;
    }
    const size_t size = std::exchange(*uploadSize, 0);
    if (exchange.bodyRefused)
        return dropRefusedBody(exchange, size);
    if (size != 0) {
        takeBodyPiece(exchange, uploadData, size);
        return true;
    }
    dispatch(exchange);
    return true;
}

void HttpDaemon::takeHeaders(PendingExchange &exchange, const char *method)
{
    exchange.headersSeen = true;
    if (const auto tracked = m_connections.find(exchange.connection);
        tracked != m_connections.end())
        tracked->second.headersIn = true;
    HttpRequest &request = exchange.request;
    request.method = QByteArray(method);
    const QUrl url = QUrl::fromEncoded(exchange.uri);
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);
    MHD_get_connection_values(exchange.connection, MHD_HEADER_KIND, &AddHeader, &request.headers);
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.peer = QHostAddress(info->client_addr);
    if (HeaderSectionBytes(exchange) > m_limits.maxHeaderBytes) {
        exchange.answered = true;
        send(exchange, JsonErrorReply(431, QStringLiteral("headers-too-large"),
                                      QStringLiteral("the header section is over %1 bytes")
                                          .arg(m_limits.maxHeaderBytes)));
        return;
    }
    bool known = false;
    const qint64 declared = request.headers.value("content-length").toLongLong(&known);
    if (known && declared > m_limits.maxBodyBytes)
        refuseBody(exchange);
}

void HttpDaemon::takeBodyPiece(PendingExchange &exchange, const char *data, size_t size)
{
    if (exchange.request.body.size() + qint64(size) > m_limits.maxBodyBytes) {
        refuseBody(exchange);
        return;
    }
    exchange.request.body.append(data, qsizetype(size));
}

// The library takes no answer while a body arrives, and would read a chunked one to its end
// before taking one: the refusal goes on the socket from here, and its sending side is shut so
// that the client sees the end. Closing at once on the bytes still coming would reset the
// connection, which can make the client's system drop the refusal unread; so they are read and
// dropped, up to a bound, before the library closes the connection. Under TLS nothing may be
// written past the library: the rest is dropped the same way, and the refusal is the library's
// answer once the body has ended.
void HttpDaemon::refuseBody(PendingExchange &exchange)
{
    exchange.bodyRefused = true;
    exchange.answered = true;
    exchange.request.body.clear();
    if (m_tls)
        return;
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const QByteArray refusal = BodyTooLargeText(BodyTooLargeReply(m_limits.maxBodyBytes));
    ::send(info->connect_fd, refusal.constData(), size_t(refusal.size()),
           MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(info->connect_fd, SHUT_WR);
    emit answered(413, exchange.request.peer);
}

void HttpDaemon::send(PendingExchange &exchange, const HttpReply &reply)
{
    Queue(exchange.connection, reply);
    emit answered(reply.status, exchange.request.peer);
}

bool HttpDaemon::dropRefusedBody(PendingExchange &exchange, size_t size)
{
    exchange.droppedBytes += qint64(size);
    if (size == 0 && m_tls) {
        Queue(exchange.connection, BodyTooLargeReply(m_limits.maxBodyBytes));
        return true;
    }
    return size != 0 && exchange.droppedBytes <= RefusedBodyDropBytes;
}

void HttpDaemon::dispatch(PendingExchange &exchange)
{
    if (const auto tracked = m_connections.find(exchange.connection);
        tracked != m_connections.end())
        tracked->second.requestTaken = true;
    exchange.handlerRunning = true;
    m_handler(exchange.request, HttpResponder(m_exchanges.at(&exchange)));
    exchange.handlerRunning = false;
    if (exchange.replyFromHandler) {
        send(exchange, *exchange.replyFromHandler);
        exchange.replyFromHandler.reset();
        return;
    }
    MHD_suspend_connection(exchange.connection);
    exchange.suspended = true;
}

void HttpDaemon::answer(PendingExchange &exchange, const HttpReply &reply)
{
    if (exchange.answered)
        return;
    exchange.answered = true;
    if (exchange.handlerRunning) {
        exchange.replyFromHandler = reply;
        return;
    }
    send(exchange, reply);
    exchange.suspended = false;
    MHD_resume_connection(exchange.connection);
    runSoon();
}

// The library has a bound of its own per address, but says only that some limit was reached:
// counted here, the refusal names the client.
bool HttpDaemon::mayConnect(const QHostAddress &client)
{
    if (m_perClient.value(client) < m_limits.maxConnectionsPerClient)
        return true;
    emit noticed(QStringLiteral("connection refused"), client.toString(),
                 QStringLiteral("http: a connection from %1 refused: %2 are open from there")
                     .arg(client.toString())
                     .arg(m_limits.maxConnectionsPerClient));
    return false;
}

void HttpDaemon::connectionStarted(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    ConnectionDeadline &deadline = m_connections[connection];
    deadline.client = QHostAddress(info->client_addr);
    deadline.tls = m_tls;
    awaitNextRequest(deadline);
    ++m_perClient[deadline.client];
    if (!m_deadlineTimer.isActive())
        m_deadlineTimer.start();
}

void HttpDaemon::connectionClosed(MHD_Connection *connection)
{
    if (const auto tracked = m_connections.find(connection); tracked != m_connections.end()) {
        const auto count = m_perClient.find(tracked->second.client);
        if (--*count == 0)
            m_perClient.erase(count);
        m_connections.erase(tracked);
    }
    if (m_connections.empty())
        m_deadlineTimer.stop();
    // Below the cap again, the library listens again only on its next run: make it come
    // now, so that a connection waiting to be accepted is not left until some other event.
    runSoon();
}

void HttpDaemon::awaitNextRequest(ConnectionDeadline &deadline) const
{
    deadline.headersDue = QDeadlineTimer(std::chrono::seconds(m_limits.headerDeadlineSeconds));
    deadline.requestDue = QDeadlineTimer(std::chrono::seconds(m_limits.requestDeadlineSeconds));
    deadline.requestStarted = false;
    deadline.headersIn = false;
    deadline.requestTaken = false;
}

// The idle timeout is reset by every byte, so a client trickling its request could hold a
// connection for ever. The library has no bound of its own on a header section or a whole
// request. The connections looked over are at most the cap.
void HttpDaemon::closeOverdueConnections()
{
    bool closedAny = false;
    for (auto &[connection, deadline] : m_connections) {
        if (deadline.requestTaken || deadline.closing)
            continue;
        if (!deadline.headersIn && deadline.headersDue.hasExpired()) {
            // One whose request line is not in yet is taken for idle (kept alive between
            // requests, or a browser's spare) and closed without a word.
            close(connection, deadline,
                  deadline.requestStarted
                      ? QStringLiteral("its header section was not in within %1 s")
                            .arg(m_limits.headerDeadlineSeconds)
                      : QString());
        } else if (deadline.requestDue.hasExpired()) {
            close(connection, deadline,
                  QStringLiteral("its request was not in within %1 s")
                      .arg(m_limits.requestDeadlineSeconds));
        } else {
            continue;
        }
        closedAny = true;
    }
    if (closedAny)
        runSoon();
}

// The socket is shut both ways, which the library sees on its next run as the client gone: it
// closes and forgets the connection itself.
void HttpDaemon::close(MHD_Connection *connection, ConnectionDeadline &deadline, const QString &why)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    ::shutdown(info->connect_fd, SHUT_RDWR);
    deadline.closing = true;
    if (!why.isEmpty())
        emit noticed(QStringLiteral("connection closed"), deadline.client.toString(),
                     QStringLiteral("http: a connection from %1 closed: %2")
                         .arg(deadline.client.toString(), why));
}

void HttpDaemon::libraryMessage(const QString &message)
{
    // Debian 12's library says this at every start, wherever the option stands: not news.
    if (message.startsWith(QLatin1String("MHD_OPTION_EXTERNAL_LOGGER is not the first option")))
        return;
    m_lastLibraryMessage = message;
    // While it starts, what goes wrong reaches the caller as errorString(), in its own line.
    if (m_daemon != nullptr)
        emit noticed(QStringLiteral("http library"), message, QStringLiteral("http: ") + message);
}

void HttpDaemon::run()
{
    m_runAgain = false;
    MHD_run(m_daemon);
    scheduleTimeout();
}

void HttpDaemon::scheduleTimeout()
{
    MHD_UNSIGNED_LONG_LONG milliseconds = 0;
    if (m_runAgain)
        m_timer.start(0);
    else if (MHD_get_timeout(m_daemon, &milliseconds) == MHD_YES)
        m_timer.start(int(std::min<MHD_UNSIGNED_LONG_LONG>(milliseconds, INT_MAX)));
    else
        m_timer.stop();
}
