/*
 * Puts the public server interface in front of an HttpDaemon that listen() creates and that does
 * the serving. Requests reach the handler from the daemon, and replies go back to it through
 * HttpResponder. Until listen() succeeds there is no daemon, and the calls that need one give
 * false or 0 or do nothing.
 */
#include "gateway/http/httpserver.h"

#include "gateway/http/httpdaemon.h"

#include <QJsonDocument>
#include <QJsonObject>

HttpResponder::HttpResponder(std::weak_ptr<PendingExchange> exchange)
    : m_exchange(std::move(exchange))
{}

void HttpResponder::reply(const HttpReply &reply) const
{
    // The locked pointer keeps the exchange alive through answer(), even if the daemon lets go of
    // it meanwhile.
    if (const std::shared_ptr<PendingExchange> exchange = m_exchange.lock())
        exchange->daemon->answer(*exchange, reply);
}

HttpServer::HttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{}

// Defined here because destroying m_daemon needs the complete HttpDaemon.
HttpServer::~HttpServer() = default;

bool HttpServer::listen(const QHostAddress &address, quint16 port, const Limits &limits,
                        std::shared_ptr<TlsPair> tls)
{
    m_daemon = std::make_unique<HttpDaemon>(m_handler, limits);
    // Connected before start(), so that whatever it signals while starting is passed on.
    connect(m_daemon.get(), &HttpDaemon::noticed, this, &HttpServer::noticed);
    connect(m_daemon.get(), &HttpDaemon::answered, this, &HttpServer::answered);
    if (m_daemon->start(address, port, std::move(tls)))
        return true;
    m_errorString = QStringLiteral("cannot listen on %1 port %2: %3")
                        .arg(address.toString())
                        .arg(port)
                        .arg(m_daemon->errorString());
    // Only after its error text is copied out, since that text lives in the daemon.
    m_daemon.reset();
    return false;
}

bool HttpServer::replaceTls(std::shared_ptr<TlsPair> tls)
{
    return m_daemon && m_daemon->replaceTls(std::move(tls));
}

quint16 HttpServer::serverPort() const
{
    return m_daemon ? m_daemon->port() : 0;
}

QString HttpServer::errorString() const
{
    return m_errorString;
}

void HttpServer::stopListening()
{
    if (m_daemon)
        m_daemon->stopListening();
}

HttpReply JsonErrorReply(int status, const QString &code, const QString &message)
{
    const QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    HttpReply reply;
    reply.status = status;
    reply.body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
    return reply;
}
