#include "link/linkerror.h"
#include "tests/common/modalbox.h"
#include "tests/common/windowcontrols.h"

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
    void portTextNotNumberKeepsPort_data();
    void portTextNotNumberKeepsPort();
    void bindPortInUseKeepsClosedLook();
};

namespace {

const QString TcpClosed = QStringLiteral("连接网络");
const QString TcpOpen = QStringLiteral("断开网络");
const QString UdpClosed = QStringLiteral("开启UDP");
const QString UdpOpen = QStringLiteral("关闭UDP");

// Marks a row whose State is that of a TCP attempt under way (resolving or connecting).
constexpr qint16 Attempting = -1;

// A fresh window with its link controls, a TCP listener on 127.0.0.1 and TxtIP and
// TxtRemotePort aimed at it, so that nothing leaves loopback.
struct Window : WindowControls
{
    Window()
    {
        listening = server.listen(QHostAddress::LocalHost);
        if (!found())
            return;
        TxtIP->setText("127.0.0.1");
        TxtRemotePort->setText(QString::number(server.serverPort()));
        TxtLocalPort->setText("0");
        frm.show();
    }

    QTcpServer server;
    bool listening = false;
};

quint16 closedTcpPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    return server.serverPort();
}

} // namespace

void TestLinkControl::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestLinkControl::transitions_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("led");
    QTest::addColumn<bool>("tcpEnabled");
    QTest::addColumn<bool>("udpEnabled");
    QTest::addColumn<qint16>("state");
    QTest::addColumn<qint32>("protocol");
    QTest::addColumn<QStringList>("boxes");

    const QStringList none;
    const QString refusedBox = "错误1:" + LinkErrorDescription(LinkError::Refused);
    const QString unknownBox = "错误3:" + LinkErrorDescription(LinkError::HostNotFound);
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
    QTest::newRow("TCP refused: box, failed")
        << "refused" << QStringList{"press", "box"} << TcpOpen << 1 << true << false
        << Winsock::StateFailed << 0 << QStringList{refusedBox};
    QTest::newRow("TCP failed, press: closed")
        << "refused" << QStringList{"press", "box", "press"} << TcpClosed << 1 << true << true
        << closed << 0 << QStringList{refusedBox};
    QTest::newRow("TCP connected, Error event: box only")
        << "listener" << QStringList{"press", "connected", "inject error"} << TcpOpen << 2 << true
        << false << Winsock::StateConnected << 0 << QStringList{injectedBox};
    QTest::newRow("TCP peer ends: nothing on screen changes")
        << "listener" << QStringList{"press", "connected", "peer ends"} << TcpOpen << 2 << true
        << false << Winsock::StatePeerClosed << 0 << none;
    QTest::newRow("TCP ended by peer, press: connects anew, LED stays on")
        << "listener" << QStringList{"press", "connected", "peer ends", "press"} << TcpOpen << 2
        << true << false << Attempting << 0 << none;
    QTest::newRow("TCP ended by peer, press: connected again")
        << "listener" << QStringList{"press", "connected", "peer ends", "press", "connected"}
        << TcpOpen << 2 << true << false << Winsock::StateConnected << 0 << none;
    QTest::newRow("TCP open, TCP clicked: caption only")
        << "listener" << QStringList{"press", "connected", "tcp"} << TcpClosed << 2 << true << false
        << Winsock::StateConnected << 0 << none;
    QTest::newRow("TCP open, TCP clicked, press: still closes")
        << "listener" << QStringList{"press", "connected", "tcp", "press"} << TcpClosed << 1 << true
        << true << closed << 0 << none;
    QTest::newRow("select UDP") << "listener" << QStringList{"udp"} << UdpClosed << 1 << true
                                << true << closed << 1 << none;
    QTest::newRow("select UDP, then TCP") << "listener" << QStringList{"udp", "tcp"} << TcpClosed
                                          << 1 << true << true << closed << 0 << none;
    QTest::newRow("UDP press: open, LED on at once")
        << "listener" << QStringList{"udp", "press"} << UdpOpen << 2 << false << true
        << Winsock::StateOpen << 1 << none;
    QTest::newRow("UDP open, press: closed")
        << "listener" << QStringList{"udp", "press", "press"} << UdpClosed << 1 << true << true
        << closed << 1 << none;
    QTest::newRow("UDP open, Error event: box only")
        << "listener" << QStringList{"udp", "press", "inject error"} << UdpOpen << 2 << false
        << true << Winsock::StateOpen << 1 << QStringList{injectedBox};
    QTest::newRow("UDP open, name not found: box, stays open")
        << "unknown host" << QStringList{"udp", "press", "box"} << UdpOpen << 2 << false << true
        << Winsock::StateFailed << 1 << QStringList{unknownBox};
    QTest::newRow("UDP failed, press: closed")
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
    Window w;
    QVERIFY(w.found());
    QVERIFY2(w.listening, qPrintable(w.server.errorString()));
    if (target == "refused")
        w.TxtRemotePort->setText(QString::number(closedTcpPort()));
    if (target == "unknown host")
        w.TxtIP->setText("no-such-module.invalid");
    ModalBoxCloser closer;
    QSignalSpy connectEvents(w.Winsock1, &Winsock::ConnectEvent);
    std::unique_ptr<QTcpSocket> peer;
    int connections = 0;

    for (const QString &step : steps) {
        if (step == "press") {
            w.CmdStart->click();
        } else if (step == "tcp") {
            w.OptTCP->click();
        } else if (step == "udp") {
            w.OptUDP->click();
        } else if (step == "connected") {
            ++connections;
            QTRY_COMPARE(connectEvents.count(), connections);
            QTRY_VERIFY(w.server.hasPendingConnections());
            peer.reset(w.server.nextPendingConnection());
        } else if (step == "peer ends") {
            peer->disconnectFromHost();
            QTRY_COMPARE(w.Winsock1->State(), Winsock::StatePeerClosed);
        } else if (step == "box") {
            QTRY_COMPARE(closer.seen.size(), 1);
        } else if (step == "inject error") {
            emit w.Winsock1->Error(-5, "对方出错");
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    QTEST(w.CmdStart->text(), "caption");
    QTEST(w.led(), "led");
    QTEST(w.OptTCP->isEnabled(), "tcpEnabled");
    QTEST(w.OptUDP->isEnabled(), "udpEnabled");
    QTEST(w.Winsock1->Protocol(), "protocol");
    QFETCH(qint16, state);
    if (state == Attempting)
        QVERIFY(w.Winsock1->State() == Winsock::StateResolving ||
                w.Winsock1->State() == Winsock::StateConnecting);
    else
        QCOMPARE(w.Winsock1->State(), state);
    QFETCH(QStringList, boxes);
    QCOMPARE(closer.seen.size(), boxes.size());
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        QCOMPARE(closer.seen.at(i).title, QString("Telvor-Embed"));
        QCOMPARE(closer.seen.at(i).text, boxes.at(i));
    }
}

// Writing Protocol while the link is open would fail; the mode button must not try.
void TestLinkControl::modeClickWhileOpenWritesNoProtocol()
{
    Window w;
    QVERIFY(w.found());
    w.OptUDP->click();
    w.CmdStart->click();
    QCOMPARE(w.Winsock1->State(), Winsock::StateOpen);
    w.OptUDP->click();
    QCOMPARE(w.Winsock1->lastErrorNumber(), 0);
}

void TestLinkControl::portTextNotNumberKeepsPort_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("text");
    for (bool udp : {false, true}) {
        const char *box = udp ? "TxtLocalPort" : "TxtRemotePort";
        for (const char *text : {"abc", "", "12.5", "99999999999", "-1", "70000"})
            QTest::addRow("%s \"%s\"", box, text) << udp << QString(text);
    }
}

// The second press goes on with the port of the first, which the first link proves good.
void TestLinkControl::portTextNotNumberKeepsPort()
{
    QFETCH(bool, udp);
    QFETCH(QString, text);
    Window w;
    QVERIFY(w.found());
    QVERIFY2(w.listening, qPrintable(w.server.errorString()));
    QSignalSpy connectEvents(w.Winsock1, &Winsock::ConnectEvent);
    if (udp)
        w.OptUDP->click();
    w.CmdStart->click();
    if (!udp)
        QTRY_COMPARE(connectEvents.count(), 1);
    const qint32 remotePort = w.Winsock1->RemotePort();
    const qint32 localPort = w.Winsock1->LocalPort();
    w.CmdStart->click();
    QCOMPARE(w.Winsock1->State(), Winsock::StateClosed);

    (udp ? w.TxtLocalPort : w.TxtRemotePort)->setText(text);
    w.CmdStart->click();
    QCOMPARE(w.Winsock1->RemotePort(), remotePort);
    if (udp) {
        QCOMPARE(w.Winsock1->State(), Winsock::StateOpen);
        QCOMPARE(w.Winsock1->LocalPort(), localPort);
    } else {
        QTRY_COMPARE(connectEvents.count(), 2);
    }
}

void TestLinkControl::bindPortInUseKeepsClosedLook()
{
    QUdpSocket holder;
    QVERIFY2(holder.bind(QHostAddress::AnyIPv4, 0), qPrintable(holder.errorString()));
    Window w;
    QVERIFY(w.found());
    w.TxtLocalPort->setText(QString::number(holder.localPort()));
    ModalBoxCloser closer;
    w.OptUDP->click();
    w.CmdStart->click();
    QCOMPARE(closer.seen.size(), 1);
    QCOMPARE(closer.seen.first().title, QString("Telvor-Embed"));
    QCOMPARE(closer.seen.first().text, "错误6:" + LinkErrorDescription(LinkError::AddressInUse));
    QCOMPARE(w.CmdStart->text(), UdpClosed);
    QCOMPARE(w.led(), 1);
    QVERIFY(w.OptTCP->isEnabled());
    QVERIFY(w.OptUDP->isEnabled());
    QCOMPARE(w.Winsock1->State(), Winsock::StateClosed);
}

QTEST_MAIN(TestLinkControl)
#include "tst_linkcontrol.moc"
