/*
 * Tries a list of addresses one after another with non-blocking POSIX sockets and hands out the
 * first connection as a QTcpSocket. tryNextAddress starts an attempt and returns; a write notifier
 * then calls attemptEnded from the event loop, which either hands the descriptor over or records
 * the error and moves on. While an attempt is under way, m_descriptor holds its socket; -1 means
 * there is none.
 */
#include "link/tcpconnector.h"

#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Codes without a case of their own become UnknownSocketError; the strerror text passed along with
// the result still tells them apart.
QAbstractSocket::SocketError SocketErrorFromErrno(int number)
{
    switch (number) {
    case ECONNREFUSED:
        return QAbstractSocket::ConnectionRefusedError;
    case ETIMEDOUT:
        return QAbstractSocket::SocketTimeoutError;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return QAbstractSocket::NetworkError;
    case ECONNRESET:
        return QAbstractSocket::RemoteHostClosedError;
    case EADDRINUSE:
    case EADDRNOTAVAIL:
        return QAbstractSocket::AddressInUseError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

// The address in the form connect() takes; false for an address of no IP family.
bool ToSocketAddress(const QHostAddress &address, quint16 port, sockaddr_storage *storage,
                     socklen_t *length)
{
    // Clears the fields not set below, such as the IPv6 flow information.
    std::memset(storage, 0, sizeof(*storage));
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *ipv4 = reinterpret_cast<sockaddr_in *>(storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof(sockaddr_in);
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&ipv6->sin6_addr, &bytes, sizeof(bytes));
        // A link-local address names its interface, by number or by name.
        const QString scope = address.scopeId();
        bool numbered = false;
        const uint index = scope.toUInt(&numbered);
        // For fe80::1%2 the scope "2" is the index itself; for fe80::1%eth0 the number fails to
        // parse and the name is looked up. An unknown name gives 0, no particular interface.
        ipv6->sin6_scope_id =
            numbered ? index : uint(QNetworkInterface::interfaceIndexFromName(scope));
        *length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

} // namespace

void TcpConnector::tryNextAddress()
{
    while (!m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        sockaddr_storage storage;
        socklen_t length = 0;
        if (!ToSocketAddress(address, m_port, &storage, &length))
            continue;
        // Non-blocking, so that connect() does not hold up the event loop; close-on-exec, so that
        // a program started meanwhile does not inherit the connection.
        m_descriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_descriptor == -1) {
            attemptFailed(SocketErrorFromErrno(errno),
                          QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        if (::connect(m_descriptor, reinterpret_cast<sockaddr *>(&storage), length) == 0 ||
            errno == EINPROGRESS) {
            // Even an attempt that succeeded at once is reported from the event loop.
            m_writable = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Write);
            connect(m_writable.get(), &QSocketNotifier::activated, this,
                    &TcpConnector::attemptEnded);
            return;
        }
        attemptFailed(SocketErrorFromErrno(errno), QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Emitted last, so that a receiver may start a new attempt or destroy this one.
    emit failed(m_lastError, m_lastErrorText);
}

// A socket turns writable when its attempt ends either way, so only SO_ERROR tells success (0)
// from failure.
void TcpConnector::attemptEnded()
{
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        m_writable.reset();
        m_addresses.clear();
        // The member is cleared before the hand-over, so that closeAttempt, if a receiver of the
        // signal causes it, cannot close a descriptor the QTcpSocket now owns.
        handOver(std::exchange(m_descriptor, -1));
        return;
    }
    attemptFailed(SocketErrorFromErrno(error), QString::fromLocal8Bit(std::strerror(error)));
    tryNextAddress();
}

// Takes over the descriptor: it ends up in the emitted socket, which has no parent and is the
// receiver's to own, or is closed here.
void TcpConnector::handOver(int descriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState)) {
        const QString text = socket->errorString();
        delete socket;
        ::close(descriptor);
        emit failed(QAbstractSocket::UnknownSocketError, text);
        return;
    }
    emit connected(socket);
}

void TcpConnector::closeAttempt()
{
    // The notifier goes first, as it must not watch a closed descriptor, whose number the system
    // may give to the next socket.
    m_writable.reset();
    if (m_descriptor != -1)
        ::close(m_descriptor);
    m_descriptor = -1;
}
