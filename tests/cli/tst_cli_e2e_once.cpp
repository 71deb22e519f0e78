/*
 * Runs telvor for cases where repeating the test over both links would add nothing: usage errors
 * and help, a module already in use, reconnecting, ending a process group, very long texts and a
 * forged UDP answer. Most tests play telvor against the simulator. Where the test must decide
 * itself when and what the module sends, a plain QTcpServer stands in for it, and a second UDP
 * socket plays the stranger. As there is no global link here, the tests name the link or give the
 * port themselves.
 */
#include "sms/devicereport.h"
#include "sms/wiretext.h"
#include "telvorversion.h"
#include "tests/cli/clie2e.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

// The real telvor, against the real telvor-sim where a module plays a part, in what no link
// or only one link has: each case runs once.
class TestCliE2eOnce : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void moduleWithAnotherClient();
    void listenReconnectsAfterRestart();
    void signalEndsTheProgramsWholeGroup();
    void execGetsALongText();
    void foreignSenderIgnored();
};

// The output and error columns are fragments to look for. An empty fragment is found in any text,
// so it checks nothing by itself.
void TestCliE2eOnce::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");

    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QStringLiteral("telvor ") + QLatin1String(TelvorVersion) << "";
    QTest::newRow("help send") << QStringList{"help", "send"} << 0
                               << "Usage: telvor send --host HOST"
                               << "";
    QTest::newRow("send --help") << QStringList{"send", "--help"} << 0
                                 << "Usage: telvor send --host HOST"
                                 << "";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "  8  link failure"
                          << "";
    // Status 2 stands for wrong usage, the same as for refused numbers and texts.
    QTest::newRow("no command") << QStringList{} << 2 << ""
                                << "telvor: no command given: use telvor send or telvor listen";
    QTest::newRow("no number") << QStringList{"send", "--host", "127.0.0.1"} << 2 << ""
                               << "telvor: no NUMBER given (see telvor help send)";
}

void TestCliE2eOnce::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);

    TelvorProcess telvor;
    telvor.start(arguments);
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), exitCode);
    QVERIFY2(telvor.lines().join(u'\n').contains(output), qPrintable(telvor.transcript()));
    QVERIFY2(telvor.errors().contains(error), qPrintable(telvor.transcript()));
    // This gives an empty output column its meaning: a usage error must leave standard output
    // empty, so that a script does not take the message for a result.
    QCOMPARE(telvor.lines().isEmpty(), output.isEmpty());
}

// The module serves one TCP client at a time and closes any other at once: the error says
// what may hold it.
void TestCliE2eOnce::moduleWithAnotherClient()
{
    SimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.transcript()));
    // This socket keeps the module's single place taken until the test ends.
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, sim.tcpPort);
    // telvor must come second, so wait until the simulator has accepted the first client.
    QVERIFY2(sim.waitForLine("connected"), qPrintable(sim.transcript()));
    const QString hint = QStringLiteral("the module may already be serving another program");
    TelvorProcess telvor;
    telvor.start(QStringList{"send"} + LinkArguments(sim, Link::Tcp) +
                 QStringList{"--text", "hi", "111"});
    VERIFY_RUN(telvor.waitForExit());
    // Being turned away counts as a link failure, although the TCP connection itself was made.
    QCOMPARE(telvor.exitCode(), 8);
    QCOMPARE(telvor.lines(), QStringList{QStringLiteral(
                                 "111 错误5:连接被对方中断 (connection ended by the other side)")});
    VERIFY_RUN(telvor.errors().contains(hint));

    TelvorProcess listener;
    listener.start({"listen", "--host", "127.0.0.1", "--port", QString::number(sim.tcpPort)});
    // A listener tries again after a lost connection, so the test waits for its message and not
    // for its end.
    QVERIFY2(listener.waitForError(hint), qPrintable(listener.transcript()));
}

void TestCliE2eOnce::listenReconnectsAfterRestart()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--incoming", "111,t,before"}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    telvor.start({"listen", "--host", "127.0.0.1", "--port", QString::number(sim.tcpPort)});
    VERIFY_RUN(telvor.waitForLine(QStringLiteral("[时间t][号码111]before")));
    // The first simulator has to be gone before the second one can listen on the same port.
    QVERIFY(sim.quit());
    VERIFY_RUN(telvor.waitForError("the module ended the connection"));

    SimProcess restarted;
    // The new message differs from the old one, so finding it shows that it came over the new
    // connection.
    QVERIFY2(
        restarted.start({"--tcp-port", QString::number(sim.tcpPort), "--incoming", "222,t,after"}),
        qPrintable(restarted.transcript()));
    QVERIFY2(telvor.waitForLine(QStringLiteral("[时间t][号码222]after")),
             qPrintable(telvor.transcript()));
    // Exactly two: attempts made while nobody was listening must not be reported as connected.
    QCOMPARE(telvor.errors().count("telvor: connected (TCP 127.0.0.1:"), 2);
}

// A process that the program started and that ignores SIGTERM goes too: the group gets
// SIGKILL after the grace time.
void TestCliE2eOnce::signalEndsTheProgramsWholeGroup()
{
#ifndef TELVOR_UNIX_CODE
    QSKIP("Only the Unix code catches SIGTERM and gives the program a process group.");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath("pid");
    SimProcess sim;
    QVERIFY2(sim.start({"--incoming", "111,t,hello"}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    // The background part ignores SIGTERM, and an ignored signal stays ignored across exec. It
    // starts a new sh because $$ in a subshell still gives the outer shell's process ID. The last
    // exec keeps that ID, so the file names the sleep itself. The outer shell waits and is the
    // program telvor started.
    telvor.start({"listen", "--host", "127.0.0.1", "--port", QString::number(sim.tcpPort), "--exec",
                  "/bin/sh", "-c",
                  "( trap '' TERM; exec sh -c 'echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; "
                  "exec sleep 300' \"$1\" ) & wait",
                  "sh", pidFile});
    // The file appears by renaming, so the ID in it is complete as soon as it exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), TelvorProcess::WaitMs);
    const QByteArray pid = FileBytes(pidFile).trimmed();
    const QString stat = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid));
    // Gone, or a zombie that its new parent has yet to reap.
    const auto ended = [&] {
        const QByteArray fields = FileBytes(stat);
        // The state letter follows the command name in parentheses, as in "123 (sleep) S". The
        // name may itself contain parentheses, so the search is for the last one.
        return fields == "<missing>" || fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
    };
    // Without this check a sleep that never ran would pass for one that was ended.
    QVERIFY2(!ended(), pid.constData());
    // A failed run leaves no sleep behind.
    const auto cleanUp = qScopeGuard([&] {
        if (!ended()) {
            ::kill(pid.toInt(), SIGKILL);
        }
    });
    telvor.terminate();
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 0);
    // Five seconds leave room for the grace time but are far below the 300 s of the sleep, so its
    // normal end cannot pass for success.
    QTRY_VERIFY2_WITH_TIMEOUT(ended(), qPrintable(Diagnose(telvor, sim)), 5000);
}

// A text longer than the system takes in one environment string still reaches the
// program: whole on its standard input, and its beginning in TELVOR_TEXT. A program that
// does not read its standard input is run all the same.
void TestCliE2eOnce::execGetsALongText()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("out");
    // The test plays the module itself, to choose when each of the two reports goes out.
    QTcpServer module;
    QVERIFY2(module.listen(QHostAddress::LocalHost), qPrintable(module.errorString()));
    TelvorProcess telvor;
    // The first run saves its standard input and then the variable. The second run finds the saved
    // file and exits without reading anything, which covers a program that ignores its input.
    telvor.start({"listen", "--host", "127.0.0.1", "--port", QString::number(module.serverPort()),
                  "--exec", "/bin/sh", "-c",
                  "[ -e \"$1.stdin\" ] && exit 0; cat > \"$1.stdin\"; "
                  "printf %s \"$TELVOR_TEXT\" > \"$1.env\"",
                  "sh", out});
    QTRY_VERIFY_WITH_TIMEOUT(module.hasPendingConnections(), TelvorProcess::WaitMs);
    // The server owns this socket, so it must not be deleted here.
    QTcpSocket *connection = module.nextPendingConnection();
    // 180,000 bytes of UTF-8, beyond the 128 KiB of one environment string.
    const QString text(60000, u'你');
    const QByteArray report = EncodeWireText(*BuildIncomingReport("10086", "t", text));
    connection->write(report);
    // The transcript contains the long text, so a failure prints its first 2000 characters only.
    QVERIFY2(
        telvor.waitForError(QStringLiteral("/bin/sh for the message from 10086: exit status 0")),
        qPrintable(telvor.transcript().left(2000)));
    QCOMPARE(FileBytes(out + ".stdin"), text.toUtf8());
    const QByteArray environment = FileBytes(out + ".env");
    // The upper limit is 131072 bytes; the lower one makes sure that most of what fits is really
    // passed on.
    QVERIFY2(environment.size() > 100000 && environment.size() < 128 * 1024,
             qPrintable(QString::number(environment.size())));
    QVERIFY(text.toUtf8().startsWith(environment));
    // One 你 takes 3 bytes, so a remainder means that a character was cut in two. A cut at 131072
    // bytes would leave 2 over, and startsWith compares bytes and would not notice.
    QCOMPARE(environment.size() % 3, 0);
    // Sent after the first run has ended, so the saved file exists and the script takes its short
    // way out.
    connection->write(report);
    QTRY_COMPARE_WITH_TIMEOUT(telvor.errors().count(QStringLiteral("exit status 0")), 2,
                              TelvorProcess::WaitMs);
}

// Over UDP only datagrams from an address of --host count: a stranger's "sent" is no answer.
void TestCliE2eOnce::foreignSenderIgnored()
{
    QUdpSocket stranger;
    // Linux accepts any 127.x.x.x address on loopback; some other systems need it to be set up
    // first.
    if (!stranger.bind(QHostAddress("127.0.0.2"), 0)) {
        QSKIP("cannot bind 127.0.0.2 here");
    }
    SimProcess sim;
    // The real answer is held for 500 ms, so that the stranger's reaches telvor first.
    QVERIFY2(sim.start({"--reply", "fail=1", "--delay", "500"}), qPrintable(sim.transcript()));
    // telvor gets a fixed local port, as the stranger has to know where to send.
    const quint16 localPort = UdpPortForChild();
    TelvorProcess telvor;
    telvor.start(QStringList{"send"} + LinkArguments(sim, Link::Udp) +
                 QStringList{"--local-port", QString::number(localPort), "--text", "x", "111"});
    // Once the request is logged, telvor's socket is open and waiting for an answer.
    VERIFY_RUN(sim.waitForLine("request number=\"111\""));
    stranger.writeDatagram(EncodeWireText(BuildSuccessReport()), QHostAddress::LocalHost,
                           localPort);
    VERIFY_RUN(telvor.waitForExit());
    // The simulator's "failed" must win: had the stranger's report counted, the status would be 0.
    QCOMPARE(telvor.exitCode(), 1);
    QCOMPARE(telvor.lines(), QStringList{QStringLiteral("111 模块报告短信发送失败！")});
}

QTEST_GUILESS_MAIN(TestCliE2eOnce)
#include "tst_cli_e2e_once.moc"
