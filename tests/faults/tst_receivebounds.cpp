// The receive path under load and abuse: however large or fast what the module's address
// sends, the window keeps turning its event loop and its memory stays bounded. Each test
// measures the longest gap between two turns of the loop inside this program and the
// resident memory; the bounds are generous on purpose, to catch a freeze or unbounded
// growth, not to time the machine.

#include "app/logcontrol.h"
#include "link/winsock.h"
#include "sms/wiretext.h"
#include "tests/common/testwindow.h"
#include "tests/faults/faultwindow.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>
#include <QUdpSocket>

#include <algorithm>
#include <sys/socket.h>

namespace {

constexpr qint64 Mebibyte = 1024 * 1024;
// Far above any turn a working window takes, far below the freezes of a quadratic layout or
// an unbounded read, which last many seconds.
constexpr qint64 MostLoopGapMs = 3000;
constexpr qint64 MostMemoryGrowth = 400 * Mebibyte;

const QString ModuleTime = QStringLiteral("18/08/01,10:20:30");

// An incoming message from 12345 whose text is `text`.
QString Incoming(const QString &text)
{
    return QStringLiteral("00512345") + QString::number(ModuleTime.size()) + ModuleTime + text;
}

QString IncomingLine(const QString &text)
{
    return QStringLiteral("[时间") + ModuleTime + QStringLiteral("][号码12345]") + text +
           QStringLiteral("\r\n");
}

// Records the longest time between two turns of the event loop while it lives.
class LoopGapMeter
{
public:
    LoopGapMeter()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_tick.start();
    }
    qint64 longestMs() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Sends `report` from peer to the window every 200 ms until its line is the log's last one:
// datagrams keep their order on loopback, so by then everything sent before it that was
// not dropped has been worked off; it is sent again since, while the queue is full, it is
// dropped like the rest.
void SendUntilShown(TestWindow &window, QUdpSocket &peer, const QString &report,
                    const QString &line)
{
    QTimer sender;
    sender.setInterval(200);
    QObject::connect(&sender, &QTimer::timeout, &peer, [&] {
        peer.writeDatagram(EncodeWireText(report), QHostAddress::LocalHost,
                           quint16(window.winsock()->LocalPort()));
    });
    sender.start();
    const QTextDocument *document = window.control<QPlainTextEdit>("TxtRecvInfo")->document();
    QTRY_COMPARE_WITH_TIMEOUT(document->lastBlock().previous().text(), line, 60000);
}

// The log's lines, without those of the last report that SendUntilShown sent.
QStringList LinesBefore(const TestWindow &window, const QString &line)
{
    QStringList lines = window.log().split(QStringLiteral("\r\n"));
    lines.removeLast();
    while (!lines.isEmpty() && lines.constLast() == line)
        lines.removeLast();
    return lines;
}

// Runs one of the test's peer programs to its end.
void RunPeer(const QString &program, const QStringList &arguments)
{
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy finished(&peer, &QProcess::finished);
    peer.start(program, arguments);
    QVERIFY2(finished.wait(60000), qPrintable(program));
    QCOMPARE(peer.exitCode(), 0);
}

} // namespace

class TestReceiveBounds : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void longReportsWithoutBreak_data();
    void longReportsWithoutBreak();
    void wholeLineWithoutBreak();
    void floodOfLargeDatagrams();
    void burstFasterThanReading();
    void tcpPeerWritesWithoutPause();
    void peerAcceptsAndResets();

private:
    void checkBounds(const LoopGapMeter &meter);

    std::unique_ptr<TestWindow> m_window;
    qint64 m_memoryBefore = 0;
};

void TestReceiveBounds::initTestCase()
{
    QVERIFY(WarmUp());
}

void TestReceiveBounds::init()
{
    m_memoryBefore = ResidentBytes();
    m_window = std::make_unique<TestWindow>();
    m_window->frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window->frm));
}

void TestReceiveBounds::cleanup()
{
    if (!QTest::currentTestFailed())
        QCOMPARE(m_window->boxTexts(), QStringList());
    m_window.reset();
}

void TestReceiveBounds::checkBounds(const LoopGapMeter &meter)
{
    qInfo("longest gap between two turns of the event loop: %lld ms", meter.longestMs());
    QVERIFY2(
        meter.longestMs() < MostLoopGapMs,
        qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(meter.longestMs())));
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back on purpose; there its own checks stand in.
    const qint64 growth = ResidentBytes() - m_memoryBefore;
    QVERIFY2(growth < MostMemoryGrowth,
             qPrintable(QStringLiteral("resident memory grew by %1 MiB").arg(growth / Mebibyte)));
#endif
}

void TestReceiveBounds::longReportsWithoutBreak_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("characters");
    QTest::addColumn<int>("reports");
    // A datagram holds at most 32,753 characters of wire text; TCP carries any length.
    QTest::newRow("udp: the longest report a datagram holds") << true << 32700 << 1;
    QTest::newRow("udp: 100 such reports in a row") << true << 32700 << 100;
    QTest::newRow("tcp: a report of 256K characters") << false << 256 * 1024 << 1;
    QTest::newRow("tcp: 100 such reports in a row") << false << 256 * 1024 << 100;
}

// A report with no break point in it: its line must be laid out without freezing the
// window, and it lands in the log whole.
void TestReceiveBounds::longReportsWithoutBreak()
{
    QFETCH(bool, udp);
    QFETCH(int, characters);
    QFETCH(int, reports);
    TestWindow &window = *m_window;
    const QString text(characters - Incoming(QString()).size(), u'A');
    const QByteArray bytes = EncodeWireText(Incoming(text));
    QSignalSpy arrivals(window.winsock(), &Winsock::DataArrival);
    LoopGapMeter meter;

    LinkPeer peer;
    window.openLink(udp, peer);
    if (QTest::currentTestFailed())
        return;
    const QHostAddress windowAddress(QHostAddress::LocalHost);
    const quint16 windowPort = quint16(window.winsock()->LocalPort());
    // One report after the other, each once the last has been delivered whole. A datagram
    // is one delivery; TCP may deliver a report in pieces as they come, the first its line
    // cut short and each later piece a report the module does not know.
    const auto deliveredBytes = [&arrivals] {
        qint64 bytes = 0;
        for (const QList<QVariant> &arrival : std::as_const(arrivals))
            bytes += arrival.at(0).toInt();
        return bytes;
    };
    for (int i = 0; i < reports; ++i) {
        if (udp)
            QCOMPARE(peer.udp.writeDatagram(bytes, windowAddress, windowPort),
                     qint64(bytes.size()));
        else
            QCOMPARE(peer.tcp->write(bytes), qint64(bytes.size()));
        QTRY_COMPARE_WITH_TIMEOUT(deliveredBytes(), qint64(i + 1) * bytes.size(), 30000);
    }
    if (udp) {
        QString expected;
        for (int i = 0; i < reports; ++i)
            expected += IncomingLine(text);
        QCOMPARE(window.log(), expected);
    } else {
        const QStringList lines = window.log().split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), arrivals.size() + 1);
        QVERIFY(
            lines.first().startsWith(IncomingLine(QString()).chopped(2) + QStringLiteral("AAA")));
    }
    checkBounds(meter);
}

// TCP hands a long report over in pieces as they come; here one line of 256K characters
// with no break point goes into the shown log in one append, as the longest report that
// arrives in one read would, and is laid out and painted.
void TestReceiveBounds::wholeLineWithoutBreak()
{
    TestWindow &window = *m_window;
    auto *log = window.frm.findChild<LogControl *>();
    QVERIFY(log);
    const QString line = IncomingLine(QString(256 * 1024, u'A'));
    LoopGapMeter meter;
    QTimer::singleShot(0, log, [log, &line] { log->AppendLog(line); });
    QTRY_COMPARE(window.log().size(), line.size());
    // A few more turns, so that the paint of the new line falls inside the measurement.
    int turns = 0;
    QTimer counter;
    counter.setInterval(20);
    connect(&counter, &QTimer::timeout, this, [&turns] { ++turns; });
    counter.start();
    QTRY_VERIFY(turns >= 5);
    checkBounds(meter);
}

// Datagrams of 64 KB from the module's address that add no line, sent faster than the
// window works them off: the queue stays within its bytes and drops the rest, counted.
void TestReceiveBounds::floodOfLargeDatagrams()
{
    TestWindow &window = *m_window;
    QUdpSocket peer;
    QVERIFY2(peer.bind(QHostAddress::LocalHost, 0), qPrintable(peer.errorString()));
    window.openUdp(peer);
    if (QTest::currentTestFailed())
        return;
    LoopGapMeter meter;
    RunPeer(QStringLiteral(FLOODPEER_PATH),
            {QString::number(window.winsock()->LocalPort()), QStringLiteral("3")});
    checkBounds(meter);
    QVERIFY2(window.winsock()->droppedDatagrams() > 0,
             "the flood never filled the queue, so its bound went untried");
    // Once the flood is over, a genuine report gets its line, and the flood added none.
    SendUntilShown(window, peer, QStringLiteral("1"), QStringLiteral("短信发送成功！"));
    QCOMPARE(LinesBefore(window, QStringLiteral("短信发送成功！")), QStringList());
    checkBounds(meter);
}

// The burst peer sends small reports ("1" and "23") as fast as the system takes them,
// faster than the window can read: every turn still ends within the bound, and what
// arrives is shown, one line a report.
void TestReceiveBounds::burstFasterThanReading()
{
    TestWindow &window = *m_window;
    QUdpSocket peer;
    QVERIFY2(peer.bind(QHostAddress::LocalHost, 0), qPrintable(peer.errorString()));
    window.openUdp(peer);
    if (QTest::currentTestFailed())
        return;
    LoopGapMeter meter;
    RunPeer(QStringLiteral(BURSTPEER_PATH),
            {QString::number(window.winsock()->LocalPort()), QStringLiteral("400000")});
    const QString tooLong = QStringLiteral("短信内容太长！");
    SendUntilShown(window, peer, QStringLiteral("20"), tooLong);
    checkBounds(meter);
    const QStringList lines = LinesBefore(window, tooLong);
    QVERIFY(lines.size() > 1000);
    for (const QString &line : std::as_const(lines)) {
        QVERIFY2(line == QStringLiteral("短信发送成功！") ||
                     line == QStringLiteral("上一条短信正在发送中，请稍后再发！"),
                 qPrintable(line));
    }
}

// A peer that writes without pause is read at the window's pace: what waits is held by the
// kernel and the peer, not by the window.
void TestReceiveBounds::tcpPeerWritesWithoutPause()
{
    TestWindow &window = *m_window;
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    window.connectTcp(server, &peer);
    if (QTest::currentTestFailed())
        return;

    LoopGapMeter meter;
    // Reports of 32K 'A' with no break point, as fast as the connection takes them; the
    // peer keeps at most 4 MiB of its own waiting, so that its memory is not counted.
    const QByteArray chunk = EncodeWireText(Incoming(QString(32 * 1024, u'A')));
    qint64 written = 0;
    QTimer writer;
    writer.setInterval(0);
    connect(&writer, &QTimer::timeout, peer, [&] {
        while (peer->bytesToWrite() < 4 * Mebibyte) {
            peer->write(chunk);
            written += chunk.size();
        }
    });
    QElapsedTimer elapsed;
    elapsed.start();
    writer.start();
    QTRY_VERIFY_WITH_TIMEOUT(elapsed.elapsed() > 3000, 10000);
    writer.stop();
    checkBounds(meter);
    // The connection was held back: the kernel took less than the peer had to send.
    QVERIFY2(peer->bytesToWrite() > 0, qPrintable(QString::number(written)));
    QVERIFY(window.log().startsWith(QStringLiteral("[时间")));
    QCOMPARE(window.winsock()->State(), Winsock::StateConnected);
}

// A peer that accepts and at once resets sees one connection from one press: the attempt
// ends as the link's reset or close does, and is not made again behind the operator's back.
void TestReceiveBounds::peerAcceptsAndResets()
{
    TestWindow &window = *m_window;
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    int connections = 0;
    bool resetting = true;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++connections;
            if (!resetting)
                continue;
            const linger abortive{1, 0};
            setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                       sizeof abortive);
            socket->abort();
            socket->deleteLater();
        }
    });
    window.typeLoopback(server.serverPort());
    window.press("CmdStart");
    QTRY_VERIFY(window.winsock()->State() == Winsock::StatePeerClosed ||
                window.winsock()->State() == Winsock::StateFailed);
    if (window.winsock()->State() == Winsock::StateFailed) {
        QTRY_COMPARE(window.boxTexts(), QStringList{QStringLiteral("错误5:连接被对方中断")});
        window.seenBoxes.clear();
    }
    // A connection of our own after the window's: by the time the server takes it, any
    // further attempt of the window's would have been taken before it.
    resetting = false;
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_COMPARE(connections, 2);
    QCOMPARE(connections - 1, 1);
}

QTEST_MAIN(TestReceiveBounds)
#include "tst_receivebounds.moc"
