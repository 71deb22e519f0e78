// The real telvor-gateway against peers that misbehave: push receivers that stream without
// end, never answer or refuse everything, and a client that holds connections by trickling
// their header sections. Meanwhile /healthz answers, the memory stays flat and the log says
// each kind of trouble in a line, not a line per event.
#include "tests/gateway/gatewayprocess.h"
#include "tests/gateway/pushreceiver.h"
#include "tests/sim/simprocess.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <climits>
#include <memory>
#include <vector>

namespace {

// Asks for /healthz from 127.0.0.1 every 100 ms, one request at a time, as a client that gives
// up after a second would, and counts the probes answered in time and the others.
class HealthProbe
{
public:
    explicit HealthProbe(quint16 port) : m_port(port)
    {
        m_next.setSingleShot(true);
        QObject::connect(&m_next, &QTimer::timeout, [this] { probe(); });
        m_giveUp.setSingleShot(true);
        m_giveUp.setInterval(1000);
        QObject::connect(&m_giveUp, &QTimer::timeout, [this] { finish(false); });
        m_next.start(0);
    }
    ~HealthProbe() { delete m_socket; }

    int done() const { return answered + late; }

    int answered = 0;
    int late = 0;

private:
    void probe()
    {
        m_socket = new QTcpSocket;
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket,
                         [this] { m_received += m_socket->readAll(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket,
                         [this] { finish(m_received.startsWith("HTTP/1.1 ")); });
        m_received.clear();
        m_socket->connectToHost(QHostAddress::LocalHost, m_port);
        m_socket->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        m_giveUp.start();
    }

    void finish(bool inTime)
    {
        m_giveUp.stop();
        (inTime ? answered : late) += 1;
        m_socket->disconnect();
        m_socket->abort();
        std::exchange(m_socket, nullptr)->deleteLater();
        m_next.start(100);
    }

    quint16 m_port;
    QTimer m_next;
    QTimer m_giveUp;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_received;
};

// Connections from 127.0.0.2 that send a header section a byte every half second and never end
// it, each connecting again at the next tick once cut or refused, as a slow-headers attack does.
class SlowClients
{
public:
    SlowClients(quint16 port, int count) : m_port(port), m_sockets(size_t(count))
    {
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
        m_tick.start(500);
        tick();
    }

private:
    void tick()
    {
        for (std::unique_ptr<QTcpSocket> &socket : m_sockets) {
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                socket->write("a");
            } else if (!socket || socket->state() == QAbstractSocket::UnconnectedState) {
                socket = std::make_unique<QTcpSocket>();
                socket->bind(QHostAddress(QStringLiteral("127.0.0.2")));
                socket->connectToHost(QHostAddress::LocalHost, m_port);
                socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
            }
        }
    }

    quint16 m_port;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QTimer m_tick;
};

// Generous, to catch a gateway that keeps what a peer streams: counted from the gateway's
// size once it listens, which under AddressSanitizer is already more than twice a plain
// build's.
constexpr qint64 MostGrowthBytes = 48 * 1024 * 1024;

} // namespace

class TestGatewayPeers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pushReceivers_data();
    void pushReceivers();
    void slowClients();

private:
    bool startGateway(const SimProcess &sim, const QStringList &arguments = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<GatewayProcess> m_gateway;
};

void TestGatewayPeers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_gateway = std::make_unique<GatewayProcess>();
}

void TestGatewayPeers::cleanup()
{
    m_gateway.reset();
    m_dir.reset();
}

bool TestGatewayPeers::startGateway(const SimProcess &sim, const QStringList &arguments)
{
    return m_gateway->start(QStringList{"--module",
                                        QStringLiteral("tcp://127.0.0.1:%1").arg(sim.tcpPort),
                                        "--db", "sqlite:" + m_dir->filePath("gateway.db")} +
                            arguments);
}

void TestGatewayPeers::pushReceivers_data()
{
    QTest::addColumn<PushReceiver::Reply>("reply");
    QTest::addColumn<int>("refuseFirst");
    // Every push fails: the first posts are each a message's first attempt. One that waits
    // for the push time limit (10 s) takes that long.
    QTest::addColumn<int>("posts");
    QTest::newRow("streams an endless body") << PushReceiver::Reply::EndlessBody << 0 << 10;
    QTest::newRow("never answers") << PushReceiver::Reply::Silence << 0 << 2;
    QTest::newRow("refuses at once") << PushReceiver::Reply::Status << INT_MAX << 10;
}

void TestGatewayPeers::pushReceivers()
{
    QFETCH(PushReceiver::Reply, reply);
    QFETCH(int, refuseFirst);
    QFETCH(int, posts);
    PushReceiver receiver;
    receiver.reply = reply;
    receiver.refuseFirst = refuseFirst;
    QVERIFY(receiver.listen());
    QFile secret(m_dir->filePath("secret"));
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("s3cret\n") > 0);
    secret.close();
    QVERIFY(secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QStringList incoming;
    for (int i = 0; i < 10; ++i) {
        incoming << "--incoming" << QStringLiteral("1000%1,t,incoming %1").arg(i);
    }
    SimProcess sim;
    QVERIFY(sim.start(incoming));
    QVERIFY2(startGateway(sim, {"--incoming-url",
                                QStringLiteral("http://127.0.0.1:%1/hook").arg(receiver.port()),
                                "--incoming-secret-file", secret.fileName()}),
             qPrintable(m_gateway->log()));

    HealthProbe health(m_gateway->httpPort);
    const qint64 atStart = m_gateway->residentBytes();
    qint64 mostResident = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     mostResident = std::max(mostResident, m_gateway->residentBytes());
                     return receiver.requests.size() >= posts;
                 },
                 60000),
             qPrintable(m_gateway->log()));
    QVERIFY2(
        atStart > 0 && mostResident - atStart < MostGrowthBytes,
        qPrintable(
            QStringLiteral("the gateway grew from %1 to %2 bytes").arg(atStart).arg(mostResident)));
    QVERIFY(health.done() > 0);
    QCOMPARE(health.late, 0);
    // Well within the first minute: the first refusal alone.
    QVERIFY2(m_gateway->countLog("not pushed") == 1, qPrintable(m_gateway->log()));
}

// 300 connections from 127.0.0.2 take at most their own share; /healthz from 127.0.0.1 is
// answered throughout, past the moment the header deadline (10 s) cuts the held ones and they
// come back.
void TestGatewayPeers::slowClients()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    QVERIFY2(startGateway(sim), qPrintable(m_gateway->log()));
    SlowClients slow(m_gateway->httpPort, 300);
    HealthProbe health(m_gateway->httpPort);
    const bool probed = QTest::qWaitFor([&] { return health.done() >= 120; }, 60000);
    const QString answered = QStringLiteral("%1 of %2 probes answered within 1 s")
                                 .arg(health.answered)
                                 .arg(health.done());
    QVERIFY2(probed && health.answered * 100 >= health.done() * 99, qPrintable(answered));
    // Thousands of connections refused or cut, each kind said once.
    QVERIFY2(m_gateway->countLog("a connection from 127.0.0.2 refused") == 1,
             qPrintable(m_gateway->log()));
    QVERIFY2(m_gateway->countLog("a connection from 127.0.0.2 closed: its header section") == 1,
             qPrintable(m_gateway->log()));
    QVERIFY2(m_gateway->countLog("127.0.0.2") == 2, qPrintable(m_gateway->log()));
    QVERIFY2(m_gateway->countLog("http: ") <= 6, qPrintable(m_gateway->log()));
}

QTEST_GUILESS_MAIN(TestGatewayPeers)
#include "tst_gateway_peers.moc"
