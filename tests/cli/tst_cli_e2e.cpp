/*
 * Runs telvor as a child process against a simulated SMS module and checks what a user of the
 * command line sees: exit status, report lines on standard output, messages on standard error, and
 * the requests the simulator logged. A test starts the simulator first, because telvor's arguments
 * are built from the ports it was given, then starts telvor and steps both along by waiting for
 * their output. The link under test is global test data, which the helpers read, so the test
 * bodies are the same for TCP and UDP. Cases refused before sending also check that the simulator
 * saw neither a connection nor a request.
 */
#include "sms/sendrequest.h"
#include "sms/wiretext.h"
#include "tests/cli/clie2e.h"
#include "tests/common/loopback.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

// The real telvor against the real telvor-sim, both as processes on 127.0.0.1; every test
// runs once over TCP and once over UDP.
class TestCliE2e : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void outcomes_data();
    void outcomes();
    void textFromStandardInput();
    void severalNumbersInOrder();
    void busyThenSuccess();
    void lateAnswerKeptFromTheNextNumber();
    void timeoutsNeverEndEarly_data();
    void timeoutsNeverEndEarly();
    void linkFailures_data();
    void linkFailures();
    void invalidUtf8();
    void refusedNumbers_data();
    void refusedNumbers();
    void refusedTexts_data();
    void refusedTexts();
    void emptyTextAllowed();
    void jsonParsedBack();
    void execGetsHostileTextExactly();
    void signalEndsListenCleanly();
};

namespace {

// QFETCH_GLOBAL declares a local variable named after the column, so the name and type here must
// match the column added in initTestCase_data. It needs a current global row, so call this from a
// running test only.
Link CurrentLink()
{
    QFETCH_GLOBAL(Link, link);
    return link;
}

// Supplies the link of the current global row, so that the tests need not pass it on.
QStringList LinkArguments(const SimProcess &sim)
{
    return LinkArguments(sim, CurrentLink());
}

// The simulator has one port for each link. jsonParsedBack compares the result with the port that
// telvor reports.
quint16 SimPort(const SimProcess &sim)
{
    return CurrentLink() == Link::Tcp ? sim.tcpPort : sim.udpPort;
}

// Anything but a JSON object, a valid array included, gives a warning and an empty object. The
// caller's comparisons then fail on missing values, and the warning shows the line that caused it.
QJsonObject ParseJson(const QString &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (!document.isObject()) {
        qWarning("not a JSON object (%s): %s", qPrintable(error.errorString()), qPrintable(line));
    }
    return document.object();
}

// The simulator hands out its --incoming messages to a UDP peer only after that peer's
// first request; one telvor send from localPort makes the listener-to-be known to it.
bool IntroduceUdpPeer(const SimProcess &sim, quint16 localPort)
{
    TelvorProcess telvor;
    telvor.start({"send", "--host", "127.0.0.1", "--port", QString::number(sim.udpPort), "--udp",
                  "--local-port", QString::number(localPort), "--text", "hello", "1"});
    // True means that the process ended, whatever its status. The end matters because the listener
    // binds the same local port next, and the port has to be free by then.
    return telvor.waitForExit();
}

// telvor listen's arguments for the simulator, or none when the simulator could not be made
// to know the listener.
QStringList ListenArguments(const SimProcess &sim)
{
    // TCP needs no introduction, since connecting is enough to make the listener known. Callers
    // must check for an empty list before they add their own arguments.
    const QStringList listen{"listen", "--host", "127.0.0.1"};
    if (CurrentLink() == Link::Tcp) {
        return listen + QStringList{"--port", QString::number(sim.tcpPort)};
    }
    // One port serves both processes: the simulator knows a UDP peer by the address and port its
    // request came from, so a listener on another port would hear nothing.
    const quint16 localPort = UdpPortForChild();
    if (!IntroduceUdpPeer(sim, localPort)) {
        return {};
    }
    return listen + QStringList{"--udp", "--local-port", QString::number(localPort)};
}

} // namespace

// Rows of global data multiply with a test's own rows: the eight rows of outcomes_data, for
// example, make sixteen runs. A new link needs a row here and a branch in the helpers above.
void TestCliE2e::initTestCase_data()
{
    QTest::addColumn<Link>("link");
    QTest::newRow("TCP") << Link::Tcp;
    QTest::newRow("UDP") << Link::Udp;
}

// Each row pairs one kind of answer with the exit status and the wording that scripts and users
// depend on. The wording is compared in full, without the number in front.
void TestCliE2e::outcomes_data()
{
    QTest::addColumn<QStringList>("simulator");
    // A console command typed once the request is in, to give an answer --reply cannot.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");

    QTest::newRow("sent") << QStringList{} << "" << QStringList{} << 0
                          << QStringLiteral("短信发送成功！");
    QTest::newRow("failed") << QStringList{"--reply", "fail=1"} << "" << QStringList{} << 1
                            << QStringLiteral("模块报告短信发送失败！");
    QTest::newRow("failed, no reason") << QStringList{"--reply", "fail=x"} << "" << QStringList{}
                                       << 1 << QStringLiteral("短信发送失败！");
    QTest::newRow("too long") << QStringList{"--reply", "fail=0"} << "" << QStringList{} << 3
                              << QStringLiteral("短信内容太长！");
    QTest::newRow("module timed out") << QStringList{"--reply", "fail=2"} << "" << QStringList{}
                                      << 4 << QStringLiteral("短信发送无响应，已超时！");
    // Without retries the busy answer is final. With the default, telvor would send again after a
    // pause, as busyThenSuccess shows, and the row would wait through all the attempts.
    QTest::newRow("still busy") << QStringList{"--reply", "fail=3"} << ""
                                << QStringList{"--retries", "0"} << 5
                                << QStringLiteral("上一条短信正在发送中，请稍后再发！");
    // The simulator stays silent by itself, so the typed report is the one answer telvor gets. It
    // matches none of the known reports and so ends in status 6.
    QTest::newRow("unknown report") << QStringList{"--reply", "none"} << "raw 9" << QStringList{}
                                    << 6 << QStringLiteral("Unknow Error!");
    // The message repeats the timeout that was asked for, so the option and the expected text must
    // be changed together.
    QTest::newRow("no answer") << QStringList{"--reply", "none"} << ""
                               << QStringList{"--timeout", "0.5"} << 7
                               << QStringLiteral("no answer from the module within 0.5 s");
}

void TestCliE2e::outcomes()
{
    QFETCH(QStringList, simulator);
    QFETCH(QString, typed);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, line);

    SimProcess sim;
    QVERIFY2(sim.start(simulator), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    telvor.start(QStringList{"send"} + LinkArguments(sim) + options +
                 QStringList{"--text", QStringLiteral("你好"), "13800138000"});
    // This wait comes before any typing: an answer typed earlier would go out before there was a
    // request to answer. The match also shows that number and text survived the encoding on the
    // way.
    VERIFY_RUN(sim.waitForLine(QStringLiteral("request number=\"13800138000\" text=\"你好\"")));
    if (!typed.isEmpty()) {
        sim.type(typed);
    }
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), exitCode);
    // Comparing the whole list also proves that nothing else was printed on standard output.
    QCOMPARE(telvor.lines(), QStringList{QStringLiteral("13800138000 ") + line});
}

void TestCliE2e::textFromStandardInput()
{
    // With no --text, telvor takes the text from its standard input.
    SimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    // LF, CR LF and a lone CR inside, a final LF that goes, a character beyond U+FFFF.
    telvor.start(QStringList{"send"} + LinkArguments(sim) + QStringList{"10086"},
                 QStringLiteral("短信：第一行\n第二行\r\n第三行\r😀 end\n").toUtf8());
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 0);
    // The simulator's log writes line breaks as visible escapes, hence the doubled backslashes.
    // All three kinds of break arrive as CR LF, and nothing follows "end" because the final LF was
    // dropped.
    VERIFY_RUN(sim.hasLine(QStringLiteral(
        "request number=\"10086\" text=\"短信：第一行\\r\\n第二行\\r\\n第三行\\r\\n😀 end\" "
        "reply=\"1\"")));
}

// Every number gets its answer's line, in order, and the status is the worst of them.
void TestCliE2e::severalNumbersInOrder()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--reply", "none"}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    telvor.start(QStringList{"send"} + LinkArguments(sim) +
                 QStringList{"111", "222", "333", "--text", "hi"});
    // Raw reports for sent, too long and failed, one for each number in turn.
    const QStringList answers{"1", "20", "21"};
    for (qsizetype i = 0; i < answers.size(); ++i) {
        // Repeats one digit three times: i = 0 gives "111", i = 1 gives "222", i = 2 gives "333",
        // matching the arguments above.
        const QString number = QString(3, QChar(char16_t(u'1' + i)));
        VERIFY_RUN(sim.waitForLine(QStringLiteral("request number=\"%1\"").arg(number)));
        sim.type(QStringLiteral("raw ") + answers[i]);
        // Waiting here, before the next request, shows that a line is printed as soon as its
        // answer is in and not held until the end.
        VERIFY_RUN(telvor.waitForLine(number + u' '));
    }
    VERIFY_RUN(telvor.waitForExit());
    // The three statuses are 0, 3 and 1. The worst sits in the middle, so taking the first or the
    // last status instead would fail this check.
    QCOMPARE(telvor.exitCode(), 3);
    QCOMPARE(telvor.lines(), QStringList({QStringLiteral("111 短信发送成功！"),
                                          QStringLiteral("222 短信内容太长！"),
                                          QStringLiteral("333 模块报告短信发送失败！")}));
}

void TestCliE2e::busyThenSuccess()
{
    // The times have to fit together: the first reply is held for 1.5 s and telvor pauses 2 s
    // before its retry, so the module is free again by then. A delay longer than the pause would
    // cost further retries.
    SimProcess sim;
    QVERIFY2(sim.start({"--reply", "busy", "--delay", "1500"}), qPrintable(sim.transcript()));
    // Another sender keeps the module busy: its reply is held back for 1.5 s.
    QUdpSocket other;
    // The other sender uses UDP even in the TCP run, so the test relies on the simulator having
    // one busy state for both links.
    QVERIFY2(other.bind(QHostAddress::LocalHost, 0), qPrintable(other.errorString()));
    other.writeDatagram(EncodeWireText(BuildSendRequest("1", "first")), QHostAddress::LocalHost,
                        sim.udpPort);
    // telvor may start only once the first request is being held. Otherwise its own request could
    // arrive first and be accepted at once.
    QVERIFY2(sim.waitForLine("text=\"first\" reply=\"1\" after 1500 ms"),
             qPrintable(sim.transcript()));
    TelvorProcess telvor;
    telvor.start(QStringList{"send"} + LinkArguments(sim) + QStringList{"--text", "mine", "12345"});
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 0);
    // Standard output has the final outcome alone; the busy answer and the coming retry are told
    // on standard error.
    QCOMPARE(telvor.lines(), QStringList{QStringLiteral("12345 短信发送成功！")});
    VERIFY_RUN(telvor.errors().contains(
        QStringLiteral("12345: 上一条短信正在发送中，请稍后再发！ (busy); retry 1 of 5 in 2 s")));
    // The log must show both attempts: the first refused as busy, the second accepted and then
    // held for the same 1.5 s.
    VERIFY_RUN(sim.hasLine("text=\"mine\" reply=\"23\""));
    VERIFY_RUN(sim.hasLine("text=\"mine\" reply=\"1\" after 1500 ms"));
}

// The module's reports name no request: an answer that comes after --timeout is waited for
// before the next number goes out, so that it cannot pass for the next number's answer.
void TestCliE2e::lateAnswerKeptFromTheNextNumber()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--reply", "none"}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--timeout", "2"} + LinkArguments(sim) +
                 QStringList{"--text", "hi", "111", "222"});
    VERIFY_RUN(sim.waitForLine("request number=\"111\""));
    // The late answer must not be typed before this line is out, or it would be an ordinary answer
    // in time.
    VERIFY_RUN(telvor.waitForLine(QStringLiteral("111 no answer from the module within 2 s")));
    sim.type("raw 1");
    // The late answer is reported on standard error and leaves the result line of 111 as it was.
    VERIFY_RUN(telvor.waitForError(QStringLiteral("111: 短信发送成功！ came after --timeout")));
    VERIFY_RUN(sim.waitForLine("request number=\"222\""));
    sim.type("raw 21");
    VERIFY_RUN(telvor.waitForExit());
    // 111 ends with 7 and 222 with 1, and the worse one is the status. Had the late "sent" been
    // taken for the answer to 222, the second line below would say so.
    QCOMPARE(telvor.exitCode(), 7);
    QCOMPARE(telvor.lines(),
             QStringList({QStringLiteral("111 no answer from the module within 2 s"),
                          QStringLiteral("222 模块报告短信发送失败！")}));
}

// A wait the operator set lasts at least as long as asked, never a few per cent less.
void TestCliE2e::timeoutsNeverEndEarly_data()
{
    // The same wait twice: as typed on the command line, and in milliseconds for comparing with
    // elapsed_ms.
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<int>("timeoutMs");

    // Short waits on purpose: Qt's coarse timers may be off by 5 per cent, which for 500 ms means
    // ending after 475 ms. Such a timer would show up here.
    QTest::newRow("0.3 s") << "0.3" << 300;
    QTest::newRow("0.5 s") << "0.5" << 500;
    QTest::newRow("1 s") << "1" << 1000;
}

void TestCliE2e::timeoutsNeverEndEarly()
{
    QFETCH(QString, timeout);
    QFETCH(int, timeoutMs);

    SimProcess sim;
    QVERIFY2(sim.start({"--reply", "none"}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    // Two numbers, so that the wait is also measured for a request that follows an unanswered one.
    telvor.start(QStringList{"send", "--json", "--timeout", timeout} + LinkArguments(sim) +
                 QStringList{"--text", "x", "111", "222"});
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 7);
    QCOMPARE(telvor.lines().size(), 2);
    for (const QString &line : telvor.lines()) {
        // A line without elapsed_ms, or one that is not JSON, reads as 0 and fails as well. There
        // is no upper limit, so a slow machine does not break the test.
        QVERIFY2(ParseJson(line).value("elapsed_ms").toInt() >= timeoutMs, qPrintable(line));
    }
}

void TestCliE2e::linkFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("tcpExit");
    QTest::addColumn<QString>("tcpLine");
    QTest::addColumn<int>("udpExit");
    QTest::addColumn<QString>("udpLine");

    // A datagram to a port where nobody listens is simply not answered.
    QTest::newRow("nobody on the port")
        << "127.0.0.1" << 8
        << QStringLiteral("错误1:对方拒绝连接，请检查IP地址和远程端口 (connection refused)") << 7
        << QStringLiteral("no answer from the module within 1 s");
    // The top-level domain "invalid" is reserved and never resolves. The lookup comes before any
    // sending, so UDP fails in the same way as TCP here.
    QTest::newRow("host not found")
        << "no-such-module.invalid" << 8
        << QStringLiteral("错误3:找不到该地址的主机，请检查IP地址 (host not found)") << 8
        << QStringLiteral("错误3:找不到该地址的主机，请检查IP地址 (host not found)");
}

void TestCliE2e::linkFailures()
{
    QFETCH(QString, host);
    QFETCH(int, tcpExit);
    QFETCH(QString, tcpLine);
    QFETCH(int, udpExit);
    QFETCH(QString, udpLine);

    const bool udp = CurrentLink() == Link::Udp;
    // Held for the whole test: TCP refuses, UDP takes the requests and never answers.
    const UnlistenedTcpPort tcpPort;
    // Keeping this socket bound also stops another process from getting the port and answering on
    // it.
    QUdpSocket silentModule;
    QVERIFY2(silentModule.bind(QHostAddress::LocalHost, 0), qPrintable(silentModule.errorString()));
    const quint16 port = udp ? silentModule.localPort() : tcpPort.port();
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--host", host, "--port", QString::number(port), "--timeout",
                             "1", "--text", "hi", "111", "222"} +
                 (udp ? QStringList{"--udp"} : QStringList{}));
    // There is no simulator in this test, so the failure message is telvor's transcript alone.
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), udp ? udpExit : tcpExit);
    const QString line = udp ? udpLine : tcpLine;
    // Both numbers get a line even when the link itself fails, so a script can match the output
    // with its list of numbers.
    QCOMPARE(telvor.lines(), QStringList({"111 " + line, "222 " + line}));
    // Link errors have this prefix and are told on standard error too. A UDP timeout has no such
    // prefix and is skipped here.
    if (line.startsWith(QStringLiteral("错误"))) {
        QVERIFY2(telvor.errors().startsWith(QStringLiteral("telvor: ") + line),
                 qPrintable(telvor.transcript()));
    }
}

void TestCliE2e::invalidUtf8()
{
    SimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    // "ok " takes bytes 0 to 2, the valid three-byte character 3 to 5 and the blank 6, so the bad
    // byte is at 7. Counted in characters it would be at 5, so the check also settles that the
    // offset is in bytes. 0xC0 cannot occur in valid UTF-8.
    telvor.start(QStringList{"send"} + LinkArguments(sim) + QStringList{"111"},
                 QByteArray("ok \xE4\xBD\xA0 \xC0\xAF"));
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 2);
    QVERIFY(telvor.lines().isEmpty());
    VERIFY_RUN(telvor.errors().contains("invalid byte 0xc0 at byte offset 7"));
    // The text is read before any socket opens, so nothing can still be on its way.
    VERIFY_RUN(!sim.hasLine("connected") && !sim.hasLine("request"));
}

// A number that is not an optional + and 1 to 20 digits is refused before anything opens:
// from 100 code units on the module would read another number than the one given.
void TestCliE2e::refusedNumbers_data()
{
    // The second column is a fragment of the message, not the whole of it.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("error");

    // 11 digits and 89 more make exactly 100 code units; the next row, with 21 digits, is the
    // first length beyond the limit.
    QTest::newRow("100 code units")
        << QStringLiteral("13800138000") + QString(89, u'9') << "has more than 20 digits";
    QTest::newRow("21 digits") << QString(21, u'1') << "has more than 20 digits";
    QTest::newRow("empty") << ""
                           << "the number is empty";
    // A plus sign does not count as a digit, so a plus alone is reported like an empty number.
    QTest::newRow("only a plus") << "+"
                                 << "the number is empty";
    QTest::newRow("letters") << "abc"
                             << "only an optional + and the digits";
    QTest::newRow("blank inside") << "138 0013"
                                  << "only an optional + and the digits";
}

void TestCliE2e::refusedNumbers()
{
    QFETCH(QString, number);
    QFETCH(QString, error);

    SimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    // The valid 111 stands before the bad number on purpose: the whole list is checked before the
    // first request, so 111 must not be sent either.
    telvor.start(QStringList{"send"} + LinkArguments(sim) +
                 QStringList{"--text", "hi", "111", number});
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 2);
    QVERIFY(telvor.lines().isEmpty());
    // The message quotes the number as it was given, so the user can find it in a long list.
    VERIFY_RUN(
        telvor.errors().startsWith(QStringLiteral("telvor: invalid NUMBER \"%1\": ").arg(number)));
    VERIFY_RUN(telvor.errors().contains(error));
    VERIFY_RUN(!sim.hasLine("connected") && !sim.hasLine("request"));
}

// Texts refused before anything opens: an empty one (a producer that printed nothing must
// not send a blank alert), one that is not UTF-8, and none at all.
void TestCliE2e::refusedTexts_data()
{
    // In these scripts $0 stands for the program and "$@" for the arguments passed along with the
    // script. With exec, telvor takes the place of the shell that runs it, so the status seen is
    // its own.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty standard input") << "printf '' | exec \"$0\" \"$@\" 111"
                                          << "the text is empty";
    // The one newline from echo is dropped as the final line break, which leaves an empty text.
    QTest::newRow("only a newline") << "echo | exec \"$0\" \"$@\" 111"
                                    << "the text is empty";
    QTest::newRow("empty --text") << "exec \"$0\" \"$@\" --text '' 111 </dev/null"
                                  << "the text is empty";
    // Octal 377 is the byte 0xff, and after "ok" it is at offset 2. The shell has to make it,
    // since a QString argument cannot hold such a raw byte.
    QTest::newRow("--text not UTF-8")
        << "exec \"$0\" \"$@\" 111 --text \"$(printf 'ok\\377')\" </dev/null"
        << "is not UTF-8 text: invalid byte 0xff at byte offset 2";
#ifdef TELVOR_UNIX_CODE
    // Qt alone cannot tell a closed standard input from an empty one.
    QTest::newRow("standard input closed") << "exec \"$0\" \"$@\" 111 <&-"
                                           << "standard input is closed: give the text with --text";
#endif
}

void TestCliE2e::refusedTexts()
{
    QFETCH(QString, script);
    QFETCH(QString, error);

    SimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    // The shell makes inputs that a plain start cannot: a closed standard input, or an argument
    // that is not UTF-8.
    telvor.startThroughShell(script, QStringList{"send"} + LinkArguments(sim));
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 2);
    QVERIFY(telvor.lines().isEmpty());
    VERIFY_RUN(telvor.errors().contains(error));
    VERIFY_RUN(!sim.hasLine("connected") && !sim.hasLine("request"));
}

void TestCliE2e::emptyTextAllowed()
{
    SimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.transcript()));
    TelvorProcess telvor;
    // No --text and no input are given, so the text is empty. Without --allow-empty this would be
    // refused with status 2, as in refusedTexts.
    telvor.start(QStringList{"send", "--allow-empty"} + LinkArguments(sim) + QStringList{"111"});
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 0);
    VERIFY_RUN(sim.hasLine("request number=\"111\" text=\"\" reply=\"1\""));
}

void TestCliE2e::jsonParsedBack()
{
    // Quotes, a line break and a tab must be escaped in JSON, so the comparison after parsing
    // shows that the escaping loses nothing.
    const QString text = QStringLiteral("say \"hi\"\r\n\t你好");
    SimProcess sim;
    // The reply waits, so that the incoming message (at connection, or after the first UDP
    // request) comes first.
    QVERIFY2(sim.start({"--delay", "300", "--incoming", "10086,24/05/01 09:30:00," + text}),
             qPrintable(sim.transcript()));
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--json"} + LinkArguments(sim) +
                 QStringList{"--text", "x", "111", "222"});
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 0);
    // One incoming message and two results, one line for each.
    QCOMPARE(telvor.lines().size(), 3);

    const QJsonObject incoming = ParseJson(telvor.lines().at(0));
    QCOMPARE(incoming.value("kind").toString(), QString("incoming"));
    QVERIFY(!incoming.contains("result"));
    QCOMPARE(incoming.value("number").toString(), QString("10086"));
    QCOMPARE(incoming.value("module_time").toString(), QString("24/05/01 09:30:00"));
    QCOMPARE(incoming.value("text").toString(), text);
    // Once parsed, the line has the real line breaks again, unlike the plain output, where they
    // are written out.
    QCOMPARE(incoming.value("line").toString(),
             QStringLiteral("[时间24/05/01 09:30:00][号码10086]") + text);
    QCOMPARE(incoming.value("address").toString(), QString("127.0.0.1"));
    QCOMPARE(incoming.value("port").toInt(), int(SimPort(sim)));
    QVERIFY(QDateTime::fromString(incoming.value("time").toString(), Qt::ISODateWithMs).isValid());

    for (int i = 1; i <= 2; ++i) {
        const QJsonObject result = ParseJson(telvor.lines().at(i));
        QCOMPARE(result.value("number").toString(), i == 1 ? QString("111") : QString("222"));
        QCOMPARE(result.value("kind").toString(), QString("result"));
        QCOMPARE(result.value("result").toString(), QString("sent"));
        QCOMPARE(result.value("line").toString(), QStringLiteral("短信发送成功！"));
        QCOMPARE(result.value("address").toString(), QString("127.0.0.1"));
        QCOMPARE(result.value("port").toInt(), int(SimPort(sim)));
        // The simulator held the reply back for 300 ms.
        QVERIFY2(result.value("elapsed_ms").toInt() >= 300, qPrintable(telvor.lines().at(i)));
    }
}

// The text comes from the network: it must reach the program byte for byte and run nothing.
void TestCliE2e::execGetsHostileTextExactly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // This file comes into being only if a shell runs part of the text, so its absence is the
    // proof at the end.
    const QString marker = dir.filePath("ran");
    // Number and time have no comma, because commas separate the three parts of --incoming.
    const QString number = QStringLiteral("+86 138'$(id)");
    const QString time = QStringLiteral("24/05/01;09:30:00");
    // One arg() call puts the marker's path in place of all the %1, so each kind of shell syntax
    // in the text would create the same file. The text ends with a backslash and an n, which must
    // not turn into a line feed.
    const QString text = QStringLiteral("it's \"%1\" $(touch %1) `touch %1`; touch %1\n"
                                        "| touch %1 & 你好😀\r\nend\\n")
                             .arg(marker);
    SimProcess sim;
    // The message is repeated, so that one still arrives after the listener has started, whatever
    // was handed out during the UDP introduction.
    QVERIFY2(sim.start({"--incoming", number + u',' + time + u',' + text, "--every", "0.5"}),
             qPrintable(sim.transcript()));
    const QStringList listen = ListenArguments(sim);
    QVERIFY(!listen.isEmpty());
    const QString out = dir.filePath("out");
    // With printf %s the values are written as they are, with no newline added. The text is
    // written under another name and then renamed, so that ".done" is complete whenever it exists,
    // even while a later message runs the script again.
    const QString script = QStringLiteral(
        "printf %s \"$TELVOR_NUMBER\" > \"$1.number\"; printf %s \"$TELVOR_TIME\" > \"$1.time\"; "
        "printf %s \"$TELVOR_TEXT\" > \"$1.text\"; mv \"$1.text\" \"$1.done\"; echo child-output");
    TelvorProcess telvor;
    // After the script, "sh" becomes its $0 and the output path its $1.
    telvor.start(listen + QStringList{"--exec", "/bin/sh", "-c", script, "sh", out});
    // The program has to be finished before its files are read.
    VERIFY_RUN(telvor.waitForError(QStringLiteral("/bin/sh for the message from ") +
                                   QStringLiteral("+86 138'$(id): exit status 0")));
    QCOMPARE(FileBytes(out + ".number"), number.toUtf8());
    QCOMPARE(FileBytes(out + ".time"), time.toUtf8());
    QCOMPARE(FileBytes(out + ".done"), text.toUtf8());
    QVERIFY(!QFile::exists(marker));
    // The program's output goes to standard error, which keeps standard output for reports.
    VERIFY_RUN(telvor.errors().contains("child-output\n"));
    VERIFY_RUN(!telvor.lines().join(u'\n').contains("child-output"));
    // On standard output the line breaks are written out, so the report stays one line.
    QString visible = text;
    visible.replace(u'\n', QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\r"));
    // The start of the line is left out of the comparison. The three-argument arg() replaces in
    // one pass, so a percent sign in a value is not taken for a placeholder.
    VERIFY_RUN(telvor.lines().constFirst().endsWith(
        QStringLiteral(" [时间%1][号码%2]%3").arg(time, number, visible)));
}

// SIGTERM ends the listener with status 0, and the program it was running with it.
void TestCliE2e::signalEndsListenCleanly()
{
#ifndef TELVOR_UNIX_CODE
    QSKIP("Only the Unix code catches SIGTERM; on Qt alone it ends telvor at once.");
#endif
    SimProcess sim;
    QVERIFY2(sim.start({"--incoming", "111,t,hello", "--every", "0.5"}),
             qPrintable(sim.transcript()));
    const QStringList listen = ListenArguments(sim);
    QVERIFY(!listen.isEmpty());
    TelvorProcess telvor;
    // The sleep is far longer than the test, so the program is still running when the signal
    // comes.
    telvor.start(listen + QStringList{"--exec", "/bin/sleep", "600"});
    // Without this wait the signal could arrive before there was a message and a program to end.
    VERIFY_RUN(telvor.waitForLine(QStringLiteral("[时间t][号码111]hello")));
    telvor.terminate();
    VERIFY_RUN(telvor.waitForExit());
    QCOMPARE(telvor.exitCode(), 0);
    VERIFY_RUN(telvor.errors().contains("/bin/sleep for the message from 111: ended by a signal"));
    // More messages may have come in meanwhile, so the number of lines is open, but each one must
    // be a complete report.
    for (const QString &line : telvor.lines()) {
        QVERIFY2(line.endsWith(QStringLiteral("[时间t][号码111]hello")), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestCliE2e)
#include "tst_cli_e2e.moc"
