#include "sms/devicereport.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"
#include "tests/sim/simprocess.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

// telvor-sim as a separate process, with plain sockets on loopback as the program's side.
class TestSimProcess : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void silentReplyKeepsOrder();
    void busyWhileReplyPending();
    void incomingOverTcp();
    void incomingOverUdp();
    void incomingToNamedUdpPeer();
    void incomingEvery();
    void everyCountsFromLinkUp_data();
    void everyCountsFromLinkUp();
    void consoleCommands();
    void answerAndIncomingInOneWrite();
    void secondClientRefused();
    void udpReplyGoesToSource();
    void badCommandLine_data();
    void badCommandLine();
    void portInUse_data();
    void portInUse();
    void versionAndHelp();
};

namespace {

constexpr int WaitMs = SimProcess::WaitMs;

// Also used as a test data column, so that one test body can run over both links.
enum class Link { Tcp, Udp };

// The program's side of the link: sends requests and collects what comes back.
class Client
{
public:
    // Both sockets are connected to their handlers whichever link is chosen; the one that is not
    // opened stays quiet. The handlers capture this, so a Client has to stay where it was built.
    Client(Link link, quint16 port) : m_link(link), m_port(port)
    {
        QObject::connect(&m_tcp, &QIODevice::readyRead, [this] { received += m_tcp.readAll(); });
        QObject::connect(&m_udp, &QIODevice::readyRead, [this] { readDatagrams(); });
    }

    // For UDP, binding to port 0 lets the system pick a free port, so the local port is known
    // before anything is sent. For TCP, true means that the system has completed the connection,
    // not that the simulator has accepted it yet; a test that depends on that waits for the
    // "connected" line.
    bool open()
    {
        if (m_link == Link::Udp) {
            return m_udp.bind(QHostAddress::LocalHost, 0);
        }
        m_tcp.connectToHost(QHostAddress::LocalHost, m_port);
        return QTest::qWaitFor([this] { return m_tcp.state() == QAbstractSocket::ConnectedState; },
                               WaitMs);
    }

    // On UDP one call makes one datagram. On TCP the bytes join a stream without boundaries, so
    // two calls in a row may reach the simulator as one delivery.
    void send(const QByteArray &bytes)
    {
        if (m_link == Link::Udp) {
            m_udp.writeDatagram(bytes, QHostAddress::LocalHost, m_port);
        } else {
            m_tcp.write(bytes);
        }
    }

    void sendRequest(const QString &number, const QString &text)
    {
        send(EncodeWireText(BuildSendRequest(number, text)));
    }

    // Compares with everything received so far, not just the latest reply, so a test clears
    // received before it checks a later reply alone. Waiting for the size and not for equality
    // makes a wrong reply of the same length fail at once instead of after WaitMs. Surplus bytes
    // that have already arrived fail as well.
    bool waitForBytes(const QByteArray &expected)
    {
        return QTest::qWaitFor([&] { return received.size() >= expected.size(); }, WaitMs) &&
               received == expected;
    }

    // Declared before the sockets so that it is destroyed after them: their handlers write to it
    // and to datagrams.
    QByteArray received;
    QList<QNetworkDatagram> datagrams;
    QTcpSocket m_tcp;
    QUdpSocket m_udp;

private:
    // One readyRead may stand for several datagrams, so the loop empties the socket. The datagrams
    // are kept whole for tests that check count, order or sender, and their bytes are also joined
    // in received so that waitForBytes() works for both links.
    void readDatagrams()
    {
        while (m_udp.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_udp.receiveDatagram();
            datagrams.append(datagram);
            received += datagram.data();
        }
    }

    Link m_link;
    quint16 m_port;
};

// The simulator must have been started, as its ports are read from the running process.
quint16 PortFor(Link link, const SimProcess &sim)
{
    return link == Link::Tcp ? sim.tcpPort : sim.udpPort;
}

// The bytes of a report as they travel: two per UTF-16 code unit, low byte first, so "21" becomes
// 32 00 31 00.
QByteArray Wire(const QString &report)
{
    return EncodeWireText(report);
}

} // namespace

// Builds the same rows for TCP and UDP, because requests must be treated alike on both. The
// transcript column leaves out the peer at the start of the line, whose port is known only once
// the client is open.
void TestSimProcess::replies_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("reply");

    const QByteArray request = Wire(BuildSendRequest("12345", QStringLiteral("你好")));
    const QString requestLine = QStringLiteral("request number=\"12345\" text=\"你好\" ");
    for (Link link : {Link::Tcp, Link::Udp}) {
        const char *name = link == Link::Tcp ? "TCP" : "UDP";
        // Returns the row by reference so that the columns can be streamed into it.
        auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s %s", name, what);
        };
        row("ok by default") << link << QStringList{} << request << requestLine + "reply=\"1\""
                             << "1";
        row("ok") << link << QStringList{"--reply", "ok"} << request << requestLine + "reply=\"1\""
                  << "1";
        // The code is passed through as it stands, even the letter x: fail=x answers "2x". With
        // fail=1 the answer is "21", the same as for a malformed request, and only the transcript
        // tells them apart.
        for (const char *code : {"0", "1", "2", "3", "x"}) {
            row((QByteArray("fail=") + code).constData())
                << link << QStringList{"--reply", QStringLiteral("fail=") + code} << request
                << requestLine + "reply=\"2" + code + "\"" << QStringLiteral("2") + code;
        }
        row("delayed") << link << QStringList{"--delay", "50"} << request
                       << requestLine + "reply=\"1\" after 50 ms"
                       << "1";
        // A single byte is half a code unit, so it cannot be decoded; it is answered with "21".
        row("odd bytes") << link << QStringList{} << QByteArray("1")
                         << "malformed request reason=\"an odd number of bytes (1): not whole "
                            "UTF-16 code units\" bytes=[31] reply=\"21\""
                         << "21";
        // The field 005 announces five code units of number, but only 1, 2 and 3 follow. The reply
        // mode is fail=0, which would answer a good request with "20"; getting "21" shows that a
        // malformed request is answered the same way whatever the mode.
        row("number cut short") << link << QStringList{"--reply", "fail=0"} << Wire("005123")
                                << "malformed request reason=\"the length field says 5 code "
                                   "units of number, but only 3 follow\" bytes=[30 00 30 00 35 "
                                   "00 31 00 32 00 33 00] reply=\"21\""
                                << "21";
    }
}

void TestSimProcess::replies()
{
    QFETCH(Link, link);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, request);
    QFETCH(QString, transcript);
    QFETCH(QString, reply);

    SimProcess sim;
    QVERIFY2(sim.start(options), qPrintable(sim.transcript()));
    Client client(link, PortFor(link, sim));
    QVERIFY(client.open());
    client.send(request);
    QVERIFY2(client.waitForBytes(Wire(reply)), client.received.toHex(' ').constData());
    // The client's own port is part of the expected line, so the simulator must have named the
    // right peer.
    const QString peer = link == Link::Tcp
                             ? QStringLiteral("TCP 127.0.0.1:%1 ").arg(client.m_tcp.localPort())
                             : QStringLiteral("UDP 127.0.0.1:%1 ").arg(client.m_udp.localPort());
    // The reply can overtake the printed line, so the line is waited for even though the answer is
    // already here.
    QVERIFY2(sim.waitForLine(peer + transcript), qPrintable(sim.transcript()));
    QVERIFY(sim.quit());
}

void TestSimProcess::silentReplyKeepsOrder()
{
    SimProcess sim;
    QVERIFY(sim.start({"--reply", "none"}));
    Client client(Link::Tcp, sim.tcpPort);
    QVERIFY(client.open());
    client.sendRequest("12345", "a");
    QVERIFY2(sim.waitForLine("request number=\"12345\" text=\"a\" no reply"),
             qPrintable(sim.transcript()));
    // Sent only after the first request has shown in the transcript; otherwise TCP could deliver
    // both together and the lone byte would not be seen as a request of its own.
    client.send("1");
    QVERIFY2(sim.waitForLine("malformed request") && sim.hasLine("bytes=[31] no reply"),
             qPrintable(sim.transcript()));
    // What is typed goes out after whatever the module would have answered before it.
    sim.type("raw 9");
    QVERIFY2(client.waitForBytes(Wire("9")), client.received.toHex(' ').constData());
}

// Follows the busy state through a full cycle: the first request starts a delayed reply, the
// second meets it and gets "23" at once, and after the delayed reply has gone out the third is
// treated like the first.
void TestSimProcess::busyWhileReplyPending()
{
    SimProcess sim;
    // Long enough that the second request surely comes while the first reply is pending.
    QVERIFY(sim.start({"--reply", "busy", "--delay", "3000"}));
    Client client(Link::Udp, sim.udpPort);
    QVERIFY(client.open());
    client.sendRequest("1", "first");
    QVERIFY2(sim.waitForLine("text=\"first\" reply=\"1\" after 3000 ms"),
             qPrintable(sim.transcript()));
    client.sendRequest("1", "second");
    QVERIFY2(sim.waitForLine("text=\"second\" reply=\"23\""), qPrintable(sim.transcript()));
    // Nothing but "23" has arrived at this point, so it went ahead of the reply that is still
    // pending.
    QVERIFY(client.waitForBytes(Wire("23")));
    // Twice the usual wait, because the 3000 ms delay has to run out first.
    QVERIFY(QTest::qWaitFor([&] { return client.datagrams.size() == 2; }, 2 * WaitMs));
    QCOMPARE(client.datagrams.at(1).data(), Wire("1"));
    // The third request must not be sent before this line shows, or it could still count as coming
    // during the delay.
    QVERIFY2(sim.waitForLine("sent \"1\""), qPrintable(sim.transcript()));
    client.sendRequest("1", "third");
    QVERIFY2(sim.waitForLine("text=\"third\" reply=\"1\" after 3000 ms"),
             qPrintable(sim.transcript()));
}

// The messages go out as soon as a client connects, with no request needed. The first has a blank
// inside its time, still 17 code units, and a comma in its text, which stays there: 005, 13800,
// 17, the time, then the text.
void TestSimProcess::incomingOverTcp()
{
    SimProcess sim;
    QVERIFY(sim.start({"--incoming", QStringLiteral("13800,18/08/01 10:20:30,你好, world"),
                       "--incoming", "10086,t,second"}));
    Client client(Link::Tcp, sim.tcpPort);
    QVERIFY(client.open());
    const QString first = QStringLiteral("005138001718/08/01 10:20:30你好, world");
    const QString second = QStringLiteral("0051008601tsecond");
    // A TCP stream does not separate reports, so the two are expected back to back in command-line
    // order.
    QVERIFY2(client.waitForBytes(Wire(first) + Wire(second)),
             client.received.toHex(' ').constData());
    QVERIFY(sim.hasLine(QStringLiteral("connected")));
    QVERIFY(sim.waitForLine(QStringLiteral("sent \"") + first + u'"'));
    QVERIFY(sim.waitForLine(QStringLiteral("sent \"") + second + u'"'));
}

void TestSimProcess::incomingOverUdp()
{
    SimProcess sim;
    QVERIFY(sim.start({"--incoming", "10086,t,hello"}));
    Client client(Link::Udp, sim.udpPort);
    QVERIFY(client.open());
    // Over UDP the simulator has no peer until a datagram comes in, so this request is what
    // releases the incoming message, right after its own reply.
    client.sendRequest("1", "x");
    QVERIFY(QTest::qWaitFor([&] { return client.datagrams.size() == 2; }, WaitMs));
    QCOMPARE(client.datagrams.at(0).data(), Wire("1"));
    QCOMPARE(client.datagrams.at(1).data(), Wire("0051008601thello"));
    // Sent once per peer: a second request from the same peer gets only its reply.
    client.sendRequest("1", "y");
    QVERIFY(sim.waitForLine("text=\"y\" reply=\"1\""));
    // The typed report closes the sequence: reply, incoming message, reply, 9. If the message were
    // sent again, it would take the place of the 9 at index 3 or push it back.
    sim.type("raw 9");
    QVERIFY(QTest::qWaitFor([&] { return client.datagrams.size() == 4; }, WaitMs));
    QCOMPARE(client.datagrams.at(2).data(), Wire("1"));
    QCOMPARE(client.datagrams.at(3).data(), Wire("9"));
}

// A peer named on the command line gets the incoming messages and the typed reports
// without ever having sent a request.
void TestSimProcess::incomingToNamedUdpPeer()
{
    QUdpSocket listener;
    // Bound before the simulator starts, since the message goes out unprompted and its port has to
    // be on the command line.
    QVERIFY2(listener.bind(QHostAddress::LocalHost, 0), qPrintable(listener.errorString()));
    QList<QByteArray> datagrams;
    QObject::connect(&listener, &QIODevice::readyRead, [&] {
        while (listener.hasPendingDatagrams()) {
            datagrams.append(listener.receiveDatagram().data());
        }
    });
    SimProcess sim;
    QVERIFY(sim.start({"--incoming", "10086,t,hello", "--udp-peer",
                       QStringLiteral("127.0.0.1:%1").arg(listener.localPort())}));
    QVERIFY(QTest::qWaitFor([&] { return datagrams.size() == 1; }, WaitMs));
    QCOMPARE(datagrams.at(0), Wire("0051008601thello"));
    sim.type("in 10010 typed");
    QVERIFY(QTest::qWaitFor([&] { return datagrams.size() == 2; }, WaitMs));
    // A typed message gets its time from the simulator, so the whole report cannot be predicted;
    // it is parsed and only the text is compared.
    QCOMPARE(ParseDeviceReport(DecodeWireText(datagrams.at(1)))->MessageText,
             QStringLiteral("typed"));
    QVERIFY2(
        sim.hasLine(
            QStringLiteral("UDP 127.0.0.1:%1 peer named by --udp-peer").arg(listener.localPort())),
        qPrintable(sim.transcript()));
}

void TestSimProcess::incomingEvery()
{
    SimProcess sim;
    QVERIFY(sim.start({"--incoming", "1,t,again", "--every", "0.2"}));
    Client client(Link::Tcp, sim.tcpPort);
    QVERIFY(client.open());
    const QByteArray report = Wire("001101tagain");
    // Three copies are the one sent on connecting and two repeats. Each is 12 code units or 24
    // bytes, so the wait is for 72 bytes; a fourth copy may already have arrived, hence left() in
    // the comparison.
    QVERIFY(
        QTest::qWaitFor([&] { return client.received.size() >= 3 * report.size(); }, 2 * WaitMs));
    QCOMPARE(client.received.left(3 * report.size()), report + report + report);
}

void TestSimProcess::everyCountsFromLinkUp_data()
{
    QTest::addColumn<Link>("link");
    QTest::newRow("TCP: from the connection") << Link::Tcp;
    QTest::newRow("UDP: from the first request") << Link::Udp;
}

// The link under test comes up half an interval after the simulator started: a clock that
// counted from the start would repeat half an interval after the link is up.
void TestSimProcess::everyCountsFromLinkUp()
{
    QFETCH(Link, link);

    // Must be a multiple of 1000, because it is passed on as whole seconds: 500 would become "0",
    // which is refused.
    constexpr int EveryMs = 1000;
    SimProcess sim;
    QVERIFY(sim.start({"--incoming", "1,t,again", "--every", QString::number(EveryMs / 1000),
                       "--delay", QString::number(EveryMs / 2)}));
    const QByteArray incoming = Wire("001101tagain");
    // The other link's delayed reply marks half an interval.
    const Link other = link == Link::Tcp ? Link::Udp : Link::Tcp;
    Client pacer(other, PortFor(other, sim));
    QVERIFY(pacer.open());
    pacer.sendRequest("1", "pace");
    // The incoming message comes at once and the reply 500 ms after the request, so having both
    // means that half an interval has passed.
    QVERIFY2(pacer.waitForBytes(incoming + Wire("1")), pacer.received.toHex(' ').constData());

    Client client(link, PortFor(link, sim));
    QVERIFY(client.open());
    // A TCP link is up once connected, but for UDP it is the first request that brings it up.
    if (link == Link::Udp) {
        client.sendRequest("2", "first");
    }
    // Started just after the link came up, so a correct first repeat reads close to 1000 ms.
    // Counted from the simulator's start it would read about 500 ms, well under the limit of 900.
    QElapsedTimer sinceLinkUp;
    sinceLinkUp.start();
    // The second copy is the first repeat. Copies are counted because over UDP the delayed reply
    // lies between them.
    QVERIFY(QTest::qWaitFor([&] { return client.received.count(incoming) == 2; }, 2 * WaitMs));
    // A timer may fire a little early, never half an interval early.
    QVERIFY2(sinceLinkUp.elapsed() >= EveryMs * 9 / 10,
             qPrintable(QStringLiteral("first repeat %1 ms after the link came up")
                            .arg(sinceLinkUp.elapsed())));
}

// Tries the typed commands first with nobody to send to, then with a client. "in" builds a full
// report around number and text, while "raw" sends what follows it unchanged.
void TestSimProcess::consoleCommands()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    sim.type("raw 1");
    QVERIFY2(sim.waitForError("telvor-sim: nothing sent: no TCP client and no UDP peer yet\n"),
             qPrintable(sim.transcript()));
    sim.type("bogus");
    QVERIFY2(sim.waitForError("telvor-sim: unknown command \"bogus\""),
             qPrintable(sim.transcript()));
    Client client(Link::Tcp, sim.tcpPort);
    QVERIFY(client.open());
    // Without this wait the next command could be read before the simulator has accepted the
    // client, and nothing would be sent.
    QVERIFY(sim.waitForLine("connected"));
    sim.type(QStringLiteral("in 10086 你好 world"));
    QVERIFY(QTest::qWaitFor([&] { return !client.received.isEmpty(); }, WaitMs));
    // Only the start is checked, length 005 and number 10086, as the time after it depends on the
    // clock.
    QVERIFY(sim.waitForLine("sent \"00510086"));
    const std::optional<DeviceReport> report = ParseDeviceReport(DecodeWireText(client.received));
    QVERIFY(report);
    QCOMPARE(report->PhoneNumber, QStringLiteral("10086"));
    QCOMPARE(report->MessageText, QStringLiteral("你好 world"));
    static const QRegularExpression moduleTime(
        QStringLiteral("^\\d\\d/\\d\\d/\\d\\d,\\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY2(moduleTime.match(report->TimeText).hasMatch(), qPrintable(report->TimeText));
    // waitForBytes() compares all bytes received, so the report above has to go first.
    client.received.clear();
    sim.type("raw 29");
    QVERIFY(client.waitForBytes(Wire("29")));
    QVERIFY(sim.quit());
}

// The message typed with answer-and-in goes out with the next answer, in one datagram, and
// only with that one.
void TestSimProcess::answerAndIncomingInOneWrite()
{
    SimProcess sim;
    QVERIFY(sim.start({"--gap", "0"}));
    Client client(Link::Udp, sim.udpPort);
    QVERIFY(client.open());
    sim.type("answer-and-in 10086 together");
    QVERIFY2(sim.waitForLine("held \"00510086"), qPrintable(sim.transcript()));
    client.sendRequest("1", "first");
    QVERIFY(QTest::qWaitFor([&] { return client.datagrams.size() == 1; }, WaitMs));
    const QString delivery = DecodeWireText(client.datagrams.at(0).data());
    QVERIFY2(delivery.startsWith("100510086") && delivery.endsWith("together"),
             qPrintable(delivery));
    QVERIFY2(sim.hasLine("text=\"first\" reply=\"1\" with \"00510086"),
             qPrintable(sim.transcript()));
    client.sendRequest("1", "second");
    QVERIFY(QTest::qWaitFor([&] { return client.datagrams.size() == 2; }, WaitMs));
    QCOMPARE(client.datagrams.at(1).data(), Wire("1"));
}

void TestSimProcess::secondClientRefused()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    Client first(Link::Tcp, sim.tcpPort);
    QVERIFY(first.open());
    QVERIFY(sim.waitForLine("connected"));
    QTcpSocket second;
    // Set up before connecting, so that a quick refusal is not missed. The system completes the
    // connection first, so the refusal shows as a disconnect and not as a connection error.
    QSignalSpy closed(&second, &QTcpSocket::disconnected);
    second.connectToHost(QHostAddress::LocalHost, sim.tcpPort);
    QVERIFY(closed.wait(WaitMs));
    QVERIFY2(sim.waitForLine("refused: one client at a time"), qPrintable(sim.transcript()));
    // Refusing the second client must leave the first one working.
    first.sendRequest("1", "still here");
    QVERIFY(first.waitForBytes(Wire("1")));
    first.m_tcp.disconnectFromHost();
    // The place is free only once the simulator has noticed the disconnect; a third client coming
    // sooner could be refused like the second.
    QVERIFY(sim.waitForLine("disconnected"));
    Client third(Link::Tcp, sim.tcpPort);
    QVERIFY(third.open());
    third.sendRequest("3", "next client");
    QVERIFY(third.waitForBytes(Wire("1")));
}

void TestSimProcess::udpReplyGoesToSource()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    Client one(Link::Udp, sim.udpPort);
    Client two(Link::Udp, sim.udpPort);
    QVERIFY(one.open());
    QVERIFY(two.open());
    one.sendRequest("1", "one");
    QVERIFY(one.waitForBytes(Wire("1")));
    // A lone byte is malformed and gets "21", while the other peer got "1", so a reply sent to the
    // wrong peer would show.
    two.send("1");
    QVERIFY(two.waitForBytes(Wire("21")));
    QCOMPARE(one.received, Wire("1"));
    QCOMPARE(one.datagrams.at(0).senderPort(), int(sim.udpPort));
    const QString peer = QStringLiteral("UDP 127.0.0.1:%1 ").arg(two.m_udp.localPort());
    QVERIFY2(sim.hasLine(peer + "malformed request"), qPrintable(sim.transcript()));
}

// One refusal from several kinds is enough here; what matters is that the program turns a parse
// error into output and exit code.
void TestSimProcess::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
    QTest::newRow("bad port") << QStringList{"--tcp-port", "x"} << "invalid --tcp-port \"x\"";
    QTest::newRow("bad reply") << QStringList{"--reply", "maybe"} << "invalid --reply \"maybe\"";
    QTest::newRow("bad address") << QStringList{"--listen", "nowhere"}
                                 << "invalid --listen \"nowhere\"";
}

void TestSimProcess::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    QProcess process;
    // Created before start(), since the program may finish quickly.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(TELVOR_SIM_PATH), arguments);
    QVERIFY(finished.wait(WaitMs));
    // Checked before the exit code, which means something only if the process did not crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // A wrong command line exits with 2, a port that cannot be opened with 1, so a caller can tell
    // them apart.
    QCOMPARE(process.exitCode(), 2);
    const QString stderrText = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(stderrText.startsWith("telvor-sim: " + error), qPrintable(stderrText));
    QCOMPARE(stderrText.count(u'\n'), 1);
    QVERIFY(stderrText.endsWith(u'\n'));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void TestSimProcess::portInUse_data()
{
    QTest::addColumn<Link>("link");
    QTest::newRow("TCP") << Link::Tcp;
    QTest::newRow("UDP") << Link::Udp;
}

void TestSimProcess::portInUse()
{
    QFETCH(Link, link);

    // The holders live until the function returns, which keeps the port taken while the simulator
    // tries to open it.
    QTcpServer tcpHolder;
    QUdpSocket udpHolder;
    quint16 port = 0;
    if (link == Link::Tcp) {
        QVERIFY2(tcpHolder.listen(QHostAddress::LocalHost), qPrintable(tcpHolder.errorString()));
        port = tcpHolder.serverPort();
    } else {
        // DontShareAddress keeps other processes from binding the same port, which is what has to
        // make the simulator fail.
        QVERIFY2(udpHolder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress),
                 qPrintable(udpHolder.errorString()));
        port = udpHolder.localPort();
    }
    const QString name = link == Link::Tcp ? "tcp" : "udp";
    const QString other = link == Link::Tcp ? "udp" : "tcp";
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    // The other port is 0, so only the occupied one can be the cause of the failure; the default
    // 1234 might be in use on the machine.
    process.start(QStringLiteral(TELVOR_SIM_PATH),
                  {"--" + name + "-port", QString::number(port), "--" + other + "-port", "0"});
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(process.exitCode(), 1);
    const QString stderrText = QString::fromUtf8(process.readAllStandardError());
    // Ends at the colon: the reason that follows is left unchecked.
    const QString expected = link == Link::Tcp ? "telvor-sim: cannot listen on TCP 127.0.0.1:%1: "
                                               : "telvor-sim: cannot bind UDP 127.0.0.1:%1: ";
    QVERIFY2(stderrText.startsWith(expected.arg(port)), qPrintable(stderrText));
    QCOMPARE(stderrText.count(u'\n'), 1);
}

void TestSimProcess::versionAndHelp()
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(TELVOR_SIM_PATH), {"--version"});
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("telvor-sim 2.00\n"));

    // The same QProcess can be started again because its first run has finished, and wait() waits
    // for a new signal, not the one already recorded.
    process.start(QStringLiteral(TELVOR_SIM_PATH), {"--help"});
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    QVERIFY(help.contains("--reply <MODE>"));
    QVERIFY(process.readAllStandardError().isEmpty());
}

// A guiless main still creates a QCoreApplication, whose event loop the sockets, processes and
// qWaitFor() calls rely on.
QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_sim_process.moc"
