#include "app/frmmain.h"
#include "app/picturebox.h"
#include "tests/common/loopback.h"
#include "tests/common/modalbox.h"
#include "tests/sim/simprocess.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUdpSocket>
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

// Operates a fresh FrmMain as a person would.
class Operator
{
public:
    Operator() { m_frm.show(); }

    template <typename Control> Control *control(const char *name)
    {
        return m_frm.findChild<Control *>(QLatin1String(name));
    }

    void type(QWidget *box, const QString &text)
    {
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
        // keyClicks takes Latin-1 only; a key event carrying the character types any text.
        for (const QChar c : text) {
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }

    void click(const char *name)
    {
        QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton);
    }

    // Opens the link to the simulator; for TCP true once the LED shows the connection.
    bool open(Link link, const SimProcess &sim)
    {
        if (link == Link::Udp) {
            click("OptUDP");
            type(control<QLineEdit>("TxtLocalPort"), QString::number(FreeUdpPort()));
        }
        type(control<QLineEdit>("TxtIP"), QStringLiteral("127.0.0.1"));
        const quint16 port = link == Link::Tcp ? sim.tcpPort : sim.udpPort;
        type(control<QLineEdit>("TxtRemotePort"), QString::number(port));
        click("CmdStart");
        return QTest::qWaitFor([this] { return ledOn(); }, SimProcess::WaitMs);
    }

    void send(const QString &number, const QString &text)
    {
        type(control<QLineEdit>("TxtSendNum"), number);
        type(control<QPlainTextEdit>("TxtSendInfo"), text);
        click("CmdSend");
    }

    // The log as the pane holds it, where each CR LF is one line break.
    QString log() { return control<QPlainTextEdit>("TxtRecvInfo")->toPlainText(); }

private:
    bool ledOn()
    {
        static const QImage on =
            QImage(QStringLiteral(":/images/led2.png")).convertToFormat(QImage::Format_ARGB32);
        const QImage shown = control<PictureBox>("PicState")->picture().toImage();
        return shown.convertToFormat(QImage::Format_ARGB32) == on;
    }

    FrmMain m_frm;
};

// A log line as the pane shows it.
QString Shown(const QString &lines)
{
    return QString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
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

    ModalBoxCloser boxes;
    SimProcess sim;
    QVERIFY2(sim.start({"--reply", reply}), qPrintable(sim.transcript()));
    Operator op;
    QVERIFY(op.open(link, sim));
    op.send(QStringLiteral("13800138000"), QStringLiteral("你好, world"));
    QTRY_COMPARE_WITH_TIMEOUT(op.log(), Shown(line), SimProcess::WaitMs);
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
    QVERIFY(boxes.seen.isEmpty());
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

    ModalBoxCloser boxes;
    SimProcess sim;
    QVERIFY(sim.start({"--incoming", QStringLiteral("10086,%1,你好, world").arg(time)}));
    Operator op;
    QVERIFY(op.open(link, sim));
    if (link == Link::Udp) {
        op.send(QStringLiteral("1"), QStringLiteral("hi"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(op.log(), Shown(log), SimProcess::WaitMs);
    QVERIFY2(sim.waitForLine(QStringLiteral("sent \"0051008617") + time),
             qPrintable(sim.transcript()));
    QVERIFY(boxes.seen.isEmpty());
}

QTEST_MAIN(TestSimE2e)
#include "tst_sim_e2e.moc"
