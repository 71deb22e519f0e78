/*
 * Presses CmdSend in the window and compares, byte for byte, what arrives at a peer socket. The
 * link kind is global data, so the test functions run once over TCP and once over UDP, and each
 * opens its link before it types. Expected requests are UTF-16 little-endian: the length of the
 * number in three digits, the number, then the text.
 */
#include "tests/app/sendpeer.h"
#include "tests/common/testwindow.h"

#include <QClipboard>
#include <QLabel>

// What a press of CmdSend puts on an open link, each test over TCP and over UDP.
class TestSendRequest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void cleanup();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void sentTextsStayAndSendAgain();
};

void TestSendRequest::initTestCase_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("TCP") << false;
    QTest::newRow("UDP") << true;
}

void TestSendRequest::cleanup()
{
    // Runs after each data row: a dialog left open would take the input meant for the next window.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestSendRequest::requestOnTheWire_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QTestEventList>("messageEvents");
    QTest::addColumn<QByteArray>("expected");

    QTestEventList typedBreak;
    typedBreak.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    typedBreak.addKeyClicks(QStringLiteral("a"));
    typedBreak.addKeyClick(Qt::Key_Return);
    typedBreak.addKeyClicks(QStringLiteral("b"));
    QTestEventList pasted;
    pasted.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    pasted.addKeyClick(Qt::Key_V, Qt::ControlModifier);
    // 001 is the length of the number 1, so both rows expect 0011 and then a, CR, LF, b, whether
    // the break was typed or pasted.
    const QByteArray broken = EncodeWireText(QStringLiteral("0011a\r\nb"));

    // The event list is empty, so the box keeps the text it starts with, 你好. The bytes read 005,
    // 12345, U+4F60, U+597D: ten code units, 20 bytes.
    QTest::newRow("12345, 你好") << "12345" << QString() << QTestEventList()
                                 << hex("30003000350031003200330034003500604f7d59");
    QTest::newRow("12345678901, 你好")
        << "12345678901" << QString() << QTestEventList()
        << hex("30003100310031003200330034003500360037003800390030003100604f7d59");
    QTest::newRow("typed line break") << "1" << QString() << typedBreak << broken;
    QTest::newRow("pasted CR LF") << "1" << QStringLiteral("a\r\nb") << pasted << broken;
}

void TestSendRequest::requestOnTheWire()
{
    QFETCH_GLOBAL(bool, udp);
    QFETCH(QString, number);
    QFETCH(QString, clipboard);
    QFETCH(QTestEventList, messageEvents);
    QFETCH(QByteArray, expected);

    TestWindow w;
    LinkPeer peer;
    w.openLink(udp, peer);
    QUdpSocket &udpPeer = peer.udp;
    QTcpSocket *tcpPeer = peer.tcp;
    // A failed check inside a helper returns from the helper alone, so the test has to stop itself
    // here before it uses the peer.
    if (QTest::currentTestFailed())
        return;

    w.type("TxtSendNum", number);
    QApplication::clipboard()->setText(clipboard);
    messageEvents.simulate(w.control<QPlainTextEdit>("TxtSendInfo"));
    w.press("CmdSend");
    // The sentinel closes the recording: a second request or stray bytes from the press would
    // arrive before it and break the comparison.
    pressSentinel(w);

    if (udp) {
        QList<QByteArray> datagrams;
        readDatagrams(udpPeer, datagrams, 2);
        QCOMPARE(datagrams, QList<QByteArray>({expected, Sentinel}));
    } else {
        QByteArray stream;
        readStream(tcpPeer, stream, expected.size() + Sentinel.size());
        // TCP keeps no message boundaries, so the two requests are compared as one run of bytes.
        QCOMPARE(stream, expected + Sentinel);
    }
}

// A send leaves the number, the text and the counter as they were, so the next press
// sends the same request again.
void TestSendRequest::sentTextsStayAndSendAgain()
{
    QFETCH_GLOBAL(bool, udp);
    TestWindow w;
    LinkPeer peer;
    w.openLink(udp, peer);
    QUdpSocket &udpPeer = peer.udp;
    QTcpSocket *tcpPeer = peer.tcp;
    if (QTest::currentTestFailed())
        return;
    w.type("TxtSendNum", QStringLiteral("12345"));
    w.type("TxtSendInfo", QStringLiteral("早上好"));
    const QByteArray request = hex("30003000350031003200330034003500e9650a4e7d59");

    w.press("CmdSend");
    QList<QByteArray> datagrams;
    QByteArray stream;
    if (udp)
        readDatagrams(udpPeer, datagrams, 1);
    else
        readStream(tcpPeer, stream, request.size());
    QCOMPARE(udp ? datagrams.value(0) : stream, request);
    QCOMPARE(w.control<QLineEdit>("TxtSendNum")->text(), QStringLiteral("12345"));
    QCOMPARE(TextWithCrLf(w.control<QPlainTextEdit>("TxtSendInfo")), QStringLiteral("早上好"));
    QCOMPARE(w.control<QLabel>("Label3")->text(), QStringLiteral("3"));

    w.press("CmdSend");
    if (udp) {
        // The list still holds the first datagram, so 2 is the total to reach, as is twice the
        // request size for the stream below.
        readDatagrams(udpPeer, datagrams, 2);
        QCOMPARE(datagrams, QList<QByteArray>({request, request}));
    } else {
        readStream(tcpPeer, stream, 2 * request.size());
        QCOMPARE(stream, request + request);
    }
    QVERIFY(w.seenBoxes.isEmpty());
}

QTEST_MAIN(TestSendRequest)
#include "tst_sendrequest.moc"
