#pragma once

#include "sim/peer.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

// The module's TCP side: one client at a time. A second client is refused (its connection
// is accepted and closed at once), as a module with a single link would.
// Each batch of bytes that arrives together is one delivery, of at most MostDeliveryBytes:
// no more than that is taken off the socket at a time, so a client that streams without
// pause is slowed down by the kernel's flow control instead of filling memory.
class TcpLink : public QObject
{
    Q_OBJECT
public:
    // As much as one UDP datagram can carry; far more than any send request.
    static constexpr qint64 MostDeliveryBytes = 65536;

    explicit TcpLink(QObject *parent = nullptr);
    ~TcpLink() override;

    // False with the reason in error when the port cannot be had.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;
    std::optional<Peer> client() const;

    // False when peer is not the client connected now.
    bool send(const Peer &peer, const QByteArray &bytes);

signals:
    void clientConnected(const Peer &peer);
    void clientRefused(const Peer &peer);
    void clientDisconnected(const Peer &peer);
    void delivery(const Peer &peer, const QByteArray &bytes);

private:
    void acceptPending();
    void refuse(QTcpSocket *socket);
    void readClient();
    void dropClient();

    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
    Peer m_peer;
};
