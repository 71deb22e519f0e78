/*
 * Runs Winsock against real loopback sockets and checks the states, events and error numbers that
 * callers see. QTest runs the private slots in turn, feeding a slot such as portRange from the
 * rows of its _data partner. Each test sets up its own Winsock through startTcp or setUpUdp, and
 * usually a plain Qt socket as the other end. Spies and Deliveries must be attached before the
 * link starts, and the event loop must then run, since the events reach the test during its waits.
 */
#include "link/linkerror.h"
#include "link/winsock.h"
#include "tests/common/loopback.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

class TestWinsock : public QObject
{
    Q_OBJECT
private slots:
    void startUpValues();
    void portRange_data();
    void portRange();
    void protocolWritableOnlyWhileClosed();
    void tcpConnectAndReceive_data();
    void tcpConnectAndReceive();
    void tcpEveryReadIsOneDelivery();
    void tcpSendData();
    void tcpFailure_data();
    void tcpFailure();
    void tcpConnectTimesOut();
    void tcpPeerEnds();
    void tcpPeerEndComesAfterItsLastDelivery();
    void tcpCloseAbandonsAttempt();
    void udpBurstGivesOneEventEach();
    void closeDropsEventsOfTheClosedLink();
    void udpDropsOtherSenders();
    void bindPortInUse();
    void bindWithoutRemoteHost();
    void udpSendBeforeBind_data();
    void udpSendBeforeBind();
    void udpSendFailure_data();
    void udpSendFailure();
};

namespace {

// Gives the enum as a plain int, so that it can fill an int column and be compared with
// lastErrorNumber, and a failed comparison prints the number.
int errorNumber(LinkError error)
{
    return int(error);
}

// Everything the endpoint delivered, each DataArrival taken with GetData at once.
struct Deliveries
{
    // The handler keeps this, so a Deliveries must stay where it is, uncopied, for as long as
    // events can arrive. It reads the sender inside the handler too, which ties address and port
    // to the delivery just taken.
    explicit Deliveries(Winsock &winsock)
    {
        QObject::connect(&winsock, &Winsock::DataArrival, &winsock,
                         [this, &winsock](qint32 bytesTotal) {
                             QByteArray data;
                             winsock.GetData(data);
                             counts.append(bytesTotal);
                             datas.append(data);
                             senders.append(winsock.RemoteHostIP());
                             ports.append(winsock.RemotePort());
                         });
    }
    // The four lists grow together: index i in each of them describes the same delivery.
    QList<qint32> counts;
    QList<QByteArray> datas;
    QStringList senders;
    QList<qint32> ports;
};

// True means that the attempt has begun, not that it succeeded; the outcome comes later as
// ConnectEvent or Error. It relies on a new Winsock being set to TCP, and a refused port keeps
// Connect from being called.
bool startTcp(Winsock &winsock, const QString &host, quint16 port)
{
    winsock.setRemoteHost(host);
    return winsock.setRemotePort(port) && winsock.Connect();
}

// Leaves the link closed, so that a test can go on with Bind or with SendData alone. An empty host
// passes here and is refused by those calls.
bool setUpUdp(Winsock &winsock, const QString &host, quint16 port)
{
    winsock.setRemoteHost(host);
    return winsock.setProtocol(Winsock::ProtocolUdp) && winsock.setRemotePort(port);
}

} // namespace

void TestWinsock::startUpValues()
{
    Winsock winsock;
    QCOMPARE(winsock.Protocol(), Winsock::ProtocolTcp);
    QCOMPARE(winsock.State(), Winsock::StateClosed);
    QCOMPARE(winsock.RemoteHost(), QString());
    QCOMPARE(winsock.RemotePort(), 0);
    QCOMPARE(winsock.LocalPort(), 0);
}

void TestWinsock::portRange_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<qint32>("port");
    QTest::addColumn<bool>("accepted");
    // Both ends of the valid range and their outer neighbours, for each setter. The refused values
    // would look valid if cut to 16 bits before the check: -1 becomes 65535, while 65536 and the
    // smallest int become 0.
    for (bool local : {false, true}) {
        const char *which = local ? "local" : "remote";
        QTest::addRow("%s 0", which) << local << 0 << true;
        QTest::addRow("%s 65535", which) << local << 65535 << true;
        QTest::addRow("%s -1", which) << local << -1 << false;
        QTest::addRow("%s 65536", which) << local << 65536 << false;
        QTest::addRow("%s int min", which) << local << std::numeric_limits<qint32>::min() << false;
    }
}

void TestWinsock::portRange()
{
    QFETCH(bool, local);
    QFETCH(qint32, port);
    QFETCH(bool, accepted);
    Winsock winsock;
    auto set = local ? &Winsock::setLocalPort : &Winsock::setRemotePort;
    auto get = local ? &Winsock::LocalPort : &Winsock::RemotePort;
    // A known value goes in first, to show that a refused port leaves the old one alone: after
    // 65536 is turned down the getter must still give 1234.
    QVERIFY((winsock.*set)(1234));
    QCOMPARE((winsock.*set)(port), accepted);
    QCOMPARE((winsock.*get)(), accepted ? port : 1234);
    if (!accepted)
        QCOMPARE(winsock.lastErrorNumber(), errorNumber(LinkError::InvalidValue));
}

void TestWinsock::protocolWritableOnlyWhileClosed()
{
    Winsock winsock;
    // The link is closed here, so this refusal is about the value. The one after Bind passes a
    // valid protocol and must fail for the state instead, hence the two different error numbers.
    QVERIFY(!winsock.setProtocol(2));
    QCOMPARE(winsock.lastErrorNumber(), errorNumber(LinkError::InvalidValue));
    QVERIFY(setUpUdp(winsock, "127.0.0.1", 9));
    QVERIFY2(winsock.Bind(), qPrintable(winsock.lastErrorDescription()));
    QCOMPARE(winsock.State(), Winsock::StateOpen);
    QVERIFY(!winsock.setProtocol(Winsock::ProtocolTcp));
    QCOMPARE(winsock.lastErrorNumber(), errorNumber(LinkError::WrongState));
    QCOMPARE(winsock.Protocol(), Winsock::ProtocolUdp);
    winsock.Close();
    QCOMPARE(winsock.State(), Winsock::StateClosed);
    QVERIFY(winsock.setProtocol(Winsock::ProtocolTcp));
}

void TestWinsock::tcpConnectAndReceive_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QHostAddress>("listen");
    QTest::addColumn<QString>("senderIP");
    QTest::newRow("IPv4 literal") << "127.0.0.1" << QHostAddress(QHostAddress::LocalHost)
                                  << "127.0.0.1";
    QTest::newRow("name") << "localhost" << QHostAddress(QHostAddress::LocalHost) << "127.0.0.1";
    QTest::newRow("IPv6 literal") << "::1" << QHostAddress(QHostAddress::LocalHostIPv6) << "::1";
    QTest::newRow("dual-stack listener")
        << "127.0.0.1" << QHostAddress(QHostAddress::Any) << "127.0.0.1";
}

void TestWinsock::tcpConnectAndReceive()
{
    QFETCH(QString, host);
    QFETCH(QHostAddress, listen);
    QFETCH(QString, senderIP);
    QTcpServer server;
    // A machine without IPv6 skips its row, but a listener that fails for another row is a real
    // failure and is caught by the next check.
    if (!server.listen(listen) && listen.protocol() == QAbstractSocket::IPv6Protocol)
        QSKIP("no IPv6 loopback here");
    QVERIFY2(server.isListening(), qPrintable(server.errorString()));
    Winsock winsock;
    QSignalSpy connected(&winsock, &Winsock::ConnectEvent);
    Deliveries deliveries(winsock);
    QVERIFY(startTcp(winsock, host, server.serverPort()));
    // Connect returns before the outcome is known: no event may come from inside the call. Which
    // of the two states is seen depends on whether the host still has to be looked up, so either
    // will do.
    QCOMPARE(connected.count(), 0);
    QVERIFY(winsock.State() == Winsock::StateResolving ||
            winsock.State() == Winsock::StateConnecting);
    QVERIFY(connected.wait());
    QCOMPARE(winsock.State(), Winsock::StateConnected);
    // The system can complete the connection before the server object has noticed it, so
    // ConnectEvent does not yet mean that a pending connection can be fetched.
    QTRY_VERIFY(server.hasPendingConnections());
    // The socket is also a child of the server. Declared after it, the pointer is destroyed first
    // and takes the socket out of the server's children; the other way round it would be deleted
    // twice.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    peer->write("hello");
    QTRY_COMPARE(deliveries.datas.size(), 1);
    QCOMPARE(deliveries.datas.first(), QByteArray("hello"));
    QCOMPARE(deliveries.counts.first(), 5);
    QCOMPARE(deliveries.senders.first(), senderIP);
    QCOMPARE(deliveries.ports.first(), qint32(server.serverPort()));
    // The handler has already taken the data. Starting from a filled buffer shows that GetData
    // empties it when nothing is left, rather than leaving the old content.
    QByteArray again("left over");
    winsock.GetData(again);
    QVERIFY(again.isEmpty());
}

void TestWinsock::tcpEveryReadIsOneDelivery()
{
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    Winsock winsock;
    Deliveries deliveries(winsock);
    QVERIFY(startTcp(winsock, "127.0.0.1", server.serverPort()));
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    const QList<QByteArray> chunks{"first", "second", "third"};
    for (const QByteArray &chunk : chunks) {
        // TCP keeps no boundaries between writes, so "first" and "second" sent together could
        // arrive as one read. Waiting for each delivery before the next write keeps them apart.
        // The count can be taken after the write because nothing is delivered until the event loop
        // runs.
        peer->write(chunk);
        const qsizetype before = deliveries.datas.size();
        QTRY_COMPARE(deliveries.datas.size(), before + 1);
    }
    QCOMPARE(deliveries.datas, chunks);
}

void TestWinsock::tcpSendData()
{
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    Winsock winsock;
    QSignalSpy connected(&winsock, &Winsock::ConnectEvent);
    // Over TCP, sending needs a connection and fails at once without one; over UDP it works on a
    // closed link, as udpSendBeforeBind shows.
    QVERIFY(!winsock.SendData("too early"));
    QCOMPARE(winsock.lastErrorNumber(), errorNumber(LinkError::WrongState));
    QVERIFY(startTcp(winsock, "127.0.0.1", server.serverPort()));
    QVERIFY(connected.wait());
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY2(winsock.SendData("abc"), qPrintable(winsock.lastErrorDescription()));
    QTRY_COMPARE(peer->bytesAvailable(), 3);
    QCOMPARE(peer->readAll(), QByteArray("abc"));
}

void TestWinsock::tcpFailure_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::newRow("refused") << "127.0.0.1" << true << errorNumber(LinkError::Refused)
                             << "对方拒绝连接，请检查IP地址和远程端口";
    // The ending .invalid is reserved and never resolves. The lookup fails before a port matters,
    // so these rows use an arbitrary one.
    QTest::newRow("unknown name") << "no-such-module.invalid" << false
                                  << errorNumber(LinkError::HostNotFound)
                                  << "找不到该地址的主机，请检查IP地址";
    QTest::newRow("empty host") << "" << false << errorNumber(LinkError::HostNotFound)
                                << "找不到该地址的主机，请检查IP地址";
}

void TestWinsock::tcpFailure()
{
    QFETCH(QString, host);
    QFETCH(bool, closedPort);
    QFETCH(int, number);
    const UnlistenedTcpPort nobody;
    Winsock winsock;
    QSignalSpy errors(&winsock, &Winsock::Error);
    // Even an empty host lets Connect return true; the failure follows as an Error event. Bind
    // differs and refuses an empty host directly.
    QVERIFY(startTcp(winsock, host, closedPort ? nobody.port() : 1234));
    QCOMPARE(errors.count(), 0);
    // The long limit is for the name lookup, which can be slow on some networks.
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.first().at(0).value<qint16>(), number);
    QTEST(errors.first().at(1).toString(), "description");
    QCOMPARE(winsock.State(), Winsock::StateFailed);
    winsock.Close();
    QCOMPARE(winsock.State(), Winsock::StateClosed);
}

// A listener whose accept queue is full drops further connection requests unanswered.
void TestWinsock::tcpConnectTimesOut()
{
    QTcpServer server;
    server.setListenBacklogSize(0);
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    // Without this the server would accept the fillers while the test waits, which frees places in
    // the queue and lets the connection under test succeed.
    server.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // Several fillers, because a system may grant a few more places than the backlog asked for.
    // They start before the Winsock so that they take those places.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    Winsock winsock;
    // Far shorter than the ten seconds waited below, so the error has to come from this limit and
    // a slow machine still has room.
    winsock.setConnectTimeout(1s);
    QSignalSpy errors(&winsock, &Winsock::Error);
    QSignalSpy connected(&winsock, &Winsock::ConnectEvent);
    QVERIFY(startTcp(winsock, "127.0.0.1", server.serverPort()));
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.first().at(0).value<qint16>(), qint16(LinkError::TimedOut));
    QCOMPARE(connected.count(), 0);
    QCOMPARE(winsock.State(), Winsock::StateFailed);
}

void TestWinsock::tcpPeerEnds()
{
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    Winsock winsock;
    QSignalSpy connected(&winsock, &Winsock::ConnectEvent);
    QSignalSpy errors(&winsock, &Winsock::Error);
    Deliveries deliveries(winsock);
    QVERIFY(startTcp(winsock, "127.0.0.1", server.serverPort()));
    QVERIFY(connected.wait());
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    peer->write("bye");
    // Qt sends what is still buffered before it closes, so "bye" goes out ahead of the end. An
    // orderly end like this must not be reported as an Error.
    peer->disconnectFromHost();
    QTRY_COMPARE(winsock.State(), Winsock::StatePeerClosed);
    QTRY_COMPARE(deliveries.datas, QList<QByteArray>{"bye"});
    QCOMPARE(errors.count(), 0);

    // The same object can be used again after Close, with the host and port it already has. The
    // spy's wait needs a new ConnectEvent; the one from the first connection does not satisfy it.
    winsock.Close();
    QVERIFY(winsock.Connect());
    QVERIFY(connected.wait());
    QCOMPARE(winsock.State(), Winsock::StateConnected);
}

// More than one turn delivers: the end is told once, after the last of it.
void TestWinsock::tcpPeerEndComesAfterItsLastDelivery()
{
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    Winsock winsock;
    QSignalSpy connected(&winsock, &Winsock::ConnectEvent);
    QSignalSpy closes(&winsock, &Winsock::CloseEvent);
    Deliveries deliveries(winsock);
    // Stays -1 until the end is told, then holds the bytes delivered up to that moment. Adding
    // them up after the wait would not do, as data that came after CloseEvent would be counted
    // too.
    qsizetype deliveredAtEnd = -1;
    connect(&winsock, &Winsock::CloseEvent, this, [&] {
        deliveredAtEnd = 0;
        for (const QByteArray &data : std::as_const(deliveries.datas))
            deliveredAtEnd += data.size();
    });
    QVERIFY(startTcp(winsock, "127.0.0.1", server.serverPort()));
    QVERIFY(connected.wait());
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    // Too much for three deliveries, with a last one that is not full. With a limit of 1000 it
    // would be 3005 bytes, so at least four deliveries: 1000, 1000, 1000 and 5.
    const QByteArray sent(3 * Winsock::MostTcpBytesPerDelivery + 5, 'x');
    peer->write(sent);
    peer->disconnectFromHost();
    QVERIFY(closes.wait(20000));
    QCOMPARE(deliveredAtEnd, sent.size());
    QCOMPARE(winsock.State(), Winsock::StatePeerClosed);
    // One more turn of the event loop gives a second CloseEvent, if one were queued, the chance to
    // show up in the count.
    QCoreApplication::processEvents();
    QCOMPARE(closes.count(), 1);
}

void TestWinsock::tcpCloseAbandonsAttempt()
{
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    Winsock winsock;
    QSignalSpy connected(&winsock, &Winsock::ConnectEvent);
    // The event loop does not run between this and Close, so the first attempt is given up before
    // its outcome can be reported.
    QVERIFY(startTcp(winsock, "127.0.0.1", server.serverPort()));
    winsock.Close();
    // A Connect event of the abandoned attempt would come before this one.
    QVERIFY(winsock.Connect());
    QVERIFY(connected.wait());
    QCOMPARE(connected.count(), 1);
}

void TestWinsock::udpBurstGivesOneEventEach()
{
    QUdpSocket peer;
    QVERIFY2(peer.bind(QHostAddress::LocalHost, 0), qPrintable(peer.errorString()));
    // Shares the address of the remote host but not the port that is set. Its datagrams must still
    // be delivered, with its own port as RemotePort: senders are told apart by address, not by
    // port.
    QUdpSocket otherPort;
    QVERIFY2(otherPort.bind(QHostAddress::LocalHost, 0), qPrintable(otherPort.errorString()));
    Winsock winsock;
    Deliveries deliveries(winsock);
    QVERIFY(setUpUdp(winsock, "127.0.0.1", peer.localPort()));
    QVERIFY2(winsock.Bind(), qPrintable(winsock.lastErrorDescription()));
    // No local port was set, so it started as 0; after Bind it must be the one the system picked,
    // which the senders below need.
    QVERIFY(winsock.LocalPort() != 0);

    QList<QByteArray> sent;
    // All of them are written before the event loop runs, so many wait at once and one wake-up may
    // find several. Each must still give its own event, in order.
    for (int i = 0; i < 20; ++i) {
        sent.append(QByteArray("report ") + QByteArray::number(i));
        QCOMPARE(otherPort.writeDatagram(sent.last(), QHostAddress::LocalHost, winsock.LocalPort()),
                 sent.last().size());
    }
    // An empty datagram is a delivery of 0 bytes, not the absence of one, so 21 events are
    // expected.
    sent.append(QByteArray());
    otherPort.writeDatagram(sent.last(), QHostAddress::LocalHost, winsock.LocalPort());
    QTRY_COMPARE(deliveries.datas.size(), sent.size());
    QCOMPARE(deliveries.datas, sent);
    QCOMPARE(deliveries.counts.first(), qint32(sent.first().size()));
    QCOMPARE(deliveries.senders.first(), QString("127.0.0.1"));
    QCOMPARE(deliveries.ports.last(), qint32(otherPort.localPort()));
}

void TestWinsock::closeDropsEventsOfTheClosedLink()
{
    QUdpSocket peer;
    QVERIFY2(peer.bind(QHostAddress::LocalHost, 0), qPrintable(peer.errorString()));
    Winsock winsock;
    QVERIFY(setUpUdp(winsock, "127.0.0.1", peer.localPort()));
    QVERIFY2(winsock.Bind(), qPrintable(winsock.lastErrorDescription()));
    int arrivals = 0;
    // Closes the link from inside its own event, while the second datagram is already waiting.
    connect(&winsock, &Winsock::DataArrival, &winsock, [&] {
        ++arrivals;
        winsock.Close();
    });
    // Both datagrams are waiting before the event loop runs, so both are read at once.
    peer.writeDatagram("one", QHostAddress::LocalHost, winsock.LocalPort());
    peer.writeDatagram("two", QHostAddress::LocalHost, winsock.LocalPort());
    QTRY_COMPARE(arrivals, 1);
    bool drained = false;
    // Qt runs calls queued to one object in the order they were posted. Once this one has run, an
    // arrival queued to winsock earlier would have been counted, so the test need not wait for a
    // fixed time.
    QMetaObject::invokeMethod(
        &winsock, [&] { drained = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(drained);
    QCOMPARE(arrivals, 1);
}

void TestWinsock::udpDropsOtherSenders()
{
    QUdpSocket stranger;
    if (!stranger.bind(QHostAddress("127.0.0.2"), 0))
        QSKIP("cannot bind 127.0.0.2 here");
    QUdpSocket module;
    QVERIFY2(module.bind(QHostAddress::LocalHost, 0), qPrintable(module.errorString()));
    Winsock winsock;
    Deliveries deliveries(winsock);
    QVERIFY(setUpUdp(winsock, "127.0.0.1", module.localPort()));
    QVERIFY2(winsock.Bind(), qPrintable(winsock.lastErrorDescription()));
    const QHostAddress to(QHostAddress::LocalHost);
    // The fake datagram goes first: sent second, it could still be unread when the checks run, and
    // they would prove nothing.
    QCOMPARE(stranger.writeDatagram("fake", to, winsock.LocalPort()), 4);
    QCOMPARE(module.writeDatagram("real", to, winsock.LocalPort()), 4);
    // Datagrams are read in order, so the fake one has been dealt with once "real" is in.
    QTRY_COMPARE(deliveries.datas.size(), 1);
    QCOMPARE(deliveries.datas.first(), QByteArray("real"));
    QCOMPARE(winsock.RemoteHostIP(), QString("127.0.0.1"));
    QCOMPARE(winsock.RemotePort(), qint32(module.localPort()));
}

void TestWinsock::bindPortInUse()
{
    QUdpSocket holder;
    // Holds the port on every IPv4 address, so it clashes whichever of them Bind asks for.
    QVERIFY2(holder.bind(QHostAddress::AnyIPv4, 0), qPrintable(holder.errorString()));
    Winsock winsock;
    QVERIFY(setUpUdp(winsock, "127.0.0.1", 1234));
    QVERIFY(winsock.setLocalPort(holder.localPort()));
    QVERIFY(!winsock.Bind());
    QCOMPARE(winsock.lastErrorNumber(), errorNumber(LinkError::AddressInUse));
    QCOMPARE(winsock.lastErrorDescription(), QStringLiteral("本地端口已被占用，请换一个本地端口"));
    QCOMPARE(winsock.State(), Winsock::StateClosed);
}

void TestWinsock::bindWithoutRemoteHost()
{
    Winsock winsock;
    QVERIFY(setUpUdp(winsock, "", 1234));
    // The failure comes as the return value and leaves the link closed, with no state to clear
    // through Close.
    QVERIFY(!winsock.Bind());
    QCOMPARE(winsock.lastErrorNumber(), errorNumber(LinkError::HostNotFound));
    QCOMPARE(winsock.State(), Winsock::StateClosed);
}

void TestWinsock::udpSendBeforeBind_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("literal") << "127.0.0.1";
    // A name may need a lookup before anything can go out. Both texts are handed over before the
    // event loop runs, so neither may be lost and their order must hold.
    QTest::newRow("name") << "localhost";
}

void TestWinsock::udpSendBeforeBind()
{
    QFETCH(QString, host);
    QUdpSocket peer;
    QVERIFY2(peer.bind(QHostAddress::LocalHost, 0), qPrintable(peer.errorString()));
    Winsock winsock;
    QVERIFY(setUpUdp(winsock, host, peer.localPort()));
    QVERIFY2(winsock.SendData("one"), qPrintable(winsock.lastErrorDescription()));
    QVERIFY2(winsock.SendData("two"), qPrintable(winsock.lastErrorDescription()));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("one"));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("two"));
    // Sending does not open the link; Bind is what takes it to StateOpen.
    QCOMPARE(winsock.State(), Winsock::StateClosed);
}

void TestWinsock::udpSendFailure_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("portZero");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("number");
    const int hostNotFound = errorNumber(LinkError::HostNotFound);
    QTest::newRow("no host") << "" << false << qsizetype(4) << hostNotFound;
    // A host of nothing but spaces must count as no host, with the same error.
    QTest::newRow("blank host") << "  " << false << qsizetype(4) << hostNotFound;
    QTest::newRow("port 0") << "127.0.0.1" << true << qsizetype(4)
                            << errorNumber(LinkError::InvalidValue);
    // One IPv4 datagram carries at most 65507 bytes: 65535 less 20 for the IP header and 8 for the
    // UDP header. 70000 can therefore never be sent.
    QTest::newRow("too large") << "127.0.0.1" << false << qsizetype(70000)
                               << errorNumber(LinkError::DatagramTooLarge);
}

// Before Bind and after it alike.
void TestWinsock::udpSendFailure()
{
    QFETCH(QString, host);
    QFETCH(bool, portZero);
    QFETCH(qsizetype, size);
    QFETCH(int, number);
    QUdpSocket peer;
    QVERIFY2(peer.bind(QHostAddress::LocalHost, 0), qPrintable(peer.errorString()));
    Winsock winsock;
    QSignalSpy errors(&winsock, &Winsock::Error);
    QVERIFY(setUpUdp(winsock, host, portZero ? 0 : peer.localPort()));
    QVERIFY(!winsock.SendData(QByteArray(size, 'x')));
    QCOMPARE(winsock.lastErrorNumber(), number);
    // Bind refuses an empty host, so a usable one is set just for that call and the row's own host
    // is put back before the second try. Port 0 does not stop Bind, so it can stay.
    winsock.setRemoteHost("127.0.0.1");
    QVERIFY2(winsock.Bind(), qPrintable(winsock.lastErrorDescription()));
    winsock.setRemoteHost(host);
    QVERIFY(!winsock.SendData(QByteArray(size, 'x')));
    QCOMPARE(winsock.lastErrorNumber(), number);
    QCOMPARE(errors.count(), 0);
}

// Runs with a QCoreApplication, which gives the sockets their event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestWinsock)
#include "tst_winsock.moc"
