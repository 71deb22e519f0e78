/*
 * Plays scripted clicks on the window's link button and mode buttons, then checks what the window
 * and its Winsock endpoint show. A table row gives a target, a list of step words and the expected
 * end state. transitions() carries out the words in order on a fresh ListeningWindow, waits where
 * the network has to answer, and compares only after the last step. Two further tests look at what
 * the table has no column or target for: the endpoint's last error number, and a local port that
 * another socket already holds.
 */
#include "tests/app/listeningwindow.h"
#include "tests/common/loopback.h"
#include "tests/common/testwindow.h"

#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

class TestLinkControl : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void transitions_data();
    void transitions();
    void modeClickWhileOpenWritesNoProtocol();
    void bindPortInUseKeepsClosedLook();
};

namespace {

// The caption can part from the link's real state: clicking OptTCP on a connected link brings
// TcpClosed back while State stays StateConnected.
const QString TcpClosed = QStringLiteral("连接网络");
const QString TcpOpen = QStringLiteral("断开网络");
const QString UdpClosed = QStringLiteral("开启UDP");
const QString UdpOpen = QStringLiteral("关闭UDP");

// Marks a row whose State is that of a TCP attempt under way (resolving or connecting).
constexpr qint16 Attempting = -1;

} // namespace

// Qt Test calls this after each row, also after a failed one, so a dialog left open is charged to
// the row that left it.
void TestLinkControl::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestLinkControl::transitions_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("caption");
    // 1 is the LED off, 2 the LED on.
    QTest::addColumn<int>("led");
    QTest::addColumn<bool>("tcpEnabled");
    QTest::addColumn<bool>("udpEnabled");
    // A row accepts a value only if its type is exactly the column's, so the states must be
    // qint16, not plain int literals.
    QTest::addColumn<qint16>("state");
    QTest::addColumn<qint32>("protocol");
    // The texts of the boxes seen during the whole row, in order; an empty list means that no box
    // may appear.
    QTest::addColumn<QStringList>("boxes");

    const QStringList none;
    const QString refusedBox = QStringLiteral("错误1:对方拒绝连接，请检查IP地址和远程端口");
    const QString unknownBox = QStringLiteral("错误3:找不到该地址的主机，请检查IP地址");
    const QString injectedBox = "错误-5:对方出错";
    const qint16 closed = Winsock::StateClosed;

    QTest::newRow("start-up") << "listener" << none << TcpClosed << 1 << true << true << closed << 0
                              << none;
    QTest::newRow("TCP press: connecting, LED still off")
        << "listener" << QStringList{"press"} << TcpOpen << 1 << true << false << Attempting << 0
        << none;
    QTest::newRow("TCP Connect event: connected")
        << "listener" << QStringList{"press", "connected"} << TcpOpen << 2 << true << false
        << Winsock::StateConnected << 0 << none;
    QTest::newRow("TCP connected, press: closed")
        << "listener" << QStringList{"press", "connected", "press"} << TcpClosed << 1 << true
        << true << closed << 0 << none;
    QTest::newRow("TCP connecting, press: attempt abandoned")
        << "listener" << QStringList{"press", "press"} << TcpClosed << 1 << true << true << closed
        << 0 << none;
    // The step "box" waits for the refusal to arrive. The caption stays TcpOpen after the failure,
    // so one more press is needed to get back to closed, as the next row shows.
    QTest::newRow("TCP refused: box with error 1, failed")
        << "refused" << QStringList{"press", "box"} << TcpOpen << 1 << true << false
        << Winsock::StateFailed << 0 << QStringList{refusedBox};
    QTest::newRow("TCP failed with error 1, press: closed")
        << "refused" << QStringList{"press", "box", "press"} << TcpClosed << 1 << true << true
        << closed << 0 << QStringList{refusedBox};
    QTest::newRow("TCP connected, Error event -5: box only")
        << "listener" << QStringList{"press", "connected", "inject error"} << TcpOpen << 2 << true
        << false << Winsock::StateConnected << 0 << QStringList{injectedBox};
    // Only State tells that the peer has gone; caption, LED and buttons still look connected.
    QTest::newRow("TCP peer ends: nothing on screen changes")
        << "listener" << QStringList{"press", "connected", "peer ends"} << TcpOpen << 2 << true
        << false << Winsock::StatePeerClosed << 0 << none;
    // After the peer has ended, a press dials again instead of closing. The LED keeps its 2 from
    // the first connection, although State is that of a new attempt.
    QTest::newRow("TCP ended by peer, press: connects anew, LED stays on")
        << "listener" << QStringList{"press", "connected", "peer ends", "press"} << TcpOpen << 2
        << true << false << Attempting << 0 << none;
    QTest::newRow("TCP ended by peer, press: connected again")
        << "listener" << QStringList{"press", "connected", "peer ends", "press", "connected"}
        << TcpOpen << 2 << true << false << Winsock::StateConnected << 0 << none;
    QTest::newRow("TCP open, TCP clicked: caption only")
        << "listener" << QStringList{"press", "connected", "tcp"} << TcpClosed << 2 << true << false
        << Winsock::StateConnected << 0 << none;
    // The press acts on the link and not on the caption: it reads TcpClosed here, yet the press
    // closes the connection and the LED goes from 2 to 1.
    QTest::newRow("TCP open, TCP clicked, press: still closes")
        << "listener" << QStringList{"press", "connected", "tcp", "press"} << TcpClosed << 1 << true
        << true << closed << 0 << none;
    QTest::newRow("select UDP") << "listener" << QStringList{"udp"} << UdpClosed << 1 << true
                                << true << closed << 1 << none;
    QTest::newRow("select UDP, then TCP") << "listener" << QStringList{"udp", "tcp"} << TcpClosed
                                          << 1 << true << true << closed << 0 << none;
    // UDP has no handshake, so the row needs no "connected" step before it expects StateOpen.
    QTest::newRow("UDP press: open, LED on at once")
        << "listener" << QStringList{"udp", "press"} << UdpOpen << 2 << false << true
        << Winsock::StateOpen << 1 << none;
    QTest::newRow("UDP open, press: closed")
        << "listener" << QStringList{"udp", "press", "press"} << UdpClosed << 1 << true << true
        << closed << 1 << none;
    QTest::newRow("UDP open, Error event -5: box only")
        << "listener" << QStringList{"udp", "press", "inject error"} << UdpOpen << 2 << false
        << true << Winsock::StateOpen << 1 << QStringList{injectedBox};
    // The failed lookup sets State to StateFailed but leaves caption and LED as for an open link.
    QTest::newRow("UDP open, name not found: box with error 3, stays open")
        << "unknown host" << QStringList{"udp", "press", "box"} << UdpOpen << 2 << false << true
        << Winsock::StateFailed << 1 << QStringList{unknownBox};
    QTest::newRow("UDP failed with error 3, press: closed")
        << "unknown host" << QStringList{"udp", "press", "box", "press"} << UdpClosed << 1 << true
        << true << closed << 1 << QStringList{unknownBox};
    QTest::newRow("UDP open, UDP clicked, press: still closes")
        << "listener" << QStringList{"udp", "press", "udp", "press"} << UdpClosed << 1 << true
        << true << closed << 1 << none;
}

void TestLinkControl::transitions()
{
    QFETCH(QString, target);
    QFETCH(QStringList, steps);
    ListeningWindow w;
    QVERIFY2(w.listening, qPrintable(w.server.errorString()));
    const UnlistenedTcpPort nobody;
    if (target == "refused")
        w.type("TxtRemotePort", QString::number(nobody.port()));
    // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
    // properly set up network.
    if (target == "unknown host")
        w.type("TxtIP", QStringLiteral("no-such-module.invalid"));
    // Must exist before the first press, or an early ConnectEvent would go uncounted.
    QSignalSpy connectEvents(w.winsock(), &Winsock::ConnectEvent);
    std::unique_ptr<QTcpSocket> peer;
    // The spy is never cleared, so the expected count grows with each "connected" step: a row that
    // connects twice waits for 1 and then for 2.
    int connections = 0;

    for (const QString &step : steps) {
        if (step == "press") {
            w.press("CmdStart");
        } else if (step == "tcp") {
            w.press("OptTCP");
        } else if (step == "udp") {
            w.press("OptUDP");
        } else if (step == "connected") {
            ++connections;
            QTRY_COMPARE(connectEvents.count(), connections);
            QTRY_VERIFY(w.server.hasPendingConnections());
            // The server is the parent of this socket. As peer is declared after w, it deletes the
            // socket before the server goes, and so the socket is not deleted twice.
            peer.reset(w.server.nextPendingConnection());
        } else if (step == "peer ends") {
            // Needs an earlier "connected" step in the row, since peer is null until then.
            peer->disconnectFromHost();
            QTRY_COMPARE(w.winsock()->State(), Winsock::StatePeerClosed);
        } else if (step == "box") {
            // Waits for a total of one box, so a second "box" step in a row would pass at once
            // without waiting for another.
            QTRY_COMPARE(w.seenBoxes.size(), 1);
        } else if (step == "inject error") {
            // Emits the endpoint's own signal by hand. No real failure lies behind it, so State
            // must stay as it was and only the box may appear.
            emit w.winsock()->Error(-5, "对方出错");
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    QTEST(w.control<QPushButton>("CmdStart")->text(), "caption");
    QTEST(w.led(), "led");
    QTEST(w.control<QRadioButton>("OptTCP")->isEnabled(), "tcpEnabled");
    QTEST(w.control<QRadioButton>("OptUDP")->isEnabled(), "udpEnabled");
    QTEST(w.winsock()->Protocol(), "protocol");
    // Compared by hand and not with QTEST, because Attempting stands for either of two states: a
    // lookup may or may not be over by now.
    QFETCH(qint16, state);
    if (state == Attempting)
        QVERIFY(w.winsock()->State() == Winsock::StateResolving ||
                w.winsock()->State() == Winsock::StateConnecting);
    else
        QCOMPARE(w.winsock()->State(), state);
    QTEST(w.boxTexts(), "boxes");
    for (const TestWindow::SeenBox &box : std::as_const(w.seenBoxes))
        QCOMPARE(box.title, QString("Telvor-Embed"));
}

// Writing Protocol while the link is open would fail; the mode button must not try.
void TestLinkControl::modeClickWhileOpenWritesNoProtocol()
{
    ListeningWindow w;
    w.press("OptUDP");
    w.press("CmdStart");
    QCOMPARE(w.winsock()->State(), Winsock::StateOpen);
    w.press("OptUDP");
    // Protocol() could not show a second write, as it would be 1 before and after; the error
    // number can.
    QCOMPARE(w.winsock()->lastErrorNumber(), 0);
}

void TestLinkControl::bindPortInUseKeepsClosedLook()
{
    // Takes a free port chosen by the system and keeps it until the test ends, so the window's own
    // bind to that port must fail.
    QUdpSocket holder;
    QVERIFY2(holder.bind(QHostAddress::AnyIPv4, 0), qPrintable(holder.errorString()));
    ListeningWindow w;
    w.type("TxtLocalPort", QString::number(holder.localPort()));
    w.press("OptUDP");
    w.press("CmdStart");
    // No waiting here: the bind fails within the press itself, so the box has already been seen
    // when press() returns.
    QCOMPARE(w.seenBoxes.size(), 1);
    QCOMPARE(w.seenBoxes.first().title, QString("Telvor-Embed"));
    QCOMPARE(w.seenBoxes.first().text, QStringLiteral("错误6:本地端口已被占用，请换一个本地端口"));
    QCOMPARE(w.control<QPushButton>("CmdStart")->text(), UdpClosed);
    QCOMPARE(w.led(), int(LedOffImage));
    QVERIFY(w.control<QRadioButton>("OptTCP")->isEnabled());
    QVERIFY(w.control<QRadioButton>("OptUDP")->isEnabled());
    // After a failed bind the endpoint is closed and not failed, so the next press can open it
    // without closing first.
    QCOMPARE(w.winsock()->State(), Winsock::StateClosed);
}

QTEST_MAIN(TestLinkControl)
#include "tst_linkcontrol.moc"
