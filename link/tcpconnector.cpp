/*
 * Holds the bookkeeping around the connection attempts: which addresses to try, and the error of
 * the latest failure.
 */
#include "link/tcpconnector.h"

#include <QSocketNotifier>

TcpConnector::TcpConnector(QObject *parent) : QObject(parent) {}

TcpConnector::~TcpConnector()
{
    abort();
}

void TcpConnector::start(const QList<QHostAddress> &addresses, quint16 port)
{
    // Drops a running attempt, so a second start replaces the first.
    abort();
    m_addresses = addresses;
    m_port = port;
    // Stands until an attempt fails, and so remains the error when the address list is empty.
    m_lastError = QAbstractSocket::HostNotFoundError;
    m_lastErrorText.clear();
    tryNextAddress();
}

void TcpConnector::abort()
{
    closeAttempt();
    m_addresses.clear();
}

void TcpConnector::attemptFailed(QAbstractSocket::SocketError error, const QString &text)
{
    m_lastError = error;
    m_lastErrorText = text;
    closeAttempt();
}
