/*
 * Runs a KeptOpenLink against real loopback sockets, with the test playing the module at the other
 * end, and checks its signals, its deliveries and its waits before it connects again. Fixture ties
 * a link to a reader that records what arrives and to a spy for each of four signals. A TCP link
 * comes up later, from the event loop, and StartAndAccept() waits for that; a UDP link is up once
 * start() returns. A TCP connection that ends is reported by lost with a reason, a turned-away
 * flag and the next wait, while a UDP error goes to failed and leaves the link up.
 */
#include "link/keptopenlink.h"
#include "link/linkerror.h"
#include "tests/common/loopback.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

class TestKeptOpenLink : public QObject
{
    Q_OBJECT
private slots:
    void tcpConnectsAgainAfterThePeerEnds_data();
    void tcpConnectsAgainAfterThePeerEnds();
    void tcpFailedAttemptsWaitLonger();
    void stopEndsTheLinkQuietly();
    void udpBindsAndReceives();
    void udpErrorKeepsItBound();
    void udpPortInUse();
};

namespace {

// Only these bytes count as a report.
const QByteArray Report = "report";

// A link whose reader keeps every delivery and takes Report for a report.
struct Fixture
{
    explicit Fixture(const LinkSettings &settings)
        : link(settings,
               [this](const Arrival &arrival) {
                   // Everything is kept, junk included, but the value returned is what tells the
                   // link whether it heard a report.
                   arrivals.append(arrival);
                   return arrival.data == Report;
               }),
          up(&link, &KeptOpenLink::up), down(&link, &KeptOpenLink::down),
          lost(&link, &KeptOpenLink::lost), failed(&link, &KeptOpenLink::failed)
    {}

    // The order of these members matters: the link's reader appends to arrivals, and the spies
    // attach to the link, so each must be built before what uses it and destroyed after.
    QList<Arrival> arrivals;
    KeptOpenLink link;
    QSignalSpy up;
    QSignalSpy down;
    QSignalSpy lost;
    QSignalSpy failed;
};

LinkSettings Tcp(quint16 port)
{
    return LinkSettings{QStringLiteral("127.0.0.1"), port, false, 0};
}

LinkSettings Udp(const QString &host, quint16 port, quint16 localPort = 0)
{
    // Local port 0 lets the system choose a free one, which the link's localPort() then tells.
    return LinkSettings{host, port, true, localPort};
}

QString ErrorLineText(LinkError error)
{
    return BuildErrorLineText(qint16(error), LinkErrorDescription(error));
}

// Starts the link to server; the module's end of the connection once the link is up, or
// null when it did not come up.
std::unique_ptr<QTcpSocket> StartAndAccept(Fixture &fixture, QTcpServer &server)
{
    QString error;
    // wait() counts only signals that come after it begins, so this suits TCP alone: a UDP link
    // emits up within start(), and the wait would run out.
    if (!fixture.link.start(&error) || !fixture.up.wait() || !fixture.link.isUp()) {
        return nullptr;
    }
    // The server may have taken the connection while the line above waited for up. Its signal is
    // then past, so the pending connection is looked for before any wait.
    QSignalSpy accepted(&server, &QTcpServer::newConnection);
    if (!server.hasPendingConnections() && !accepted.wait()) {
        return nullptr;
    }
    // The socket is also a child of server, so the caller must destroy it first; declaring it
    // after the server does that.
    return std::unique_ptr<QTcpSocket>(server.nextPendingConnection());
}

} // namespace

void TestKeptOpenLink::tcpConnectsAgainAfterThePeerEnds_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("turnedAway");
    QTest::newRow("nothing") << QByteArray() << true;
    QTest::newRow("a report") << Report << false;
    QTest::newRow("no report") << QByteArray("junk") << false;
}

// The module ends the connection; a connection that brought a report was a good one, one
// that brought nothing may have been turned away for another client, and one whose peer sent
// other bytes was answered, by whatever it is.
void TestKeptOpenLink::tcpConnectsAgainAfterThePeerEnds()
{
    QFETCH(QByteArray, sent);
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    Fixture fixture(Tcp(server.serverPort()));
    const std::unique_ptr<QTcpSocket> peer = StartAndAccept(fixture, server);
    QVERIFY(peer);
    if (!sent.isEmpty()) {
        peer->write(sent);
        // The bytes must have reached the reader before the peer closes, or the row would not
        // surely test a connection that brought something.
        QTRY_COMPARE(fixture.arrivals.size(), 1);
        QCOMPARE(fixture.arrivals.first().data, sent);
        QCOMPARE(fixture.arrivals.first().address, QStringLiteral("127.0.0.1"));
        QCOMPARE(fixture.arrivals.first().port, server.serverPort());
    }
    peer->disconnectFromHost();

    QVERIFY(fixture.lost.wait());
    const QList<QVariant> lost = fixture.lost.first();
    QCOMPARE(lost.at(0).toString(), QStringLiteral("the module ended the connection"));
    QTEST(lost.at(1).toBool(), "turnedAway");
    // Each row loses its first connection, so the wait is the shortest one whether or not a report
    // came.
    QCOMPARE(lost.at(2).toInt(), ReconnectDelay::FirstDelayMs);
    QCOMPARE(fixture.down.count(), 1);
    QVERIFY(!fixture.link.isUp());

    // The second up is the new connection, made after the wait just announced.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.up.count(), 2, 10000);
    QTRY_VERIFY(server.hasPendingConnections());
    QCOMPARE(fixture.lost.count(), 1);
}

// An attempt that fails leaves the link down, so no down(), and each wait is longer.
void TestKeptOpenLink::tcpFailedAttemptsWaitLonger()
{
    const UnlistenedTcpPort nobody;
    Fixture fixture(Tcp(nobody.port()));
    QString error;
    QVERIFY(fixture.link.start(&error));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.lost.count(), 2, 10000);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QList<QVariant> lost = fixture.lost.at(attempt);
        QCOMPARE(lost.at(0).toString(), ErrorLineText(LinkError::Refused));
        QCOMPARE(lost.at(1).toBool(), false);
        // The wait doubles with each failure: from a first delay of 500 ms, 500 << 0 is 500 and
        // 500 << 1 is 1000.
        QCOMPARE(lost.at(2).toInt(), ReconnectDelay::FirstDelayMs << attempt);
    }
    QCOMPARE(fixture.up.count(), 0);
    QCOMPARE(fixture.down.count(), 0);
}

void TestKeptOpenLink::stopEndsTheLinkQuietly()
{
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    Fixture fixture(Tcp(server.serverPort()));
    const std::unique_ptr<QTcpSocket> peer = StartAndAccept(fixture, server);
    QVERIFY(peer);
    fixture.link.stop();
    QVERIFY(!fixture.link.isUp());
    QVERIFY(!fixture.link.send("late"));
    // Runs the event loop until the peer sees the end, which also gives a stray lost or down the
    // time to show up in the counts below.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(fixture.lost.count(), 0);
    QCOMPARE(fixture.down.count(), 0);
}

void TestKeptOpenLink::udpBindsAndReceives()
{
    QUdpSocket module;
    QVERIFY2(module.bind(QHostAddress::LocalHost, 0), qPrintable(module.errorString()));
    Fixture fixture(Udp(QStringLiteral("127.0.0.1"), module.localPort()));
    QString error;
    QVERIFY2(fixture.link.start(&error), qPrintable(error));
    // Checked without running the event loop: binding needs no peer, so up has to come from within
    // start().
    QCOMPARE(fixture.up.count(), 1);
    QVERIFY(fixture.link.isUp());
    QVERIFY(fixture.link.localPort() != 0);

    QVERIFY(fixture.link.send("request"));
    QTRY_VERIFY(module.hasPendingDatagrams());
    QCOMPARE(module.receiveDatagram().data(), QByteArray("request"));
    module.writeDatagram(Report, QHostAddress::LocalHost, fixture.link.localPort());
    QTRY_COMPARE(fixture.arrivals.size(), 1);
    QCOMPARE(fixture.arrivals.first().data, Report);
    QCOMPARE(fixture.arrivals.first().address, QStringLiteral("127.0.0.1"));
    QCOMPARE(fixture.arrivals.first().port, module.localPort());
}

// The module's name is looked up after the bind; that it cannot be found is an error in
// the background, which leaves the socket bound.
void TestKeptOpenLink::udpErrorKeepsItBound()
{
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on any
    // proper resolver.
    Fixture fixture(Udp(QStringLiteral("no-such-module.invalid"), 1234));
    QString error;
    QVERIFY2(fixture.link.start(&error), qPrintable(error));
    QVERIFY(fixture.failed.wait(10000));
    QCOMPARE(fixture.failed.first().at(0).toString(), ErrorLineText(LinkError::HostNotFound));
    QVERIFY(fixture.link.isUp());
    QCOMPARE(fixture.up.count(), 1);
    QCOMPARE(fixture.lost.count(), 0);
    QCOMPARE(fixture.down.count(), 0);
}

void TestKeptOpenLink::udpPortInUse()
{
    QUdpSocket holder;
    // Held on all IPv4 addresses, so the link's bind to this port collides whichever of them it
    // uses.
    QVERIFY2(holder.bind(QHostAddress::AnyIPv4, 0), qPrintable(holder.errorString()));
    Fixture fixture(Udp(QStringLiteral("127.0.0.1"), 1234, holder.localPort()));
    QString error;
    // A local port that is taken fails start() itself, with the port in the error text, and not
    // later through a signal.
    QVERIFY(!fixture.link.start(&error));
    QCOMPARE(error, ErrorLineText(LinkError::AddressInUse) +
                        QStringLiteral(" (UDP local port %1)").arg(holder.localPort()));
    QVERIFY(!fixture.link.isUp());
    QCOMPARE(fixture.up.count(), 0);
}

QTEST_GUILESS_MAIN(TestKeptOpenLink)
#include "tst_keptopenlink.moc"
