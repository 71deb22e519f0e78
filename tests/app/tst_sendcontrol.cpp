#include "sms/wiretext.h"
#include "tests/app/windowdriver.h"
#include "tests/common/modalbox.h"

#include <QClipboard>
#include <QNetworkDatagram>

// How the window is brought into a row of the send-gate table before CmdSend is pressed.
enum class Route {
    StartUp,
    TcpConnecting,
    TcpConnected,
    TcpPeerEnded,
    TcpClosedAgain,
    UdpNeverOpened, // UDP selected; the endpoint's address set directly, no CmdStart
    UdpOpen,
    UdpClosedAgain,
};
Q_DECLARE_METATYPE(Route)

class TestSendControl : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void counter_data();
    void counter();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void sendGate_data();
    void sendGate();
    void sendRefusedAtTheCall_data();
    void sendRefusedAtTheCall();

private:
    void expectNothingSentBefore(FrmMain &frm, Route route, QTcpSocket *tcpPeer, QTcpServer &server,
                                 QUdpSocket &udpPeer);
    void takeRoute(FrmMain &frm, Route route, QTcpServer &server, QTcpSocket **tcpPeer,
                   const QUdpSocket &udpPeer);
};

namespace {

const QString Warning = QStringLiteral("网络连接已经断开\uFF0C请重新连接\uFF01");

// Pressed after the request under test: when its bytes arrive, everything the first
// press sent has arrived too.
const QByteArray Sentinel = EncodeWireText(QStringLiteral("003end"));

QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

QTestEventList keys(std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> clicks)
{
    QTestEventList events;
    for (const auto &[key, modifiers] : clicks)
        events.addKeyClick(key, modifiers);
    return events;
}

void pressSentinel(FrmMain &frm)
{
    typeText(control<QLineEdit>(frm, "TxtSendNum"), QStringLiteral("end"));
    typeText(control<QPlainTextEdit>(frm, "TxtSendInfo"), QString());
    click(frm, "CmdSend");
}

// Reads the TCP stream until it is as long as expected (or longer).
void readStream(QTcpSocket *peer, QByteArray &stream, qsizetype expected)
{
    QTRY_VERIFY((stream += peer->readAll()).size() >= expected);
}

void readDatagrams(QUdpSocket &peer, QList<QByteArray> &datagrams, qsizetype expected)
{
    QTRY_VERIFY([&] {
        while (peer.hasPendingDatagrams())
            datagrams.append(peer.receiveDatagram().data());
        return datagrams.size() >= expected;
    }());
}

// Everything in the window that a send must leave as it was.
QStringList textsOf(FrmMain &frm)
{
    return {control<QLineEdit>(frm, "TxtSendNum")->text(),
            TextWithCrLf(control<QPlainTextEdit>(frm, "TxtSendInfo")),
            control<QLabel>(frm, "Label3")->text(),
            logText(frm),
            control<QLineEdit>(frm, "TxtIP")->text(),
            control<QLineEdit>(frm, "TxtRemotePort")->text()};
}

} // namespace

void TestSendControl::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestSendControl::counter_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("count");

    const auto toEnd = std::pair{Qt::Key_End, Qt::KeyboardModifiers(Qt::ControlModifier)};
    const auto paste = std::pair{Qt::Key_V, Qt::KeyboardModifiers(Qt::ControlModifier)};
    const auto all = std::pair{Qt::Key_A, Qt::KeyboardModifiers(Qt::ControlModifier)};
    const auto none = Qt::KeyboardModifiers(Qt::NoModifier);

    QTest::newRow("start-up, no change handled") << QString() << QTestEventList() << "2";
    QTest::newRow("emptied") << QString() << keys({all, {Qt::Key_Delete, none}}) << "0";
    QTest::newRow("cut") << QString() << keys({all, {Qt::Key_X, Qt::ControlModifier}}) << "0";
    QTest::newRow("undone") << QString()
                            << keys({all, {Qt::Key_Delete, none}, {Qt::Key_Z, Qt::ControlModifier}})
                            << "2";
    QTest::newRow("backspace") << QString() << keys({toEnd, {Qt::Key_Backspace, none}}) << "1";
    QTest::newRow("typed Enter") << QString() << keys({toEnd, {Qt::Key_Return, none}}) << "4";
    QTest::newRow("typed keypad Enter")
        << QString() << keys({toEnd, {Qt::Key_Enter, Qt::KeypadModifier}}) << "4";
    QTest::newRow("typed Shift+Enter")
        << QString() << keys({toEnd, {Qt::Key_Return, Qt::ShiftModifier}}) << "4";
    QTest::newRow("pasted CR LF") << "\r\n" << keys({toEnd, paste}) << "4";
    QTest::newRow("pasted two CR LF") << "\r\n\r\n" << keys({toEnd, paste}) << "6";
    QTest::newRow("pasted lone CR") << "\r" << keys({toEnd, paste}) << "4";
    QTest::newRow("pasted lone LF") << "\n" << keys({toEnd, paste}) << "4";
    QTest::newRow("pasted above U+FFFF") << QStringLiteral("😀") << keys({toEnd, paste}) << "4";
    QTest::newRow("pasted no-break space")
        << QStringLiteral("\u00A0") << keys({toEnd, paste}) << "3";
    QTest::newRow("typed") << QString() << [] {
        QTestEventList events;
        events.addKeyClicks(QStringLiteral("abc"));
        return events;
    }() << "5";
}

void TestSendControl::counter()
{
    QFETCH(QString, clipboard);
    QFETCH(QTestEventList, events);
    QFETCH(QString, count);

    FrmMain frm;
    QApplication::clipboard()->setText(clipboard);
    events.simulate(control<QPlainTextEdit>(frm, "TxtSendInfo"));
    QCOMPARE(control<QLabel>(frm, "Label3")->text(), count);
}

void TestSendControl::requestOnTheWire_data()
{
    QTest::addColumn<bool>("udp");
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
    const QByteArray broken = EncodeWireText(QStringLiteral("0011a\r\nb"));

    for (const bool udp : {false, true}) {
        const char *transport = udp ? "udp" : "tcp";
        QTest::addRow("%s: 12345, 你好", transport)
            << udp << "12345" << QString() << QTestEventList()
            << hex("30003000350031003200330034003500604f7d59");
        QTest::addRow("%s: 12345678901, 你好", transport)
            << udp << "12345678901" << QString() << QTestEventList()
            << hex("30003100310031003200330034003500360037003800390030003100604f7d59");
        QTest::addRow("%s: typed line break", transport)
            << udp << "1" << QString() << typedBreak << broken;
        QTest::addRow("%s: pasted CR LF", transport)
            << udp << "1" << QStringLiteral("a\r\nb") << pasted << broken;
    }
}

void TestSendControl::requestOnTheWire()
{
    QFETCH(bool, udp);
    QFETCH(QString, number);
    QFETCH(QString, clipboard);
    QFETCH(QTestEventList, messageEvents);
    QFETCH(QByteArray, expected);

    FrmMain frm;
    QTcpServer server;
    QTcpSocket *tcpPeer = nullptr;
    QUdpSocket udpPeer;
    if (udp) {
        bindPeer(udpPeer);
        openUdp(frm, udpPeer);
    } else {
        connectTcp(frm, server, &tcpPeer);
    }
    if (QTest::currentTestFailed())
        return;

    typeText(control<QLineEdit>(frm, "TxtSendNum"), number);
    QApplication::clipboard()->setText(clipboard);
    messageEvents.simulate(control<QPlainTextEdit>(frm, "TxtSendInfo"));
    click(frm, "CmdSend");
    pressSentinel(frm);

    if (udp) {
        QList<QByteArray> datagrams;
        readDatagrams(udpPeer, datagrams, 2);
        QCOMPARE(datagrams, QList<QByteArray>({expected, Sentinel}));
    } else {
        QByteArray stream;
        readStream(tcpPeer, stream, expected.size() + Sentinel.size());
        QCOMPARE(stream, expected + Sentinel);
    }
}

void TestSendControl::sendGate_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("forcedButton");
    QTest::addColumn<bool>("udpSelected");
    QTest::addColumn<qint32>("protocol");
    QTest::addColumn<QList<qint16>>("states");
    QTest::addColumn<QString>("outcome");

    using R = Route;
    using W = Winsock;
    const QList<qint16> connecting{W::StateResolving, W::StateConnecting};
    // UDP selected, Protocol 1: sends whatever the state.
    QTest::newRow("UDP, 1, never opened")
        << R::UdpNeverOpened << "" << true << 1 << QList<qint16>{W::StateClosed} << "udp";
    QTest::newRow("UDP, 1, open") << R::UdpOpen << "" << true << 1 << QList<qint16>{W::StateOpen}
                                  << "udp";
    QTest::newRow("UDP, 1, closed again")
        << R::UdpClosedAgain << "" << true << 1 << QList<qint16>{W::StateClosed} << "udp";
    // UDP selected, Protocol not 1: only a TCP connection sends.
    QTest::newRow("UDP, 0, connected")
        << R::TcpConnected << "OptUDP" << true << 0 << QList<qint16>{W::StateConnected} << "tcp";
    QTest::newRow("UDP, 0, closed")
        << R::StartUp << "OptUDP" << true << 0 << QList<qint16>{W::StateClosed} << "warn";
    QTest::newRow("UDP, 0, peer ended")
        << R::TcpPeerEnded << "OptUDP" << true << 0 << QList<qint16>{W::StatePeerClosed} << "warn";
    // TCP selected: only a TCP connection sends, whatever Protocol holds.
    QTest::newRow("TCP, 0, connected")
        << R::TcpConnected << "" << false << 0 << QList<qint16>{W::StateConnected} << "tcp";
    QTest::newRow("TCP, 0, start-up")
        << R::StartUp << "" << false << 0 << QList<qint16>{W::StateClosed} << "warn";
    QTest::newRow("TCP, 0, connecting")
        << R::TcpConnecting << "" << false << 0 << connecting << "warn";
    QTest::newRow("TCP, 0, peer ended")
        << R::TcpPeerEnded << "" << false << 0 << QList<qint16>{W::StatePeerClosed} << "warn";
    QTest::newRow("TCP, 0, closed again")
        << R::TcpClosedAgain << "" << false << 0 << QList<qint16>{W::StateClosed} << "warn";
    QTest::newRow("TCP, 1, closed")
        << R::UdpNeverOpened << "OptTCP" << false << 1 << QList<qint16>{W::StateClosed} << "warn";
    QTest::newRow("TCP, 1, open") << R::UdpOpen << "OptTCP" << false << 1
                                  << QList<qint16>{W::StateOpen} << "warn";
}

void TestSendControl::takeRoute(FrmMain &frm, Route route, QTcpServer &server, QTcpSocket **tcpPeer,
                                const QUdpSocket &udpPeer)
{
    Winsock *winsock = endpoint(frm);
    typeRemote(frm, udpPeer.localPort());
    switch (route) {
    case Route::StartUp:
        return;
    case Route::TcpConnecting:
        QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
        typeRemote(frm, server.serverPort());
        click(frm, "CmdStart");
        return;
    case Route::TcpConnected:
        connectTcp(frm, server, tcpPeer);
        return;
    case Route::TcpPeerEnded:
        connectTcp(frm, server, tcpPeer);
        if (*tcpPeer)
            (*tcpPeer)->disconnectFromHost();
        QTRY_COMPARE(winsock->State(), Winsock::StatePeerClosed);
        return;
    case Route::TcpClosedAgain:
        connectTcp(frm, server, tcpPeer);
        click(frm, "CmdStart");
        return;
    case Route::UdpNeverOpened:
        click(frm, "OptUDP");
        winsock->setRemoteHost(QStringLiteral("127.0.0.1"));
        QVERIFY(winsock->setRemotePort(udpPeer.localPort()));
        return;
    case Route::UdpOpen:
        openUdp(frm, udpPeer);
        return;
    case Route::UdpClosedAgain:
        openUdp(frm, udpPeer);
        click(frm, "CmdStart");
        return;
    }
}

// Where a link could still carry the refused request, opens the gate and sends the sentinel:
// it must be the first thing to arrive.
void TestSendControl::expectNothingSentBefore(FrmMain &frm, Route route, QTcpSocket *tcpPeer,
                                              QTcpServer &server, QUdpSocket &udpPeer)
{
    if (route == Route::UdpNeverOpened || route == Route::UdpOpen) {
        control<QRadioButton>(frm, "OptUDP")->setChecked(true);
        pressSentinel(frm);
        QList<QByteArray> datagrams;
        readDatagrams(udpPeer, datagrams, 1);
        QCOMPARE(datagrams, QList<QByteArray>({Sentinel}));
    } else if (route == Route::TcpConnecting) {
        QTRY_COMPARE(endpoint(frm)->State(), Winsock::StateConnected);
        QTRY_VERIFY(server.hasPendingConnections());
        tcpPeer = server.nextPendingConnection();
        pressSentinel(frm);
        QByteArray stream;
        readStream(tcpPeer, stream, Sentinel.size());
        QCOMPARE(stream, Sentinel);
    }
}

void TestSendControl::sendGate()
{
    QFETCH(Route, route);
    QFETCH(QString, forcedButton);
    QFETCH(bool, udpSelected);
    QFETCH(qint32, protocol);
    QFETCH(QList<qint16>, states);
    QFETCH(QString, outcome);

    FrmMain frm;
    QTcpServer server;
    QTcpSocket *tcpPeer = nullptr;
    QUdpSocket udpPeer;
    bindPeer(udpPeer);
    takeRoute(frm, route, server, &tcpPeer, udpPeer);
    if (QTest::currentTestFailed())
        return;
    // Reaches the combinations that the mode buttons' own handlers never leave behind.
    if (!forcedButton.isEmpty())
        control<QRadioButton>(frm, qPrintable(forcedButton))->setChecked(true);
    typeText(control<QLineEdit>(frm, "TxtSendNum"), QStringLiteral("12345"));

    Winsock *winsock = endpoint(frm);
    QCOMPARE(control<QRadioButton>(frm, "OptUDP")->isChecked(), udpSelected);
    QCOMPARE(winsock->Protocol(), protocol);
    QVERIFY2(states.contains(winsock->State()), qPrintable(QString::number(winsock->State())));

    const QStringList before = textsOf(frm);
    ModalBoxCloser boxes;
    click(frm, "CmdSend");
    const QByteArray request = hex("30003000350031003200330034003500604f7d59");
    if (outcome == u"warn") {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Telvor-Embed"));
        QCOMPARE(boxes.seen.first().text, Warning);
        QCOMPARE(boxes.seen.first().buttons, QMessageBox::Ok);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::NoIcon);
        QCOMPARE(textsOf(frm), before);
        expectNothingSentBefore(frm, route, tcpPeer, server, udpPeer);
        return;
    }
    pressSentinel(frm);
    if (outcome == u"udp") {
        QList<QByteArray> datagrams;
        readDatagrams(udpPeer, datagrams, 2);
        QCOMPARE(datagrams, QList<QByteArray>({request, Sentinel}));
    } else {
        QByteArray stream;
        readStream(tcpPeer, stream, request.size() + Sentinel.size());
        QCOMPARE(stream, request + Sentinel);
    }
    QVERIFY(boxes.seen.isEmpty());
}

void TestSendControl::sendRefusedAtTheCall_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("messageLength");
    // UDP selected at start-up: the endpoint has no address to send to.
    QTest::newRow("no remote host") << false << 2;
    // More than one datagram can carry.
    QTest::newRow("datagram too large") << true << 40000;
}

void TestSendControl::sendRefusedAtTheCall()
{
    QFETCH(bool, open);
    QFETCH(int, messageLength);

    FrmMain frm;
    QUdpSocket udpPeer;
    bindPeer(udpPeer);
    typeRemote(frm, udpPeer.localPort());
    if (open)
        openUdp(frm, udpPeer);
    else
        click(frm, "OptUDP");
    if (QTest::currentTestFailed())
        return;
    QApplication::clipboard()->setText(QString(messageLength, u'x'));
    QTestEventList paste;
    paste.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    paste.addKeyClick(Qt::Key_V, Qt::ControlModifier);
    paste.simulate(control<QPlainTextEdit>(frm, "TxtSendInfo"));

    Winsock *winsock = endpoint(frm);
    const qint16 state = winsock->State();
    const QStringList before = textsOf(frm);
    ModalBoxCloser boxes;
    click(frm, "CmdSend");

    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(winsock->lastErrorNumber() != 0);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("Telvor-Embed"));
    QCOMPARE(boxes.seen.first().text, QStringLiteral("错误") +
                                          QString::number(winsock->lastErrorNumber()) + u':' +
                                          winsock->lastErrorDescription());
    QCOMPARE(textsOf(frm), before);
    QCOMPARE(winsock->State(), state);
    if (open) {
        // The program goes on: the next request goes out, and nothing went before it.
        pressSentinel(frm);
        QList<QByteArray> datagrams;
        readDatagrams(udpPeer, datagrams, 1);
        QCOMPARE(datagrams, QList<QByteArray>({Sentinel}));
    }
}

QTEST_MAIN(TestSendControl)
#include "tst_sendcontrol.moc"
