#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <QtGlobal>

// A TCP port on 127.0.0.1 that nobody listens on, for as long as this lives: the socket is
// bound but never listens, so a connection to the port is refused, and no other test
// running at the same time can take the port meanwhile (the bind does not share it).
class UnlistenedTcpPort
{
public:
    UnlistenedTcpPort()
    {
        if (!m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
            qFatal("cannot bind a TCP port on 127.0.0.1: %s", qPrintable(m_socket.errorString()));
    }
    quint16 port() const { return m_socket.localPort(); }

private:
    QTcpSocket m_socket;
};
