#pragma once

#include "link/deliveryqueue.h"
#include "link/hostresolver.h"
#include "link/linkerror.h"
#include "link/tcpconnector.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QTcpSocket;
class QUdpSocket;

// The program's one socket endpoint: a TCP client or a UDP socket, chosen by Protocol.
// Property writes and method calls return false when they fail; lastErrorNumber() and
// lastErrorDescription() then say why. Events are always delivered from the event loop,
// never from inside the call that caused them.
//
// While bound, UDP answers for the module only: a datagram whose source address is not
// an address of RemoteHost, resolved when Bind ran, is dropped before any event, whatever
// its source port. While closed, SendData in UDP mode still sends, from a send-only socket
// on a port the system picks; answers are received only once Bind has run.
//
// Each turn of the event loop does bounded work whatever the peer sends: UDP is read for a
// few milliseconds into a queue bounded in count and bytes (what does not fit is dropped and
// counted), and a bounded number of deliveries and bytes is handed out, each as one
// DataArrival event, followed by one DataArrivalsDone. TCP is read only as fast as it is
// delivered; past a few MiB the kernel's flow control holds the peer back.
class Winsock : public QObject
{
    Q_OBJECT
public:
    // Every value State() can give.
    static constexpr qint16 StateClosed = 0;     // nothing open; Protocol may be written
    static constexpr qint16 StateOpen = 1;       // UDP socket bound to LocalPort
    static constexpr qint16 StateResolving = 4;  // TCP: looking up the name in RemoteHost
    static constexpr qint16 StateConnecting = 6; // TCP: connection attempt under way
    static constexpr qint16 StateConnected = 7;
    static constexpr qint16 StatePeerClosed = 8; // TCP: the peer has ended the connection
    // An Error event was raised; a bound UDP socket stays bound and keeps receiving.
    static constexpr qint16 StateFailed = 9;

    static constexpr qint32 ProtocolTcp = 0;
    static constexpr qint32 ProtocolUdp = 1;

    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    qint32 Protocol() const { return m_protocol; }
    bool setProtocol(qint32 protocol);
    qint16 State() const { return m_state; }
    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host);
    qint32 RemotePort() const { return m_remotePort; }
    bool setRemotePort(qint32 port);
    // After Bind, the port actually bound (a system-picked one when 0 was asked for).
    qint32 LocalPort() const { return m_localPort; }
    bool setLocalPort(qint32 port);
    QString RemoteHostIP() const { return m_remoteHostIP; }

    void Close();
    bool Connect();
    bool Bind();
    bool SendData(const QByteArray &data);
    // Hands over the delivery of the current DataArrival event; empty on a second call.
    void GetData(QByteArray &data);

    int lastErrorNumber() const { return m_lastErrorNumber; }
    QString lastErrorDescription() const { return m_lastErrorDescription; }
    // The last error as the window's error box shows it.
    QString lastErrorBoxText() const;
    // The same with the English description after it, as telvor and the gateway write it.
    QString lastErrorLineText() const;

    // How long a TCP attempt may go unanswered before it ends as timed out.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    // Datagrams from the module that arrived while the queue was full, since construction.
    qint64 droppedDatagrams() const { return m_deliveries.dropped(); }
    // The receive buffer the system granted the bound UDP socket, in bytes; 0 before Bind.
    qint64 receiveBufferBytes() const { return m_receiveBufferBytes; }

    // How much one turn of the event loop may read and deliver. UDP reading stops after the
    // time or the count, whichever comes first; delivery after the count or the bytes, but
    // always hands out at least one delivery.
    static constexpr std::chrono::milliseconds MostReadTimePerTurn{4};
    static constexpr int MostDatagramsReadPerTurn = 4096;
    static constexpr int MostDeliveriesPerTurn = 64;
    static constexpr qsizetype MostDeliveredBytesPerTurn = 1024 * 1024;
    static constexpr qsizetype MostTcpBytesPerDelivery = 1024 * 1024;
    // The waiting UDP deliveries: 32 MiB holds 500 datagrams of the largest size or many
    // minutes of any real module's reports, which are a few hundred bytes, yet keeps a flood
    // from taking the machine's memory. Each entry counts its bytes plus its bookkeeping.
    static constexpr qsizetype MostQueuedBytes = 32 * 1024 * 1024;
    static constexpr qsizetype MostQueuedDeliveries = 100000;
    // What Qt buffers of a TCP stream before it stops reading the socket.
    static constexpr qint64 TcpReadBufferBytes = 4 * 1024 * 1024;
    // Asked for the UDP socket, so that a burst waits in the kernel rather than being lost
    // while the window draws; the system may grant less (net.core.rmem_max).
    static constexpr int ReceiveBufferRequest = 4 * 1024 * 1024;

signals:
    void ConnectEvent();
    void DataArrival(qint32 bytesTotal);
    // After the last DataArrival of a turn: nothing more arrives before the next turn.
    void DataArrivalsDone();
    void Error(qint16 number, const QString &description);
    // The peer has ended the TCP connection (State 8), raised once, after the DataArrival of
    // the last delivery it sent before the end.
    void CloseEvent();

private:
    using Delivery = DeliveryQueue::Entry;

    bool fail(LinkError error, const QString &detail = {});
    void raiseError(LinkError error, const QString &detail = {});
    void raiseDescribedError(LinkError error, const QString &description);
    template <typename Event> void post(Event event);

    void schedulePump();
    void pump();
    bool takeDelivery();
    bool hasWorkLeft() const;

    void connectResolved();
    void tcpAttemptSucceeded(QTcpSocket *socket);
    void tcpAttemptFailed(QAbstractSocket::SocketError error, const QString &text);
    void tcpErrorOccurred();
    void peerEnded();
    void tellPeerEnd();
    void connectTimedOut();

    void readDatagrams();
    void udpErrorOccurred();
    void senderResolved();
    bool sendDatagram(const QByteArray &data);
    bool writeDatagram(const QByteArray &data);
    void targetResolved();

    qint32 m_protocol = ProtocolTcp;
    qint16 m_state = StateClosed;
    QString m_remoteHost;
    qint32 m_remotePort = 0;
    qint32 m_localPort = 0;
    QString m_remoteHostIP;

    int m_lastErrorNumber = 0;
    QString m_lastErrorDescription;

    QTcpSocket *m_tcp = nullptr;
    QHostAddress m_tcpPeer;
    quint16 m_tcpPeerPort = 0;
    QUdpSocket *m_udp = nullptr;
    QUdpSocket *m_sendOnly = nullptr;
    QTimer m_connectTimer;
    QTimer m_pump;
    std::chrono::milliseconds m_connectTimeout{15000};
    TcpConnector m_connector;

    HostResolver m_senderResolver;
    QList<QHostAddress> m_acceptedSenders;
    HostResolver m_targetResolver;
    QList<QByteArray> m_unsent;

    // Events posted before the last Close carry an older epoch and are dropped.
    quint64 m_epoch = 0;
    DeliveryQueue m_deliveries{MostQueuedDeliveries, MostQueuedBytes};
    qint64 m_receiveBufferBytes = 0;
    Delivery m_current;
    bool m_peerEndTold = false;
};
