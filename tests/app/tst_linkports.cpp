#include "tests/app/listeningwindow.h"

#include <QSignalSpy>
#include <QtTest>

// A port text that is no port, typed into the port box of the link in use (TxtRemotePort
// for TCP, TxtLocalPort for UDP): each test runs over both links.
class TestLinkPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void cleanup();
    void portTextNotNumberKeepsPort_data();
    void portTextNotNumberKeepsPort();
};

void TestLinkPorts::initTestCase_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("TCP") << false;
    QTest::newRow("UDP") << true;
}

void TestLinkPorts::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestLinkPorts::portTextNotNumberKeepsPort_data()
{
    QTest::addColumn<QString>("text");
    for (const char *text : {"abc", "", "12.5", "99999999999", "-1", "70000"})
        QTest::addRow("\"%s\"", text) << QString(text);
}

// The second press goes on with the port of the first, which the first link proves good.
void TestLinkPorts::portTextNotNumberKeepsPort()
{
    QFETCH_GLOBAL(bool, udp);
    QFETCH(QString, text);
    ListeningWindow w;
    QVERIFY2(w.listening, qPrintable(w.server.errorString()));
    Winsock *winsock = w.winsock();
    QSignalSpy connectEvents(winsock, &Winsock::ConnectEvent);
    if (udp)
        w.press("OptUDP");
    w.press("CmdStart");
    if (!udp)
        QTRY_COMPARE(connectEvents.count(), 1);
    const qint32 remotePort = winsock->RemotePort();
    const qint32 localPort = winsock->LocalPort();
    w.press("CmdStart");
    QCOMPARE(winsock->State(), Winsock::StateClosed);

    w.type(udp ? "TxtLocalPort" : "TxtRemotePort", text);
    w.press("CmdStart");
    QCOMPARE(winsock->RemotePort(), remotePort);
    if (udp) {
        QCOMPARE(winsock->State(), Winsock::StateOpen);
        QCOMPARE(winsock->LocalPort(), localPort);
    } else {
        QTRY_COMPARE(connectEvents.count(), 2);
    }
}

QTEST_MAIN(TestLinkPorts)
#include "tst_linkports.moc"
