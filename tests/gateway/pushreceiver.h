#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

// The receiver of the gateway's pushes: a bare HTTP server on loopback (or HTTPS, with the
// certificate of listenTls) that keeps every request it gets (headers in lower case, body)
// and answers each as reply says.
class PushReceiver
{
public:
    struct Request
    {
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    enum class Reply {
        Status,        // 200, or 503 while it has refused fewer than refuseFirst
        EndlessBody,   // 200 and a body that never ends, written as fast as it is taken
        TricklingBody, // 200 and a body that never ends, a byte every 100 ms
        Silence,       // nothing at all
    };

    bool listen(quint16 port = 0)
    {
        // After a TLS handshake, or at once without TLS.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable,
                         [this] { accept(); });
        return m_server->listen(QHostAddress::LocalHost, port);
    }
    // Each connection's handshake with this certificate and key.
    bool listenTls(const QSslConfiguration &tls)
    {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(tls);
        m_server = std::move(server);
        return listen();
    }
    quint16 port() const { return m_server->serverPort(); }

    QList<Request> requests;
    Reply reply = Reply::Status;
    int refuseFirst = 0;
    // Called with each request once it is whole, before it is answered.
    std::function<void()> arrived;

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { readFrom(socket); });
            // A TLS client may have written before the handshake's end was taken up here.
            if (socket->bytesAvailable() > 0) {
                readFrom(socket);
            }
        }
    }

    void readFrom(QTcpSocket *socket)
    {
        m_received[socket] += socket->readAll();
        readRequest(socket);
    }

    void readRequest(QTcpSocket *socket)
    {
        const QByteArray &data = m_received[socket];
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        Request request;
        for (const QByteArray &line : data.left(end).split('\n').mid(1)) {
            const qsizetype colon = line.indexOf(':');
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (data.size() < end + 4 + length) {
            return;
        }
        request.body = data.mid(end + 4, length);
        requests.append(request);
        m_received.remove(socket);
        if (arrived) {
            arrived();
        }
        answer(socket);
    }

    void answer(QTcpSocket *socket)
    {
        static constexpr qsizetype PieceBytes = 64 * 1024;
        const QByteArray unending = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n";
        switch (reply) {
        case Reply::Status:
            socket->write(
                requests.size() <= refuseFirst
                    ? "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n"
                    : "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case Reply::EndlessBody:
            socket->write(unending);
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                if (socket->bytesToWrite() < PieceBytes)
                    socket->write(QByteArray(PieceBytes, 'x'));
            });
            break;
        case Reply::TricklingBody: {
            socket->write(unending);
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            timer->start(100);
            break;
        }
        case Reply::Silence:
            break;
        }
    }

    std::unique_ptr<QTcpServer> m_server = std::make_unique<QTcpServer>();
    QHash<QTcpSocket *, QByteArray> m_received;
};
