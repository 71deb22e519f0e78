#include "link/tcpconnector.h"

#include <QTcpSocket>

#include <utility>

void TcpConnector::tryNextAddress()
{
    if (m_addresses.isEmpty()) {
        // Emitted last, so that a receiver may start a new attempt or destroy this one.
        emit failed(m_lastError, m_lastErrorText);
        return;
    }
    m_attempt = new QTcpSocket(this);
    connect(m_attempt, &QTcpSocket::connected, this, &TcpConnector::attemptSucceeded);
    connect(m_attempt, &QTcpSocket::errorOccurred, this, [this] {
        attemptFailed(m_attempt->error(), m_attempt->errorString());
        tryNextAddress();
    });
    m_attempt->connectToHost(m_addresses.takeFirst(), m_port);
}

void TcpConnector::attemptSucceeded()
{
    QTcpSocket *socket = std::exchange(m_attempt, nullptr);
    socket->disconnect(this);
    socket->setParent(nullptr);
    m_addresses.clear();
    emit connected(socket);
}

// Called from the attempt's own signal too, so the socket goes from the event loop.
void TcpConnector::closeAttempt()
{
    if (!m_attempt)
        return;
    m_attempt->disconnect(this);
    m_attempt->abort();
    m_attempt->deleteLater();
    m_attempt = nullptr;
}
