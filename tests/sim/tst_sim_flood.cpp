#include "sms/sendrequest.h"
#include "sms/wiretext.h"
#include "tests/sim/simprocess.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

// telvor-sim as a separate process against peers that abuse it: requests far faster than
// it may answer, and a TCP stream that never makes a request.
class TestSimFlood : public QObject
{
    Q_OBJECT
private slots:
    void udpFloodBoundsReplies();
    void tcpStreamInBoundedDeliveries();
};

namespace {

constexpr int WaitMs = SimProcess::WaitMs;
const QString Dropped = QStringLiteral("(dropped: 64 reports are already waiting to go out)");

QByteArray Request(const QString &text)
{
    return EncodeWireText(BuildSendRequest(QStringLiteral("1"), text));
}

// The bytes a malformed-request line accounts for: its full length when the dump is cut,
// else the bytes dumped.
qsizetype BytesOfLine(const QString &line)
{
    static const QRegularExpression bytes(
        QStringLiteral(" bytes=\\[([0-9a-f ]*?)( \\.\\.\\.)?\\]( \\((\\d+) bytes\\))?"));
    const QRegularExpressionMatch match = bytes.match(line);
    if (!match.hasMatch()) {
        return 0;
    }
    if (match.hasCaptured(4)) {
        return match.captured(4).toLongLong();
    }
    return (match.capturedLength(1) + 1) / 3;
}

} // namespace

void TestSimFlood::udpFloodBoundsReplies()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    QUdpSocket client;
    QVERIFY2(client.bind(QHostAddress::LocalHost, 0), qPrintable(client.errorString()));
    int replies = 0;
    connect(&client, &QUdpSocket::readyRead, this, [&] {
        while (client.hasPendingDatagrams()) {
            replies += client.receiveDatagram().data() == EncodeWireText(QStringLiteral("1"));
        }
    });
    const QByteArray flood = Request(QStringLiteral("flood"));
    for (int i = 0; i < 1000; ++i) {
        client.writeDatagram(flood, QHostAddress::LocalHost, sim.udpPort);
    }
    QVERIFY2(sim.waitForLine(Dropped), qPrintable(sim.transcript()));

    // Loopback keeps the order, so once a request sent after the flood shows, the flood has
    // been read; the kernel may have dropped a datagram or two meanwhile, so try again.
    bool flooded = false;
    for (int attempt = 0; attempt < 10 && !flooded; ++attempt) {
        client.writeDatagram(Request(QStringLiteral("after")), QHostAddress::LocalHost,
                             sim.udpPort);
        flooded = QTest::qWaitFor([&] { return sim.hasLine("text=\"after\""); }, 1000);
    }
    QVERIFY(flooded);
    // Every reply the transcript promises goes out, and no other.
    auto promised = [&] { return sim.countLines("reply=\"1\"") - sim.countLines(Dropped); };
    QVERIFY2(promised() <= 2 * 64, qPrintable(QString::number(promised())));
    QTRY_COMPARE_WITH_TIMEOUT(replies, promised(), 20 * 1000);

    // The backlog is gone: a request now is answered.
    client.writeDatagram(Request(QStringLiteral("genuine")), QHostAddress::LocalHost, sim.udpPort);
    QVERIFY2(sim.waitForLine("text=\"genuine\" reply=\"1\""), qPrintable(sim.transcript()));
    QVERIFY(!sim.hasLine("\"genuine\" reply=\"1\" " + Dropped));
    QTRY_COMPARE_WITH_TIMEOUT(replies, promised(), WaitMs);
}

// 16 MiB without a request in it: read in deliveries of at most 64 KiB, each one line whose
// dump is cut short, and every byte accounted for.
void TestSimFlood::tcpStreamInBoundedDeliveries()
{
    SimProcess sim;
    QVERIFY(sim.start({"--reply", "none"}));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, sim.tcpPort);
    QVERIFY(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, WaitMs));
    const qsizetype streamSize = 16 * 1024 * 1024;
    client.write(QByteArray(streamSize, 'A'));
    auto accounted = [&] {
        qsizetype total = 0;
        for (const QString &line : sim.lines()) {
            total += BytesOfLine(line);
        }
        return total;
    };
    QTRY_COMPARE_WITH_TIMEOUT(accounted(), streamSize, 60 * 1000);
    for (const QString &line : sim.lines()) {
        QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
        QVERIFY2(BytesOfLine(line) <= 65536, qPrintable(line));
    }
    QVERIFY(sim.quit());
}

QTEST_GUILESS_MAIN(TestSimFlood)
#include "tst_sim_flood.moc"
