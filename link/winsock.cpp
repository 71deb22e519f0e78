#include "link/winsock.h"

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
    m_udpReadMore.setSingleShot(true);
    m_udpReadMore.setInterval(0);
    connect(&m_udpReadMore, &QTimer::timeout, this, &Winsock::udpReadyRead);
    m_deliverMore.setSingleShot(true);
    m_deliverMore.setInterval(0);
    connect(&m_deliverMore, &QTimer::timeout, this, &Winsock::deliverBatch);
    connect(&m_connectTimer, &QTimer::timeout, this, &Winsock::connectTimedOut);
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
    m_udpReadMore.stop();
    m_deliverMore.stop();
    dropSocket(this, m_tcp);
    dropSocket(this, m_udp);
    dropSocket(this, m_sendOnly);
    m_senderResolver.reset();
    m_acceptedSenders.clear();
    m_targetResolver.reset();
    m_unsent.clear();
    m_deliveries.clear();
    m_current = {};
    m_state = StateClosed;
}

bool Winsock::Connect()
{
    if (m_protocol != ProtocolTcp || m_state != StateClosed)
        return fail(LinkError::WrongState);
    m_tcp = new QTcpSocket(this);
    connect(m_tcp, &QTcpSocket::stateChanged, this, &Winsock::tcpStateChanged);
    connect(m_tcp, &QTcpSocket::connected, this, &Winsock::tcpConnected);
    connect(m_tcp, &QTcpSocket::readyRead, this, &Winsock::tcpReadyRead);
    connect(m_tcp, &QTcpSocket::disconnected, this, &Winsock::tcpDisconnected);
    connect(m_tcp, &QTcpSocket::errorOccurred, this, &Winsock::tcpErrorOccurred);
    m_state = StateResolving;
    // The system's own limit is about two minutes: far too long for an operator to wait.
    m_connectTimer.start(m_connectTimeout);
    m_tcp->connectToHost(m_remoteHost.trimmed(), quint16(m_remotePort));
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
    m_localPort = m_udp->localPort();
    m_acceptedSenders = m_senderResolver.addresses();
    connect(m_udp, &QUdpSocket::readyRead, this, &Winsock::udpReadyRead);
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

void Winsock::receive(const QByteArray &data, const QHostAddress &sender, quint16 port)
{
    m_deliveries.enqueue({data, PlainAddress(sender), port});
    if (!m_deliverMore.isActive())
        m_deliverMore.start();
}

// Each delivery costs the window a log line: a bounded batch per turn of the event loop
// keeps the window answering while a burst is worked off. The socket is read between
// deliveries too, so that its buffer, which holds only a few hundred datagrams, does not
// overflow while the window is busy.
void Winsock::deliverBatch()
{
    for (int delivered = 0; delivered < MostDeliveriesPerTurn; ++delivered) {
        readPendingDatagrams();
        if (m_deliveries.isEmpty())
            return;
        m_current = m_deliveries.dequeue();
        m_remoteHostIP = m_current.sender.toString();
        m_remotePort = m_current.port;
        emit DataArrival(qint32(m_current.data.size()));
    }
    if (!m_deliveries.isEmpty())
        m_deliverMore.start();
    if (m_udp && m_udp->hasPendingDatagrams())
        m_udpReadMore.start();
}

void Winsock::tcpStateChanged()
{
    if (m_state != StateResolving && m_state != StateConnecting)
        return;
    if (m_tcp->state() == QAbstractSocket::HostLookupState)
        m_state = StateResolving;
    else if (m_tcp->state() == QAbstractSocket::ConnectingState)
        m_state = StateConnecting;
}

void Winsock::tcpConnected()
{
    m_connectTimer.stop();
    m_state = StateConnected;
    post([this] { emit ConnectEvent(); });
}

void Winsock::tcpReadyRead()
{
    const QByteArray data = m_tcp->readAll();
    if (!data.isEmpty())
        receive(data, m_tcp->peerAddress(), m_tcp->peerPort());
}

void Winsock::tcpDisconnected()
{
    if (m_state == StateConnected)
        peerEnded();
}

void Winsock::tcpErrorOccurred()
{
    const QAbstractSocket::SocketError error = m_tcp->error();
    // The socket reports the peer's orderly end as an error too; for us it is state 8.
    if (error == QAbstractSocket::RemoteHostClosedError && m_state == StateConnected) {
        peerEnded();
        return;
    }
    if (m_state == StateFailed || m_state == StatePeerClosed)
        return;
    m_connectTimer.stop();
    raiseError(LinkErrorFromSocketError(error), m_tcp->errorString());
}

void Winsock::peerEnded()
{
    tcpReadyRead();
    m_state = StatePeerClosed;
}

void Winsock::connectTimedOut()
{
    dropSocket(this, m_tcp);
    raiseError(LinkError::TimedOut);
}

void Winsock::udpReadyRead()
{
    if (!readPendingDatagrams())
        m_udpReadMore.start();
}

// Reading is cheap next to delivering, so a burst is taken off the socket quickly; past a
// bound the kernel's buffer holds the rest, so that a flood cannot grow the queue without
// end. False when datagrams are left for a later turn.
bool Winsock::readPendingDatagrams()
{
    for (int read = 0; read < MostDatagramsPerRead; ++read) {
        if (!m_udp || !m_udp->hasPendingDatagrams() || m_deliveries.size() >= MostQueuedDeliveries)
            return true;
        const QNetworkDatagram datagram = m_udp->receiveDatagram();
        if (!datagram.isValid())
            return true;
        if (m_acceptedSenders.contains(PlainAddress(datagram.senderAddress())))
            receive(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()));
    }
    return false;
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
