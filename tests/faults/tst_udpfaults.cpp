// Faults on a UDP link, each against a real peer on 127.0.0.1: the largest datagram there
// is, and a burst far faster than any window can follow. The window must not crash, must
// keep answering, must handle each datagram as one report and must give its memory back.

#include "sms/wiretext.h"
#include "tests/faults/faultwindow.h"

#include <QLineEdit>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QUdpSocket>

namespace {

const QString UdpOpen = QStringLiteral("关闭UDP");
const QString SentLine = QStringLiteral("短信发送成功！\r\n");
const QString BusyLine = QStringLiteral("上一条短信正在发送中，请稍后再发！\r\n");
const QString UnknownLine = QStringLiteral("Unknow Error!\r\n");
// The largest UDP payload over IPv4: 65,535 less the IP and UDP headers.
constexpr qsizetype LargestDatagram = 65507;
constexpr int BurstDatagrams = 100000;
// However fast datagrams come, the window must get back to its event loop after a bounded
// amount of work; a turn that handles more than this many starves the operator.
constexpr int MostDeliveriesPerTurn = 512;

// Counts deliveries between two turns of the event loop, seen by a 0 ms timer.
class TurnCounter : public QObject
{
public:
    explicit TurnCounter(Winsock *winsock)
    {
        connect(winsock, &Winsock::DataArrival, this, &TurnCounter::delivered);
        connect(&m_timer, &QTimer::timeout, this, &TurnCounter::turned);
        m_timer.start(0);
    }

    int deliveries = 0;
    int turns = 0;
    int mostInOneTurn = 0;

private:
    void delivered()
    {
        ++deliveries;
        mostInOneTurn = std::max(mostInOneTurn, deliveries - m_atLastTurn);
    }
    void turned()
    {
        ++turns;
        m_atLastTurn = deliveries;
    }

    QTimer m_timer;
    int m_atLastTurn = 0;
};

} // namespace

class TestUdpFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void largestDatagram();
    void burstOfDatagrams();

private:
    void openUdp(FaultWindow &window);

    std::unique_ptr<FaultWindow> m_window;
    std::unique_ptr<MemoryLevel> m_memory;
    QUdpSocket m_peer;
    quint16 m_windowPort = 0;
};

void TestUdpFaults::initTestCase()
{
    QVERIFY(WarmUp());
}

void TestUdpFaults::init()
{
    m_memory = std::make_unique<MemoryLevel>();
    QVERIFY2(m_peer.bind(QHostAddress::LocalHost, 0), qPrintable(m_peer.errorString()));
    m_window = std::make_unique<FaultWindow>();
    openUdp(*m_window);
}

void TestUdpFaults::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
    m_window.reset();
    m_peer.close();
    if (QTest::currentTestFailed())
        return;
    QString why;
    QVERIFY2(m_memory->isBack(&why), qPrintable(why));
}

void TestUdpFaults::openUdp(FaultWindow &window)
{
    window.openUdp(m_peer);
    QCOMPARE(window.control<QPushButton>("CmdStart")->text(), UdpOpen);
    m_windowPort = quint16(window.winsock()->LocalPort());
}

void TestUdpFaults::largestDatagram()
{
    FaultWindow &window = *m_window;
    // An incoming message whose text fills the datagram; the odd last byte is half a code
    // unit and shows as U+FFFD.
    const QByteArray head = EncodeWireText(QStringLiteral("0051234502hi"));
    const QByteArray datagram = head + QByteArray(LargestDatagram - head.size(), 'y');
    QCOMPARE(m_peer.writeDatagram(datagram, QHostAddress::LocalHost, m_windowPort),
             LargestDatagram);

    const QString text = DecodeWireText(datagram.mid(head.size()));
    QTRY_COMPARE(window.log(),
                 QStringLiteral("[时间hi][号码12345]") + text + QStringLiteral("\r\n"));
    QVERIFY(text.endsWith(QChar::ReplacementCharacter));
    QCOMPARE(window.control<QLineEdit>("TxtIP")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(window.control<QLineEdit>("TxtRemotePort")->text(),
             QString::number(m_peer.localPort()));

    // The next datagram is a report of its own, untouched by the large one.
    const QString before = window.log();
    m_peer.writeDatagram(EncodeWireText(QStringLiteral("1")), QHostAddress::LocalHost,
                         m_windowPort);
    QTRY_COMPARE(window.log(), before + SentLine);
    QVERIFY(window.answers());
    QCOMPARE(window.led(), int(LedOnImage));
}

void TestUdpFaults::burstOfDatagrams()
{
    FaultWindow &window = *m_window;
    TurnCounter counter(window.winsock());
    QProcess burst;
    burst.start(QStringLiteral(BURSTPEER_PATH),
                {QString::number(m_windowPort), QString::number(BurstDatagrams)});
    QSignalSpy finished(&burst, &QProcess::finished);
    QVERIFY(finished.wait(60000));
    QCOMPARE(burst.exitCode(), 0);

    // The kernel drops what does not fit in the socket's buffer. Once the burst is over,
    // a marker after it (sent again while it may still be dropped) shows that all that
    // arrived has been handled.
    QTimer marker;
    connect(&marker, &QTimer::timeout, &m_peer, [this] {
        m_peer.writeDatagram(EncodeWireText(QStringLiteral("9")), QHostAddress::LocalHost,
                             m_windowPort);
    });
    marker.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(window.log().endsWith(UnknownLine), 60000);
    marker.stop();

    const QStringList lines = window.log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const qsizetype reports = lines.size() - lines.count(QStringLiteral("Unknow Error!"));
    QVERIFY2(reports > 0 && reports <= BurstDatagrams, qPrintable(QString::number(reports)));
    QCOMPARE(lines.count(SentLine.chopped(2)) + lines.count(BusyLine.chopped(2)), reports);
    QVERIFY2(counter.mostInOneTurn <= MostDeliveriesPerTurn,
             qPrintable(QStringLiteral("%1 deliveries in one turn of the event loop (of %2 "
                                       "arrived, %3 turns)")
                            .arg(counter.mostInOneTurn)
                            .arg(counter.deliveries)
                            .arg(counter.turns)));
    QVERIFY(window.answers());
    QCOMPARE(window.control<QPushButton>("CmdStart")->text(), UdpOpen);
    QCOMPARE(window.led(), int(LedOnImage));
}

QTEST_MAIN(TestUdpFaults)
#include "tst_udpfaults.moc"
