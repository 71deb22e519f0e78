#include "link/winsock.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QUdpSocket>

#include <utility>

namespace {

bool isPort(qint32 port)
{
    return port >= 0 && port <= 65535;
}

QString describe(LinkError error, const QString &detail)
{
    const QString text = LinkErrorDescription(error);
    if (error != LinkError::Other || detail.isEmpty())
        return text;
    return text + QStringLiteral("（") + detail + QStringLiteral("）");
}

// Stops a socket at once without letting it raise anything more.
template <typename Socket> void dropSocket(QObject *owner, Socket *&socket)
{
    if (!socket)
        return;
    socket->disconnect(owner);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

} // namespace

Winsock::Winsock(QObject *parent) : QObject(parent)
{
    m_connectTimer.setSingleShot(true);
    // The connection timeout is the operator's: it never ends early, as a coarse timer may.
    m_connectTimer.setTimerType(Qt::PreciseTimer);
    m_pump.setSingleShot(true);
    m_pump.setInterval(0);
    connect(&m_pump, &QTimer::timeout, this, &Winsock::pump);
    connect(&m_connectTimer, &QTimer::timeout, this, &Winsock::connectTimedOut);
    connect(&m_connector, &TcpConnector::connected, this, &Winsock::tcpAttemptSucceeded);
    connect(&m_connector, &TcpConnector::failed, this, &Winsock::tcpAttemptFailed);
    connect(&m_senderResolver, &HostResolver::finished, this, &Winsock::senderResolved);
    connect(&m_targetResolver, &HostResolver::finished, this, &Winsock::targetResolved);
}

Winsock::~Winsock()
{
    Close();
}

bool Winsock::setProtocol(qint32 protocol)
{
    if (m_state != StateClosed)
        return fail(LinkError::WrongState);
    if (protocol != ProtocolTcp && protocol != ProtocolUdp)
        return fail(LinkError::InvalidValue);
    m_protocol = protocol;
    return true;
}

void Winsock::setRemoteHost(const QString &host)
{
    m_remoteHost = host;
}

bool Winsock::setRemotePort(qint32 port)
{
    if (!isPort(port))
        return fail(LinkError::InvalidValue);
    m_remotePort = port;
    return true;
}

bool Winsock::setLocalPort(qint32 port)
{
    if (m_udp)
        return fail(LinkError::WrongState);
    if (!isPort(port))
        return fail(LinkError::InvalidValue);
    m_localPort = port;
    return true;
}

void Winsock::Close()
{
    ++m_epoch;
    m_connectTimer.stop();
    m_pump.stop();
    m_connector.abort();
    dropSocket(this, m_tcp);
    dropSocket(this, m_udp);
    dropSocket(this, m_sendOnly);
    m_senderResolver.reset();
    m_acceptedSenders.clear();
    m_targetResolver.reset();
    m_unsent.clear();
    m_deliveries.clear();
    m_receiveBufferBytes = 0;
    m_current = {};
    m_peerEndTold = false;
    m_state = StateClosed;
}

// The name is looked up first and then each of its addresses gets one attempt, all within
// the connect timeout.
bool Winsock::Connect()
{
    if (m_protocol != ProtocolTcp || m_state != StateClosed)
        return fail(LinkError::WrongState);
    m_state = StateResolving;
    // The system's own limit is about two minutes: far too long for an operator to wait.
    m_connectTimer.start(m_connectTimeout);
    m_targetResolver.resolve(m_remoteHost);
    if (m_targetResolver.status() != HostResolver::Status::Pending)
        connectResolved();
    return true;
}

bool Winsock::Bind()
{
    if (m_protocol != ProtocolUdp || m_state != StateClosed)
        return fail(LinkError::WrongState);
    m_senderResolver.resolve(m_remoteHost);
    if (m_senderResolver.status() == HostResolver::Status::Failed)
        return fail(LinkError::HostNotFound);
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress::Any, quint16(m_localPort), QAbstractSocket::DontShareAddress)) {
        const LinkError error = LinkErrorFromSocketError(socket->error());
        const QString detail = socket->errorString();
        delete socket;
        m_senderResolver.reset();
        return fail(error, detail);
    }
    m_udp = socket;
    m_udp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferRequest);
    m_receiveBufferBytes =
        m_udp->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toLongLong();
    m_localPort = m_udp->localPort();
    m_acceptedSenders = m_senderResolver.addresses();
    connect(m_udp, &QUdpSocket::readyRead, this, &Winsock::schedulePump);
    connect(m_udp, &QUdpSocket::errorOccurred, this, &Winsock::udpErrorOccurred);
    m_state = StateOpen;
    return true;
}

bool Winsock::SendData(const QByteArray &data)
{
    if (m_protocol == ProtocolUdp)
        return sendDatagram(data);
    if (m_state != StateConnected)
        return fail(LinkError::WrongState);
    if (m_tcp->write(data) != data.size())
        return fail(LinkErrorFromSocketError(m_tcp->error()), m_tcp->errorString());
    return true;
}

void Winsock::GetData(QByteArray &data)
{
    data = std::exchange(m_current.data, {});
}

QString Winsock::lastErrorBoxText() const
{
    return BuildErrorBoxText(qint16(m_lastErrorNumber), m_lastErrorDescription);
}

QString Winsock::lastErrorLineText() const
{
    return BuildErrorLineText(qint16(m_lastErrorNumber), m_lastErrorDescription);
}

bool Winsock::fail(LinkError error, const QString &detail)
{
    m_lastErrorNumber = int(error);
    m_lastErrorDescription = describe(error, detail);
    return false;
}

void Winsock::raiseError(LinkError error, const QString &detail)
{
    raiseDescribedError(error, describe(error, detail));
}

void Winsock::raiseDescribedError(LinkError error, const QString &description)
{
    m_state = StateFailed;
    post([this, error, description] { emit Error(qint16(error), description); });
}

template <typename Event> void Winsock::post(Event event)
{
    QMetaObject::invokeMethod(
        this,
        [this, epoch = m_epoch, event] {
            if (epoch == m_epoch)
                event();
        },
        Qt::QueuedConnection);
}

void Winsock::schedulePump()
{
    if (!m_pump.isActive())
        m_pump.start();
}

// One turn's work: read what the UDP socket holds for a bounded time, then hand out a
// bounded batch. Whatever is left waits for the next turn, so the window keeps answering.
void Winsock::pump()
{
    readDatagrams();
    const quint64 epoch = m_epoch;
    int delivered = 0;
    qsizetype bytes = 0;
    while (delivered < MostDeliveriesPerTurn && bytes < MostDeliveredBytesPerTurn &&
           takeDelivery()) {
        ++delivered;
        bytes += m_current.data.size();
        m_remoteHostIP = m_current.sender.toString();
        m_remotePort = m_current.port;
        emit DataArrival(qint32(m_current.data.size()));
        // A handler that closed the link has dropped what was still to come.
        if (epoch != m_epoch)
            break;
    }
    if (delivered > 0)
        emit DataArrivalsDone();
    if (epoch != m_epoch)
        return;
    if (hasWorkLeft())
        m_pump.start();
    else
        tellPeerEnd();
}

// The next delivery into m_current: a queued datagram, or what the TCP socket holds.
bool Winsock::takeDelivery()
{
    if (!m_deliveries.isEmpty()) {
        m_current = m_deliveries.take();
        return true;
    }
    if (m_tcp && m_tcp->bytesAvailable() > 0) {
        m_current = {m_tcp->read(MostTcpBytesPerDelivery), m_tcpPeer, m_tcpPeerPort};
        return true;
    }
    return false;
}

bool Winsock::hasWorkLeft() const
{
    return !m_deliveries.isEmpty() || (m_tcp && m_tcp->bytesAvailable() > 0) ||
           (m_udp && m_udp->hasPendingDatagrams());
}

void Winsock::connectResolved()
{
    if (m_targetResolver.status() != HostResolver::Status::Resolved) {
        m_connectTimer.stop();
        raiseError(LinkError::HostNotFound);
        return;
    }
    m_state = StateConnecting;
    m_connector.start(m_targetResolver.addresses(), quint16(m_remotePort));
}

void Winsock::tcpAttemptSucceeded(QTcpSocket *socket)
{
    m_connectTimer.stop();
    m_tcp = socket;
    m_tcp->setParent(this);
    // Read no further ahead than this: the kernel's flow control then slows a peer that
    // writes faster than the window shows.
    m_tcp->setReadBufferSize(TcpReadBufferBytes);
    connect(m_tcp, &QTcpSocket::readyRead, this, &Winsock::schedulePump);
    connect(m_tcp, &QTcpSocket::disconnected, this, &Winsock::peerEnded);
    connect(m_tcp, &QTcpSocket::errorOccurred, this, &Winsock::tcpErrorOccurred);
    m_tcpPeer = PlainAddress(m_tcp->peerAddress());
    m_tcpPeerPort = m_tcp->peerPort();
    m_state = StateConnected;
    post([this] { emit ConnectEvent(); });
    // Bytes the peer sent before the socket was handed over are not announced again.
    if (m_tcp->bytesAvailable() > 0)
        schedulePump();
}

void Winsock::tcpAttemptFailed(QAbstractSocket::SocketError error, const QString &text)
{
    m_connectTimer.stop();
    raiseError(LinkErrorFromSocketError(error), text);
}

void Winsock::tcpErrorOccurred()
{
    const QAbstractSocket::SocketError error = m_tcp->error();
    // The socket reports the peer's orderly end (and a reset) as an error too; for us both
    // are state 8.
    if (error == QAbstractSocket::RemoteHostClosedError && m_state == StateConnected) {
        peerEnded();
        return;
    }
    if (m_state == StateFailed || m_state == StatePeerClosed)
        return;
    raiseError(LinkErrorFromSocketError(error), m_tcp->errorString());
}

// What the socket still holds is delivered at the usual pace.
void Winsock::peerEnded()
{
    if (m_state != StateConnected)
        return;
    m_state = StatePeerClosed;
    schedulePump();
}

// Once nothing the peer sent is left to deliver.
void Winsock::tellPeerEnd()
{
    if (m_state != StatePeerClosed || m_peerEndTold)
        return;
    m_peerEndTold = true;
    emit CloseEvent();
}

void Winsock::connectTimedOut()
{
    m_connector.abort();
    m_targetResolver.reset();
    raiseError(LinkError::TimedOut);
}

// Reading is cheap next to delivering, so a burst is taken off the socket quickly, but for
// a few milliseconds a turn only. Past the queue's bounds a datagram is dropped and counted.
void Winsock::readDatagrams()
{
    QElapsedTimer reading;
    reading.start();
    for (int read = 0; read < MostDatagramsReadPerTurn; ++read) {
        if (!m_udp || !m_udp->hasPendingDatagrams() ||
            reading.elapsed() >= MostReadTimePerTurn.count())
            return;
        const QNetworkDatagram datagram = m_udp->receiveDatagram();
        if (!datagram.isValid())
            return;
        QHostAddress sender = PlainAddress(datagram.senderAddress());
        if (!m_acceptedSenders.contains(sender))
            continue;
        m_deliveries.push({datagram.data(), std::move(sender), quint16(datagram.senderPort())});
    }
}

void Winsock::udpErrorOccurred()
{
    raiseError(LinkErrorFromSocketError(m_udp->error()), m_udp->errorString());
}

void Winsock::senderResolved()
{
    if (m_senderResolver.status() == HostResolver::Status::Resolved)
        m_acceptedSenders = m_senderResolver.addresses();
    else
        raiseError(LinkError::HostNotFound);
}

bool Winsock::sendDatagram(const QByteArray &data)
{
    // The system would take port 0 for "any"; as a destination it reaches nobody.
    if (m_remotePort == 0)
        return fail(LinkError::InvalidValue);
    m_targetResolver.resolve(m_remoteHost);
    switch (m_targetResolver.status()) {
    case HostResolver::Status::Failed:
        return fail(LinkError::HostNotFound);
    case HostResolver::Status::Pending:
        m_unsent.append(data);
        return true;
    default:
        return writeDatagram(data);
    }
}

bool Winsock::writeDatagram(const QByteArray &data)
{
    if (!m_udp && !m_sendOnly)
        m_sendOnly = new QUdpSocket(this);
    QUdpSocket *socket = m_udp ? m_udp : m_sendOnly;
    // A failed send is reported by the call itself, not again as an Error event.
    const QSignalBlocker quiet(socket);
    const QHostAddress target = m_targetResolver.addresses().constFirst();
    if (socket->writeDatagram(data, target, quint16(m_remotePort)) == data.size())
        return true;
    return fail(LinkErrorFromSocketError(socket->error()), socket->errorString());
}

void Winsock::targetResolved()
{
    if (m_state == StateResolving) {
        connectResolved();
        return;
    }
    const QList<QByteArray> unsent = std::exchange(m_unsent, {});
    if (m_targetResolver.status() != HostResolver::Status::Resolved) {
        raiseError(LinkError::HostNotFound);
        return;
    }
    for (const QByteArray &data : unsent) {
        if (!writeDatagram(data)) {
            raiseDescribedError(LinkError(m_lastErrorNumber), m_lastErrorDescription);
            return;
        }
    }
}
