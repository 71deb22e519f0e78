// Faults on a TCP link, each against a real peer on 127.0.0.1: the window must not crash,
// must keep answering, must show the link as it stands and must give its memory back.

#include "sms/wiretext.h"
#include "tests/common/loopback.h"
#include "tests/faults/faultwindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {

const QString TcpClosed = QStringLiteral("连接网络");
const QString TcpOpen = QStringLiteral("断开网络");
const QString SentLine = QStringLiteral("短信发送成功！\r\n");
constexpr qsizetype Mebibyte = 1024 * 1024;

// Ends the connection with a reset (RST) instead of an orderly close: SO_LINGER with a zero
// timeout makes the close abortive.
void Reset(QTcpSocket *socket)
{
    const linger abortive{1, 0};
    setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    socket->abort();
}

} // namespace

class TestTcpFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void peerEndsConnection_data();
    void peerEndsConnection();
    void nobodyListens();
    void oneMebibyteInOneBurst();

private:
    // Presses CmdStart towards the server and waits for the connection and the LED.
    void connectWindow(FaultWindow &window, QTcpSocket **peer);

    std::unique_ptr<FaultWindow> m_window;
    std::unique_ptr<MemoryLevel> m_memory;
    QTcpServer m_server;
};

void TestTcpFaults::initTestCase()
{
    QVERIFY(WarmUp());
}

void TestTcpFaults::init()
{
    m_memory = std::make_unique<MemoryLevel>();
    QVERIFY2(m_server.listen(QHostAddress::LocalHost), qPrintable(m_server.errorString()));
    m_window = std::make_unique<FaultWindow>();
}

void TestTcpFaults::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
    m_window.reset();
    m_server.close();
    if (QTest::currentTestFailed())
        return;
    QString why;
    QVERIFY2(m_memory->isBack(&why), qPrintable(why));
}

void TestTcpFaults::connectWindow(FaultWindow &window, QTcpSocket **peer)
{
    window.connectTcp(m_server, peer);
    QTRY_COMPARE(window.led(), int(LedOnImage));
}

void TestTcpFaults::peerEndsConnection_data()
{
    QTest::addColumn<bool>("resetMidReport");
    QTest::newRow("reset in the middle of a report") << true;
    QTest::newRow("orderly close") << false;
}

void TestTcpFaults::peerEndsConnection()
{
    QFETCH(bool, resetMidReport);
    FaultWindow &window = *m_window;
    QTcpSocket *peer = nullptr;
    connectWindow(window, &peer);
    QVERIFY(peer);
    peer->write(EncodeWireText(QStringLiteral("1")));
    QTRY_COMPARE(window.log(), SentLine);

    if (resetMidReport) {
        // The first five characters of an incoming message, too short to be taken apart,
        // so the log stays as it is whether or not they are read before the reset.
        peer->write(EncodeWireText(QStringLiteral("00512")));
        peer->flush();
        Reset(peer);
    } else {
        peer->disconnectFromHost();
    }

    // Either way the connection has ended as a close does; nothing on screen changes.
    QTRY_COMPARE(window.winsock()->State(), Winsock::StatePeerClosed);
    QVERIFY(window.answers());
    QCOMPARE(window.log(), SentLine);
    QCOMPARE(window.control<QPushButton>("CmdStart")->text(), TcpOpen);
    QCOMPARE(window.led(), int(LedOnImage));
    QVERIFY(window.control<QRadioButton>("OptTCP")->isEnabled());
    QVERIFY(!window.control<QRadioButton>("OptUDP")->isEnabled());

    // The next press connects anew instead of closing, and the new link carries reports.
    window.press("CmdStart");
    QTRY_VERIFY(m_server.hasPendingConnections());
    QTcpSocket *again = m_server.nextPendingConnection();
    QTRY_COMPARE(window.winsock()->State(), Winsock::StateConnected);
    QCOMPARE(window.control<QPushButton>("CmdStart")->text(), TcpOpen);
    QCOMPARE(window.led(), int(LedOnImage));
    QVERIFY(!window.control<QRadioButton>("OptUDP")->isEnabled());
    again->write(EncodeWireText(QStringLiteral("23")));
    QTRY_COMPARE(window.log(), SentLine + QStringLiteral("上一条短信正在发送中，请稍后再发！\r\n"));
}

void TestTcpFaults::nobodyListens()
{
    FaultWindow &window = *m_window;
    const UnlistenedTcpPort nobody;
    window.type("TxtRemotePort", QString::number(nobody.port()));
    window.press("CmdStart");

    QTRY_COMPARE(window.seenBoxes.size(), 1);
    QCOMPARE(window.seenBoxes[0].title, FrmMain::applicationTitle());
    QCOMPARE(window.seenBoxes[0].text,
             QStringLiteral("错误1:对方拒绝连接，请检查IP地址和远程端口"));
    QVERIFY(window.answers());
    QCOMPARE(window.control<QPushButton>("CmdStart")->text(), TcpOpen);
    QCOMPARE(window.led(), int(LedOffImage));
    const qint16 failed = window.winsock()->State();
    QVERIFY2(failed != Winsock::StateClosed && failed != Winsock::StatePeerClosed,
             qPrintable(QString::number(failed)));

    // After a failure the press closes.
    window.press("CmdStart");
    QCOMPARE(window.control<QPushButton>("CmdStart")->text(), TcpClosed);
    QCOMPARE(window.winsock()->State(), Winsock::StateClosed);
    QVERIFY(window.control<QRadioButton>("OptTCP")->isEnabled());
    QVERIFY(window.control<QRadioButton>("OptUDP")->isEnabled());
    QVERIFY(window.answers());
    QCOMPARE(window.seenBoxes.size(), 1);
}

void TestTcpFaults::oneMebibyteInOneBurst()
{
    FaultWindow &window = *m_window;
    QTcpSocket *peer = nullptr;
    connectWindow(window, &peer);
    QVERIFY(peer);
    QSignalSpy arrivals(window.winsock(), &Winsock::DataArrival);
    const QString head = QStringLiteral("0051234502hi");
    const QString report = head + QString(Mebibyte / 2 - head.size(), u'x');
    QCOMPARE(peer->write(EncodeWireText(report)), Mebibyte);

    const auto delivered = [&arrivals] {
        qint64 bytes = 0;
        for (const QList<QVariant> &arrival : arrivals)
            bytes += arrival.at(0).toInt();
        return bytes;
    };
    QTRY_COMPARE_WITH_TIMEOUT(delivered(), Mebibyte, 30000);

    // Each read is one delivery and one report: the first is the incoming message cut
    // short, every later one starts in its text and is no report the module knows.
    QStringList lines = window.log().split(QStringLiteral("\r\n"));
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), arrivals.size());
    QVERIFY(lines.takeFirst().startsWith(QStringLiteral("[时间hi][号码12345]xxx")));
    QCOMPARE(lines, QStringList(lines.size(), QStringLiteral("Unknow Error!")));
    QCOMPARE(window.control<QLineEdit>("TxtIP")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(window.control<QLineEdit>("TxtRemotePort")->text(),
             QString::number(m_server.serverPort()));
    QVERIFY(window.answers());
    QCOMPARE(window.winsock()->State(), Winsock::StateConnected);
}

QTEST_MAIN(TestTcpFaults)
#include "tst_tcpfaults.moc"
