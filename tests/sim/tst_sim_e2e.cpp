#include "tests/common/testwindow.h"
#include "tests/sim/simprocess.h"

#include <QApplication>
#include <QtTest>

// The whole program against telvor-sim: the real window, driven by clicks and keys, sends
// to the simulator on 127.0.0.1 over TCP or UDP and logs what the simulator answers.
class TestSimE2e : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void sendGivesLine_data();
    void sendGivesLine();
    void incomingMessage_data();
    void incomingMessage();
};

namespace {

enum class Link { Tcp, Udp };

// Opens the link to the simulator on a fresh, shown window; for TCP the LED shows the
// connection, for UDP the local port is one the system picks.
void open(TestWindow &w, Link link, const SimProcess &sim)
{
    w.frm.show();
    if (link == Link::Udp) {
        w.press("OptUDP");
        w.type("TxtLocalPort", QStringLiteral("0"));
    }
    w.typeLoopback(link == Link::Tcp ? sim.tcpPort : sim.udpPort);
    w.press("CmdStart");
    QTRY_COMPARE_WITH_TIMEOUT(w.led(), int(LedOnImage), SimProcess::WaitMs);
}

void send(const TestWindow &w, const QString &number, const QString &text)
{
    w.type("TxtSendNum", number);
    w.type("TxtSendInfo", text);
    w.press("CmdSend");
}

} // namespace

void TestSimE2e::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestSimE2e::sendGivesLine_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("line");

    struct Row
    {
        const char *reply;
        const char *report;
        QString line;
    };
    const QList<Row> rows{
        {"ok", "1", QStringLiteral("短信发送成功！")},
        {"fail=0", "20", QStringLiteral("短信内容太长！")},
        {"fail=1", "21", QStringLiteral("模块报告短信发送失败！")},
        {"fail=2", "22", QStringLiteral("短信发送无响应，已超时！")},
        {"fail=3", "23", QStringLiteral("上一条短信正在发送中，请稍后再发！")},
        {"fail=x", "2x", QStringLiteral("短信发送失败！")},
    };
    for (Link link : {Link::Tcp, Link::Udp}) {
        for (const Row &row : rows) {
            QTest::addRow("%s %s", link == Link::Tcp ? "TCP" : "UDP", row.reply)
                << link << QString::fromLatin1(row.reply) << QString::fromLatin1(row.report)
                << row.line + "\r\n";
        }
    }
}

void TestSimE2e::sendGivesLine()
{
    QFETCH(Link, link);
    QFETCH(QString, reply);
    QFETCH(QString, report);
    QFETCH(QString, line);

    SimProcess sim;
    QVERIFY2(sim.start({"--reply", reply}), qPrintable(sim.transcript()));
    TestWindow w;
    open(w, link, sim);
    if (QTest::currentTestFailed())
        return;
    send(w, QStringLiteral("13800138000"), QStringLiteral("你好, world"));
    QTRY_COMPARE_WITH_TIMEOUT(w.log(), line, SimProcess::WaitMs);
    // The transcript shows the request exactly as the program built it, in a line of its own:
    // time, link, peer, number, text, reply.
    const QString request = QStringLiteral("request number=\"13800138000\" text=\"你好, world\" "
                                           "reply=\"%1\"")
                                .arg(report);
    const QRegularExpression transcriptLine(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1 "
                       "127\\.0\\.0\\.1:\\d+ %2$")
            .arg(link == Link::Tcp ? "TCP" : "UDP", QRegularExpression::escape(request)));
    QVERIFY2(sim.waitForMatch(transcriptLine), qPrintable(sim.transcript()));
    QVERIFY(w.seenBoxes.isEmpty());
}

void TestSimE2e::incomingMessage_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("log");

    const QString moduleTime = QStringLiteral("18/08/01,10:20:30");
    const QString freeTime = QStringLiteral("18/08/01 10:20:30");
    auto line = [](const QString &time) {
        return QStringLiteral("[时间%1][号码10086]你好, world\r\n").arg(time);
    };
    // TCP: handed over as soon as the program connects. UDP: the simulator learns where the
    // program is from its first request, so the message follows that request's reply.
    QTest::newRow("TCP, the module's time") << Link::Tcp << moduleTime << line(moduleTime);
    QTest::newRow("TCP, a free-form time") << Link::Tcp << freeTime << line(freeTime);
    QTest::newRow("UDP, the module's time")
        << Link::Udp << moduleTime << QStringLiteral("短信发送成功！\r\n") + line(moduleTime);
}

void TestSimE2e::incomingMessage()
{
    QFETCH(Link, link);
    QFETCH(QString, time);
    QFETCH(QString, log);

    SimProcess sim;
    QVERIFY(sim.start({"--incoming", QStringLiteral("10086,%1,你好, world").arg(time)}));
    TestWindow w;
    open(w, link, sim);
    if (QTest::currentTestFailed())
        return;
    if (link == Link::Udp) {
        send(w, QStringLiteral("1"), QStringLiteral("hi"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.log(), log, SimProcess::WaitMs);
    QVERIFY2(sim.waitForLine(QStringLiteral("sent \"0051008617") + time),
             qPrintable(sim.transcript()));
    QVERIFY(w.seenBoxes.isEmpty());
}

QTEST_MAIN(TestSimE2e)
#include "tst_sim_e2e.moc"
