// telvor while a host lookup hangs. The lookup is held open by a name server on 127.0.0.1
// that swallows every query: telvor runs in a mount namespace of its own whose
// /etc/resolv.conf names only that server.
#include "tests/cli/telvorprocess.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QUdpSocket>
#include <QtTest>

class TestCliLookup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void udpSendIsALinkFailure();

private:
    QUdpSocket m_nameServer;
    QTemporaryFile m_resolvConf;
};

void TestCliLookup::initTestCase()
{
    if (!m_nameServer.bind(QHostAddress::LocalHost, 53)) {
        QSKIP("cannot bind 127.0.0.1:53 for the silent name server (needs root)");
    }
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    if (!probe.waitForFinished(5000) || probe.exitCode() != 0) {
        QSKIP("cannot make a mount namespace (unshare -m) for telvor's resolv.conf");
    }
    QVERIFY(m_resolvConf.open());
    // Long waits and many tries: unanswered, the system's resolver would hold on for minutes.
    m_resolvConf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    m_resolvConf.flush();
}

// Nothing was sent while the name had no address: that is a failure of the link (exit 8),
// not a module that did not answer (exit 7).
void TestCliLookup::udpSendIsALinkFailure()
{
    QSignalSpy queries(&m_nameServer, &QUdpSocket::readyRead);
    TelvorProcess telvor;
    telvor.startThroughShell(
        QStringLiteral("exec unshare -m sh -c 'mount --bind \"$1\" /etc/resolv.conf && shift && "
                       "exec \"$@\"' sh \"%1\" \"$0\" \"$@\"")
            .arg(m_resolvConf.fileName()),
        {"send", "--udp", "--host", "module.telvor-test", "--port", "9", "--timeout", "1", "--text",
         "hi", "111", "222"});
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 8);
    const QString line = QStringLiteral("错误3:找不到该地址的主机，请检查IP地址 (host not found)");
    QCOMPARE(telvor.lines(), QStringList({"111 " + line, "222 " + line}));
    QVERIFY2(telvor.errors().contains("the lookup of module.telvor-test gave no answer within 1 s"),
             qPrintable(telvor.transcript()));
    QVERIFY(!queries.isEmpty());
}

QTEST_GUILESS_MAIN(TestCliLookup)
#include "tst_cli_lookup.moc"
