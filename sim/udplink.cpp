/*
 * Turns datagrams into deliveries, a limited number per turn of the event loop. When some are left
 * over, the zero-interval timer m_readMore calls readDatagrams again after other events have had
 * their chance.
 */
#include "sim/udplink.h"

#include <QNetworkDatagram>

UdpLink::UdpLink(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpLink::readDatagrams);
    m_readMore.setSingleShot(true);
    m_readMore.setInterval(0);
    connect(&m_readMore, &QTimer::timeout, this, &UdpLink::readDatagrams);
}

bool UdpLink::bind(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_socket.bind(address, port, QAbstractSocket::DontShareAddress)) {
        return true;
    }
    *error = m_socket.errorString();
    return false;
}

quint16 UdpLink::port() const
{
    return m_socket.localPort();
}

bool UdpLink::send(const Peer &peer, const QByteArray &bytes)
{
    // A failed write returns -1, which never equals a size.
    return m_socket.writeDatagram(bytes, peer.address, peer.port) == bytes.size();
}

void UdpLink::readDatagrams()
{
    for (int read = 0; read < MostDatagramsPerTurn; ++read) {
        if (!m_socket.hasPendingDatagrams()) {
            return;
        }
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        if (!datagram.isValid()) {
            return;
        }
        // An empty datagram is valid and is delivered too.
        emit delivery(Peer{LinkKind::Udp, datagram.senderAddress(), quint16(datagram.senderPort())},
                      datagram.data());
    }
    // With 100 waiting, 64 are read now and 36 on the timer's turn, without relying on another
    // readyRead.
    if (m_socket.hasPendingDatagrams()) {
        m_readMore.start();
    }
}
