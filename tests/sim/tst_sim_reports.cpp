/*
 * Checks the simulator's outgoing texts by feeding them to the wire, parsing and formatting code
 * under sms/ and comparing the log line that comes out. Reply modes go through
 * ReplyPolicy::fromText and then replyTo or replyToMalformed; incoming messages go through
 * SplitIncomingOption and then IncomingReport; both paths end in LogLine. Deliveries run the other
 * way, from BuildSendRequest through EncodeWireText to ReadDelivery. In the reply and incoming
 * tables an empty expected line means that no reply or report may come back. The cases share only
 * constant strings, so none depends on another having run.
 */
#include "sim/delivery.h"
#include "sim/incoming.h"
#include "sim/replypolicy.h"
#include "sms/devicereport.h"
#include "sms/linebreaks.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QtTest>

// What the simulator sends, read back the way the program reads it: every reply and every
// incoming message must become the log line the operator is meant to see.
class TestSimReports : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data to fill the table, then runs the slot of the same
    // name without that ending once per row; rename the two together.
    void replyLines_data();
    void replyLines();
    void firstRequests_data();
    void firstRequests();
    void malformedReply_data();
    void malformedReply();
    void badReplyText_data();
    void badReplyText();
    void incomingLines_data();
    void incomingLines();
    void moduleTime();
    void deliveryRoundTrip_data();
    void deliveryRoundTrip();
    void malformedDelivery_data();
    void malformedDelivery();
};

namespace {

// The log line the program writes for a report text; empty when it drops the report.
QString LogLine(const QString &report)
{
    // Encoding and decoding again sends the text through its wire form, so a character lost there
    // shows up as a wrong line. A parsed report yields at least CR LF, which leaves the empty
    // string free to mean that the parser returned nothing.
    const std::optional<DeviceReport> parsed =
        ParseDeviceReport(DecodeWireText(EncodeWireText(report)));
    return parsed ? (ReportLineText(*parsed) + CrLf) : QString();
}

const QString Sent = QStringLiteral("短信发送成功！\r\n");
const QString TooLong = QStringLiteral("短信内容太长！\r\n");
const QString ModuleFailed = QStringLiteral("模块报告短信发送失败！\r\n");
const QString TimedOut = QStringLiteral("短信发送无响应，已超时！\r\n");
const QString Busy = QStringLiteral("上一条短信正在发送中，请稍后再发！\r\n");
// Expected for a failure code outside 0 to 3.
const QString Failed = QStringLiteral("短信发送失败！\r\n");

} // namespace

void TestSimReports::replyLines_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("earlierPending");
    QTest::addColumn<QString>("line");
    // Compared only when there is a reply, so the 0 in the "none" row is a filler.
    QTest::addColumn<int>("delayMs");

    QTest::newRow("ok") << "ok" << false << Sent << 500;
    QTest::newRow("ok ignores a pending reply") << "ok" << true << Sent << 500;
    QTest::newRow("fail=0") << "fail=0" << false << TooLong << 500;
    QTest::newRow("fail=1") << "fail=1" << false << ModuleFailed << 500;
    QTest::newRow("fail=2") << "fail=2" << false << TimedOut << 500;
    QTest::newRow("fail=3") << "fail=3" << false << Busy << 500;
    QTest::newRow("fail=x") << "fail=x" << false << Failed << 500;
    // The code after "fail=" may be a character that is no ASCII digit. U+FF10 is not '0', so the
    // reply is read as an unlisted failure, not as "too long".
    QTest::newRow("fail=full-width 0") << QStringLiteral("fail=０") << false << Failed << 500;
    QTest::newRow("none") << "none" << false << QString() << 0;
    QTest::newRow("busy, nothing pending") << "busy" << false << Sent << 500;
    // The delay is 0 although the policy is built with 500: a busy answer does not wait behind the
    // reply it reports.
    QTest::newRow("busy, a reply pending: 23 at once") << "busy" << true << Busy << 0;
}

void TestSimReports::replyLines()
{
    QFETCH(QString, mode);
    QFETCH(bool, earlierPending);
    QFETCH(QString, line);
    QFETCH(int, delayMs);

    // The 500 given here comes back as the delay of ordinary replies; the rows repeat it, so
    // change both together.
    const std::optional<ReplyPolicy> policy = ReplyPolicy::fromText(mode, 500);
    QVERIFY(policy);
    const std::optional<Reply> reply = policy->replyTo(earlierPending);
    // Checked before the content, so a mode that wrongly answers or wrongly stays silent fails
    // here instead of skipping the block below.
    QCOMPARE(bool(reply), !line.isEmpty());
    if (reply) {
        QCOMPARE(LogLine(reply->report), line);
        QCOMPARE(reply->delayMs, delayMs);
    }
}

void TestSimReports::firstRequests_data()
{
    QTest::addColumn<QString>("mode");
    // Counts the requests before this one, so the first request has 0. With busy-first=2 the
    // counts 0 and 1 are answered busy, and 2 is the first to succeed.
    QTest::addColumn<qint64>("earlierRequests");
    QTest::addColumn<QString>("line");

    QTest::newRow("busy-first=2, the first") << "busy-first=2" << qint64(0) << Busy;
    QTest::newRow("busy-first=2, the second") << "busy-first=2" << qint64(1) << Busy;
    QTest::newRow("busy-first=2, the third") << "busy-first=2" << qint64(2) << Sent;
    QTest::newRow("none-first=1, the first") << "none-first=1" << qint64(0) << QString();
    QTest::newRow("none-first=1, the second") << "none-first=1" << qint64(1) << Sent;
}

void TestSimReports::firstRequests()
{
    QFETCH(QString, mode);
    QFETCH(qint64, earlierRequests);
    QFETCH(QString, line);

    const std::optional<ReplyPolicy> policy = ReplyPolicy::fromText(mode);
    QVERIFY(policy);
    // Passes false for a pending reply, so a busy answer can come only from the request count.
    const std::optional<Reply> reply = policy->replyTo(false, earlierRequests);
    QCOMPARE(bool(reply), !line.isEmpty());
    if (reply) {
        QCOMPARE(LogLine(reply->report), line);
    }
}

void TestSimReports::malformedReply_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("line");

    // A malformed request overrides the mode's own answer: even "ok" reports a module failure.
    // Only "none" keeps its meaning.
    QTest::newRow("ok") << "ok" << ModuleFailed;
    QTest::newRow("fail=0") << "fail=0" << ModuleFailed;
    QTest::newRow("busy") << "busy" << ModuleFailed;
    QTest::newRow("none stays silent") << "none" << QString();
}

void TestSimReports::malformedReply()
{
    QFETCH(QString, mode);
    QFETCH(QString, line);

    // The policy is dereferenced unchecked, so a row here needs a mode that fromText accepts.
    const std::optional<Reply> reply = ReplyPolicy::fromText(mode, 500)->replyToMalformed();
    QCOMPARE(bool(reply), !line.isEmpty());
    if (reply) {
        QCOMPARE(LogLine(reply->report), line);
        // The 500 ms of the policy must not apply to malformed requests.
        QCOMPARE(reply->delayMs, 0);
    }
}

void TestSimReports::badReplyText_data()
{
    QTest::addColumn<QString>("mode");

    // Modes are matched exactly, with no trimming or case folding. A failure code is exactly one
    // character, and a count is at least 1 and written without a sign.
    QTest::newRow("empty") << "";
    QTest::newRow("upper case") << "OK";
    QTest::newRow("fail without code") << "fail";
    QTest::newRow("fail= without code") << "fail=";
    QTest::newRow("two-character code") << "fail=12";
    QTest::newRow("trailing blank") << "busy ";
    QTest::newRow("unknown word") << "sometimes";
    QTest::newRow("busy-first without count") << "busy-first=";
    QTest::newRow("none-first of zero") << "none-first=0";
    QTest::newRow("busy-first with a sign") << "busy-first=+1";
}

void TestSimReports::badReplyText()
{
    QFETCH(QString, mode);
    QVERIFY(!ReplyPolicy::fromText(mode));
}

void TestSimReports::incomingLines_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("line");

    // The option reads number,time,text. A free-form time ends at the next comma, and everything
    // after that is text.
    QTest::newRow("free-form time") << QStringLiteral("12345,18/08/01 10:20:30,你好")
                                    << QStringLiteral("[时间18/08/01 10:20:30][号码12345]你好\r\n");
    // A time shaped like the module's own, two digits in each part, may hold its one comma: the
    // split then falls after 10:20:30.
    QTest::newRow("module time taken whole")
        << QStringLiteral("12345,18/08/01,10:20:30,你好")
        << QStringLiteral("[时间18/08/01,10:20:30][号码12345]你好\r\n");
    QTest::newRow("module time, commas in the text")
        << QStringLiteral("1,18/08/01,10:20:30,a,b")
        << QStringLiteral("[时间18/08/01,10:20:30][号码1]a,b\r\n");
    QTest::newRow("module time, empty text")
        << QStringLiteral("1,18/08/01,10:20:30,")
        << QStringLiteral("[时间18/08/01,10:20:30][号码1]\r\n");
    // The one-digit day breaks the shape, so the time ends at the first comma after it and
    // 10:20:30 slides into the text.
    QTest::newRow("only the module's shape is taken whole")
        << QStringLiteral("1,18/08/1,10:20:30,x")
        << QStringLiteral("[时间18/08/1][号码1]10:20:30,x\r\n");
    QTest::newRow("full-width digits are no module time")
        << QStringLiteral("1,１８/08/01,10:20:30,x")
        << QStringLiteral("[时间１８/08/01][号码1]10:20:30,x\r\n");
    QTest::newRow("commas stay in the text")
        << QStringLiteral("10086,t,a,b,,c") << QStringLiteral("[时间t][号码10086]a,b,,c\r\n");
    QTest::newRow("all empty") << ",," << QStringLiteral("[时间][号码]\r\n");
    // The text keeps its own CR LF and the log line adds another, hence two at the end.
    QTest::newRow("CR LF in the text")
        << QStringLiteral("1,t,x\r\n") << QStringLiteral("[时间t][号码1]x\r\n\r\n");
    // 99 is the most a two-digit length field can state; the 100-unit rows below must give no
    // report.
    QTest::newRow("99-unit number") << QString(99, u'9') + ",t,x"
                                    << "[时间t][号码" + QString(99, u'9') + "]x\r\n";
    QTest::newRow("above U+FFFF in the number")
        << QStringLiteral("😀1,t,x") << QStringLiteral("[时间t][号码😀1]x\r\n");
    QTest::newRow("100-unit number: no report") << QString(100, u'9') + ",t,x" << QString();
    QTest::newRow("100-unit time: no report") << "1," + QString(100, u't') + ",x" << QString();
}

void TestSimReports::incomingLines()
{
    QFETCH(QString, option);
    QFETCH(QString, line);

    const std::optional<IncomingSms> message = SplitIncomingOption(option);
    // Even the rows without a report must split: the length limit is applied by IncomingReport,
    // not by SplitIncomingOption.
    QVERIFY(message);
    const std::optional<QString> report = IncomingReport(*message);
    QCOMPARE(bool(report), !line.isEmpty());
    if (report) {
        QCOMPARE(LogLine(*report), line);
    }
}

void TestSimReports::moduleTime()
{
    const QDateTime time(QDate(2018, 8, 1), QTime(10, 20, 30));
    QCOMPARE(ModuleTimeText(time), QStringLiteral("18/08/01,10:20:30"));
    const IncomingSms message{"12345", ModuleTimeText(time), QStringLiteral("你好")};
    // Reads as 0, length 05, 12345, length 17, the 17 units of the time, then the text.
    QCOMPARE(*IncomingReport(message), QStringLiteral("005123451718/08/01,10:20:30你好"));
    QVERIFY(!SplitIncomingOption(QStringLiteral("12345")));
    QVERIFY(!SplitIncomingOption(QStringLiteral("12345,time only")));
    // With a module-shaped time and no comma after it the text is missing. It must not fall back
    // to time 18/08/01 with 10:20:30 as the text.
    QVERIFY(!SplitIncomingOption(QStringLiteral("12345,18/08/01,10:20:30")));
}

void TestSimReports::deliveryRoundTrip_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");

    QTest::newRow("12345 你好") << "12345" << QStringLiteral("你好");
    QTest::newRow("both empty") << QString() << QString();
    QTest::newRow("CR LF in the text") << "1"
                                       << "a\r\nb";
    QTest::newRow("above U+FFFF") << QStringLiteral("😀") << QStringLiteral("😀");
}

void TestSimReports::deliveryRoundTrip()
{
    QFETCH(QString, number);
    QFETCH(QString, text);

    const SendRequestParse parse = ReadDelivery(EncodeWireText(BuildSendRequest(number, text)));
    // On failure the parser's own reason is printed; the checks below need the request to exist.
    QVERIFY2(parse.request, qPrintable(parse.error));
    QCOMPARE(parse.request->number, number);
    QCOMPARE(parse.request->text, text);
}

void TestSimReports::malformedDelivery_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("one byte") << QByteArray("1");
    // The eight characters make 16 bytes, and the extra one leaves an odd count that cannot be
    // whole UTF-16 units.
    QTest::newRow("whole request and a stray byte")
        << EncodeWireText(QStringLiteral("00512345")) + QByteArray("x");
    QTest::newRow("success report sent back") << EncodeWireText(QStringLiteral("1"));
    QTest::newRow("letter in the length field") << EncodeWireText(QStringLiteral("0x5123"));
    // The length field claims 5 units but only "123" follows.
    QTest::newRow("number shorter than its length") << EncodeWireText(QStringLiteral("005123"));
}

void TestSimReports::malformedDelivery()
{
    QFETCH(QByteArray, bytes);

    const SendRequestParse parse = ReadDelivery(bytes);
    QVERIFY(!parse.request);
    // A refusal must carry a reason, since the transcript entry for a malformed request quotes it.
    QVERIFY(!parse.error.isEmpty());
}

QTEST_GUILESS_MAIN(TestSimReports)
#include "tst_sim_reports.moc"
