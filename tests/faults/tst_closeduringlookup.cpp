// Closing the window while a host lookup hangs ends the program at once. The lookup is held
// open by a name server on 127.0.0.1 that swallows every query: the child runs in a mount
// namespace of its own whose /etc/resolv.conf names only that server.
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <QUdpSocket>
#include <QtTest>

class TestCloseDuringLookup : public QObject
{
    Q_OBJECT
private slots:
    void endsAtOnce();
};

void TestCloseDuringLookup::endsAtOnce()
{
    QUdpSocket nameServer;
    if (!nameServer.bind(QHostAddress::LocalHost, 53))
        QSKIP("cannot bind 127.0.0.1:53 for the silent name server (needs root)");
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    if (!probe.waitForFinished(5000) || probe.exitCode() != 0)
        QSKIP("cannot make a mount namespace (unshare -m) for the child's resolv.conf");

    QTemporaryFile resolvConf;
    QVERIFY(resolvConf.open());
    // Long waits and many tries: unanswered, the system's resolver would hold on for minutes.
    resolvConf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    resolvConf.flush();

    QSignalSpy queries(&nameServer, &QUdpSocket::readyRead);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$1\" /etc/resolv.conf && exec \"$2\" \"$3\""),
                 QStringLiteral("sh"), resolvConf.fileName(), QStringLiteral(LOOKUPWINDOW_PATH),
                 QStringLiteral("module.telvor-test")});
    QByteArray output;
    connect(&child, &QProcess::readyReadStandardOutput, this,
            [&] { output += child.readAllStandardOutput(); });
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("closing") || child.state() == QProcess::NotRunning,
                             20000);
    QElapsedTimer sinceClose;
    sinceClose.start();
    QVERIFY2(child.state() == QProcess::Running || child.exitCode() == 0,
             "the child ended before it closed its window");
    // A generous bound: the point is to catch the wait for the resolver, which is minutes.
    QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 5000);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(!queries.isEmpty());
    qInfo("ended %lld ms after the window closed", sinceClose.elapsed());
    if (child.state() != QProcess::NotRunning)
        child.kill();
}

QTEST_MAIN(TestCloseDuringLookup)
#include "tst_closeduringlookup.moc"
