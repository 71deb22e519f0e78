/*
 * Keeps one accepted socket in m_client, where null means the place is free, and turns its signals
 * into the link's own. m_peer is stored on connecting, so the client can still be named once its
 * socket has closed.
 */
#include "sim/tcplink.h"

#include <QTcpSocket>

namespace {

Peer PeerOf(const QTcpSocket *socket)
{
    return Peer{LinkKind::Tcp, socket->peerAddress(), socket->peerPort()};
}

} // namespace

TcpLink::TcpLink(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpLink::acceptPending);
}

// The client's socket goes with the server, and says it disconnected as it goes: that must
// not reach a link, or a simulator, that is itself being destroyed.
TcpLink::~TcpLink()
{
    if (m_client) {
        m_client->disconnect(this);
    }
}

bool TcpLink::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server.listen(address, port)) {
        return true;
    }
    *error = m_server.errorString();
    return false;
}

quint16 TcpLink::port() const
{
    return m_server.serverPort();
}

std::optional<Peer> TcpLink::client() const
{
    if (!m_client) {
        return std::nullopt;
    }
    return m_peer;
}

bool TcpLink::send(const Peer &peer, const QByteArray &bytes)
{
    // A report queued for an earlier client must not reach the one that took its place.
    if (!m_client || peer != m_peer) {
        return false;
    }
    // Success means the socket took the bytes into its buffer, not that they arrived.
    return m_client->write(bytes) == bytes.size();
}

void TcpLink::acceptPending()
{
    // Several connections may be waiting behind one signal, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_client) {
            refuse(socket);
            continue;
        }
        m_client = socket;
        // Qt stops reading from the system once this much is buffered; the default of 0 would
        // buffer without limit.
        m_client->setReadBufferSize(MostDeliveryBytes);
        m_peer = PeerOf(socket);
        connect(socket, &QTcpSocket::readyRead, this, &TcpLink::readClient);
        connect(socket, &QTcpSocket::disconnected, this, &TcpLink::dropClient);
        emit clientConnected(m_peer);
    }
}

void TcpLink::refuse(QTcpSocket *socket)
{
    // Taken before closing, because a closed socket no longer knows its peer.
    const Peer peer = PeerOf(socket);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    emit clientRefused(peer);
}

void TcpLink::readClient()
{
    const QByteArray bytes = m_client->read(MostDeliveryBytes);
    if (!bytes.isEmpty()) {
        emit delivery(m_peer, bytes);
    }
}

void TcpLink::dropClient()
{
    QTcpSocket *gone = m_client;
    // Cleared before the signal, so its receivers find no client. The socket is deleted later
    // because this slot runs inside its own signal.
    m_client = nullptr;
    gone->deleteLater();
    emit clientDisconnected(m_peer);
}
