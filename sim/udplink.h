#pragma once

#include "sim/peer.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

// The module's UDP side: every datagram is one delivery, and whatever is sent goes to the
// address and port the peer's datagram came from. A flood is read MostDatagramsPerTurn at a
// time, so that typed commands and timers still get their turn.
class UdpLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int MostDatagramsPerTurn = 64;

    explicit UdpLink(QObject *parent = nullptr);

    // False with the reason in error when the port cannot be had. The port is not shared,
    // so a second simulator on the same port fails instead of stealing datagrams.
    bool bind(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;

    bool send(const Peer &peer, const QByteArray &bytes);

signals:
    void delivery(const Peer &peer, const QByteArray &bytes);

private:
    void readDatagrams();

    QUdpSocket m_socket;
    QTimer m_readMore;
};
