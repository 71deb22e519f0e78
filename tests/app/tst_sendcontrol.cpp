/*
 * Checks the counter of the message text and what CmdSend does in each combination of mode button,
 * Protocol and link state. sendGate() brings the window into a Route, may force a mode button,
 * presses CmdSend and then reads what reached a peer socket on the loopback address. To prove that
 * a refused request was not sent, the tests do not wait for silence: they send a known sentinel
 * over the same link and require it to be the first thing that arrives. The helpers use QVERIFY,
 * which leaves only the helper itself, so callers ask currentTestFailed() before going on.
 */
#include "sms/wiretext.h"
#include "tests/app/sendpeer.h"
#include "tests/common/testwindow.h"

#include <QClipboard>
#include <QLabel>
#include <QNetworkDatagram>
#include <QRadioButton>

// How the window is brought into a row of the send-gate table before CmdSend is pressed.
enum class Route {
    StartUp,
    // The attempt has been started but its outcome not awaited, so State may be resolving or
    // connecting.
    TcpConnecting,
    TcpConnected,
    TcpPeerEnded,
    // Connected first, then closed by a second press of CmdStart.
    TcpClosedAgain,
    UdpNeverOpened, // UDP selected; the endpoint's address set directly, no CmdStart
    UdpOpen,
    UdpClosedAgain,
};
// Lets a Route be stored in a test data column and fetched again.
Q_DECLARE_METATYPE(Route)

class TestSendControl : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void counter_data();
    void counter();
    void sendGate_data();
    void sendGate();
    void sendRefusedAtTheCall_data();
    void sendRefusedAtTheCall();

private:
    // Declared under private and not under private slots, as Qt Test would run a slot as a test of
    // its own.
    void expectNothingSentBefore(TestWindow &w, Route route, QTcpSocket *tcpPeer,
                                 QTcpServer &server, QUdpSocket &udpPeer);
    void takeRoute(TestWindow &w, Route route, QTcpServer &server, QTcpSocket **tcpPeer,
                   const QUdpSocket &udpPeer);
};

namespace {

// The escapes are the full-width comma and exclamation mark; their ASCII forms would not match the
// box text.
const QString Warning = QStringLiteral("网络连接已经断开\uFF0C请重新连接\uFF01");

// Turns key and modifier pairs into clicks that are played in the order given.
QTestEventList keys(std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> clicks)
{
    QTestEventList events;
    for (const auto &[key, modifiers] : clicks)
        events.addKeyClick(key, modifiers);
    return events;
}

// Everything in the window that a send must leave as it was.
QStringList textsOf(const TestWindow &w)
{
    return {w.control<QLineEdit>("TxtSendNum")->text(),
            TextWithCrLf(w.control<QPlainTextEdit>("TxtSendInfo")),
            w.control<QLabel>("Label3")->text(),
            w.log(),
            w.control<QLineEdit>("TxtIP")->text(),
            w.control<QLineEdit>("TxtRemotePort")->text()};
}

} // namespace

void TestSendControl::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

// The window starts with a message of two characters, so each expected count is 2 plus or minus
// what the keys change. The count is in UTF-16 units, and a line break counts as two, CR and LF,
// however it was entered.
void TestSendControl::counter_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("count");

    // Puts the caret behind the text. Backspace depends on it, since at the very start it would
    // remove nothing.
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
    // One of the two characters goes: 2 - 1 = 1.
    QTest::newRow("backspace") << QString() << keys({toEnd, {Qt::Key_Backspace, none}}) << "1";
    QTest::newRow("typed Enter") << QString() << keys({toEnd, {Qt::Key_Return, none}}) << "4";
    QTest::newRow("typed keypad Enter")
        << QString() << keys({toEnd, {Qt::Key_Enter, Qt::KeypadModifier}}) << "4";
    QTest::newRow("typed Shift+Enter")
        << QString() << keys({toEnd, {Qt::Key_Return, Qt::ShiftModifier}}) << "4";
    QTest::newRow("pasted CR LF") << "\r\n" << keys({toEnd, paste}) << "4";
    // Two breaks of two units each: 2 + 4 = 6.
    QTest::newRow("pasted two CR LF") << "\r\n\r\n" << keys({toEnd, paste}) << "6";
    // A lone CR becomes a full line break in the box, so it adds two and not one: 2 + 2 = 4.
    QTest::newRow("pasted lone CR") << "\r" << keys({toEnd, paste}) << "4";
    QTest::newRow("pasted lone LF") << "\n" << keys({toEnd, paste}) << "4";
    // A character above U+FFFF is a surrogate pair in UTF-16: 2 + 2 = 4.
    QTest::newRow("pasted above U+FFFF") << QStringLiteral("😀") << keys({toEnd, paste}) << "4";
    QTest::newRow("pasted no-break space")
        << QStringLiteral("\u00A0") << keys({toEnd, paste}) << "3";
    // Built by a lambda called on the spot, because keys() takes single keys and addKeyClicks()
    // returns nothing to chain. Three letters make 2 + 3 = 5.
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

    TestWindow w;
    // The clipboard belongs to the application and outlives the window, so each row sets its own
    // text; otherwise Ctrl+V could paste what an earlier row left.
    QApplication::clipboard()->setText(clipboard);
    events.simulate(w.control<QPlainTextEdit>("TxtSendInfo"));
    QCOMPARE(w.control<QLabel>("Label3")->text(), count);
}

void TestSendControl::sendGate_data()
{
    QTest::addColumn<Route>("route");
    // Object name of a mode button to check after the route is taken, or empty to leave the
    // buttons as the route left them.
    QTest::addColumn<QString>("forcedButton");
    QTest::addColumn<bool>("udpSelected");
    QTest::addColumn<qint32>("protocol");
    // A list, because a connection attempt may be in either of two states when it is looked at.
    QTest::addColumn<QList<qint16>>("states");
    // "warn" expects the warning box and nothing sent, "udp" a datagram; sendGate() treats any
    // other word as "tcp".
    QTest::addColumn<QString>("outcome");

    using R = Route;
    using W = Winsock;
    const QList<qint16> connecting{W::StateResolving, W::StateConnecting};
    // UDP selected, Protocol 1: sends whatever the state.
    QTest::newRow("UDP, 1, never opened")
        << R::UdpNeverOpened << "" << true << 1 << QList<qint16>{W::StateClosed} << "udp";
    QTest::newRow("UDP, 1, open") << R::UdpOpen << "" << true << 1 << QList<qint16>{W::StateOpen}
                                  << "udp";
    // Closing does not take away the endpoint's remote address, so a datagram can still be sent.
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
    // The route leaves Protocol at 1. Checking OptTCP with setChecked() emits toggled() but not
    // clicked(), and Protocol keeps its 1.
    QTest::newRow("TCP, 1, closed")
        << R::UdpNeverOpened << "OptTCP" << false << 1 << QList<qint16>{W::StateClosed} << "warn";
    // An open UDP endpoint is in StateOpen, which does not count as a TCP connection.
    QTest::newRow("TCP, 1, open") << R::UdpOpen << "OptTCP" << false << 1
                                  << QList<qint16>{W::StateOpen} << "warn";
}

// Sets *tcpPeer only on the routes that wait for a connection; on the others, TcpConnecting
// included, it stays null.
void TestSendControl::takeRoute(TestWindow &w, Route route, QTcpServer &server,
                                QTcpSocket **tcpPeer, const QUdpSocket &udpPeer)
{
    Winsock *winsock = w.winsock();
    w.typeLoopback(udpPeer.localPort());
    switch (route) {
    case Route::StartUp:
        return;
    case Route::TcpConnecting:
        // The server has to listen before the press, or the attempt would be refused instead of
        // staying under way.
        QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
        w.typeLoopback(server.serverPort());
        w.press("CmdStart");
        // Returns without running the event loop, so the connection cannot be reported as complete
        // before CmdSend is pressed.
        return;
    case Route::TcpConnected:
        w.connectTcp(server, tcpPeer);
        return;
    case Route::TcpPeerEnded:
        w.connectTcp(server, tcpPeer);
        // connectTcp() may have failed and left no peer.
        if (*tcpPeer)
            (*tcpPeer)->disconnectFromHost();
        // The peer's disconnect reaches the window through the event loop, so the state has to be
        // waited for.
        QTRY_COMPARE(winsock->State(), Winsock::StatePeerClosed);
        return;
    case Route::TcpClosedAgain:
        w.connectTcp(server, tcpPeer);
        w.press("CmdStart");
        return;
    case Route::UdpNeverOpened:
        w.press("OptUDP");
        // Gives the endpoint an address without opening it, which a press of CmdStart would do.
        winsock->setRemoteHost(QStringLiteral("127.0.0.1"));
        QVERIFY(winsock->setRemotePort(udpPeer.localPort()));
        return;
    case Route::UdpOpen:
        w.openUdp(udpPeer);
        return;
    case Route::UdpClosedAgain:
        w.openUdp(udpPeer);
        w.press("CmdStart");
        return;
    }
}

// Where a link could still carry the refused request, opens the gate and sends the sentinel:
// it must be the first thing to arrive.
void TestSendControl::expectNothingSentBefore(TestWindow &w, Route route, QTcpSocket *tcpPeer,
                                              QTcpServer &server, QUdpSocket &udpPeer)
{
    // Routes not named here have no link left that could carry the request, so nothing is checked
    // for them.
    if (route == Route::UdpNeverOpened || route == Route::UdpOpen) {
        // Protocol is still 1 on these routes, so selecting UDP again is enough to let the
        // sentinel through.
        w.control<QRadioButton>("OptUDP")->setChecked(true);
        pressSentinel(w);
        QList<QByteArray> datagrams;
        readDatagrams(udpPeer, datagrams, 1);
        QCOMPARE(datagrams, QList<QByteArray>({Sentinel}));
    } else if (route == Route::TcpConnecting) {
        // A request wrongly queued during the attempt would go out on connecting, ahead of the
        // sentinel, and show up in the stream below.
        QTRY_COMPARE(w.winsock()->State(), Winsock::StateConnected);
        QTRY_VERIFY(server.hasPendingConnections());
        // The caller's pointer is null on this route, as the connection is accepted only now.
        tcpPeer = server.nextPendingConnection();
        pressSentinel(w);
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

    TestWindow w;
    QTcpServer server;
    QTcpSocket *tcpPeer = nullptr;
    QUdpSocket udpPeer;
    QVERIFY2(udpPeer.bind(QHostAddress::LocalHost, 0), qPrintable(udpPeer.errorString()));
    takeRoute(w, route, server, &tcpPeer, udpPeer);
    if (QTest::currentTestFailed())
        return;
    // Reaches the combinations that the mode buttons' own handlers never leave behind.
    if (!forcedButton.isEmpty())
        w.control<QRadioButton>(qPrintable(forcedButton))->setChecked(true);
    w.type("TxtSendNum", QStringLiteral("12345"));

    Winsock *winsock = w.winsock();
    // Confirms the row's starting point, so that a route which went astray fails here and not as a
    // wrong outcome.
    QCOMPARE(w.control<QRadioButton>("OptUDP")->isChecked(), udpSelected);
    QCOMPARE(winsock->Protocol(), protocol);
    QVERIFY2(states.contains(winsock->State()), qPrintable(QString::number(winsock->State())));

    // Taken after the number is typed and right before the press, so any difference later comes
    // from the send.
    const QStringList before = textsOf(w);
    QVERIFY(w.seenBoxes.isEmpty());
    w.press("CmdSend");
    // Written out as bytes, so that a change in EncodeWireText() cannot shift the expected value
    // along with the actual one. It depends on the number typed above and on the message the
    // window starts with.
    const QByteArray request = hex("30003000350031003200330034003500604f7d59");
    if (outcome == u"warn") {
        QCOMPARE(w.seenBoxes.size(), 1);
        QCOMPARE(w.seenBoxes.first().title, QStringLiteral("Telvor-Embed"));
        QCOMPARE(w.seenBoxes.first().text, Warning);
        QCOMPARE(w.seenBoxes.first().buttons, QMessageBox::Ok);
        QCOMPARE(w.seenBoxes.first().icon, QMessageBox::NoIcon);
        QCOMPARE(textsOf(w), before);
        expectNothingSentBefore(w, route, tcpPeer, server, udpPeer);
        return;
    }
    // Sent straight after the request, so an extra or doubled request would stand before it.
    pressSentinel(w);
    if (outcome == u"udp") {
        QList<QByteArray> datagrams;
        readDatagrams(udpPeer, datagrams, 2);
        // Datagrams keep their boundaries, so two sends give two entries. TCP is a byte stream, so
        // the other branch reads the sum of both sizes and compares the joined bytes.
        QCOMPARE(datagrams, QList<QByteArray>({request, Sentinel}));
    } else {
        QByteArray stream;
        readStream(tcpPeer, stream, request.size() + Sentinel.size());
        QCOMPARE(stream, request + Sentinel);
    }
    QVERIFY(w.seenBoxes.isEmpty());
}

void TestSendControl::sendRefusedAtTheCall_data()
{
    QTest::addColumn<bool>("open");
    // The wire text takes two bytes per UTF-16 unit, so 40000 characters need at least 80000
    // bytes, while a UDP datagram over IPv4 carries at most 65507.
    QTest::addColumn<int>("messageLength");
    QTest::addColumn<QString>("box");
    // UDP selected at start-up: the endpoint has no address to send to.
    QTest::newRow("never opened, no remote port: error 10")
        << false << 2 << QStringLiteral("错误10:设置的值无效");
    // More than one datagram can carry.
    QTest::newRow("datagram too large: error 8")
        << true << 40000 << QStringLiteral("错误8:数据太长，无法用一个数据报发送");
}

void TestSendControl::sendRefusedAtTheCall()
{
    QFETCH(bool, open);
    QFETCH(int, messageLength);

    TestWindow w;
    QUdpSocket udpPeer;
    QVERIFY2(udpPeer.bind(QHostAddress::LocalHost, 0), qPrintable(udpPeer.errorString()));
    // Fills only the address fields. Without CmdStart the endpoint does not take them over, which
    // is why the row that never opens gets error 10.
    w.typeLoopback(udpPeer.localPort());
    if (open)
        w.openUdp(udpPeer);
    else
        w.press("OptUDP");
    if (QTest::currentTestFailed())
        return;
    w.paste("TxtSendInfo", QString(messageLength, u'x'));

    Winsock *winsock = w.winsock();
    // The refusal is reported by the box alone; the link must keep the state it had.
    const qint16 state = winsock->State();
    const QStringList before = textsOf(w);
    w.press("CmdSend");

    // Checked without waiting, since the send fails within the press.
    QCOMPARE(w.seenBoxes.size(), 1);
    QCOMPARE(w.seenBoxes.first().title, QStringLiteral("Telvor-Embed"));
    QTEST(w.seenBoxes.first().text, "box");
    QCOMPARE(textsOf(w), before);
    QCOMPARE(winsock->State(), state);
    // Only an open link can prove this; in the other row the endpoint still has no address to send
    // a sentinel to.
    if (open) {
        // The program goes on: the next request goes out, and nothing went before it.
        pressSentinel(w);
        QList<QByteArray> datagrams;
        readDatagrams(udpPeer, datagrams, 1);
        QCOMPARE(datagrams, QList<QByteArray>({Sentinel}));
    }
}

QTEST_MAIN(TestSendControl)
#include "tst_sendcontrol.moc"
