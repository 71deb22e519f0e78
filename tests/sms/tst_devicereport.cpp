/*
 * Tests the device report format in both directions: parsing a report into fields, turning it into
 * its log line, and building reports that must parse back to the same values. The helpers AddRow,
 * Simple, Incoming and NoReport fill the one large table that parseAndFormat checks; the other
 * cases cover the wire encoding, the length limits, the failure codes and the answer drawn from a
 * report. A report starts with 0 for an incoming message, 1 for success or 2 for a failure, and
 * other starts are reports of an unknown kind. Lengths are counted in UTF-16 code units
 * throughout.
 */
#include "sms/devicereport.h"
#include "sms/linebreaks.h"
#include "sms/wiretext.h"

#include <QTest>

namespace {

// The log lines, character for character.
const QString Ok = QStringLiteral("短信发送成功！\r\n");
const QString Fail0 = QStringLiteral("短信内容太长！\r\n");
const QString Fail1 = QStringLiteral("模块报告短信发送失败！\r\n");
const QString Fail2 = QStringLiteral("短信发送无响应，已超时！\r\n");
const QString Fail3 = QStringLiteral("上一条短信正在发送中，请稍后再发！\r\n");
// Shared by all failure codes other than 0 to 3, and by a failure with no code at all.
const QString FailOther = QStringLiteral("短信发送失败！\r\n");
// Ends in an ASCII exclamation mark, whereas the lines above end in the full-width U+FF01.
const QString Unknown = QStringLiteral("Unknow Error!\r\n");

// Turns the kind into a short word, so the table can hold plain strings and a mismatch prints
// readably.
QString KindName(ReportKind kind)
{
    switch (kind) {
    case ReportKind::IncomingMessage:
        return QStringLiteral("in");
    case ReportKind::SendSucceeded:
        return QStringLiteral("ok");
    case ReportKind::SendFailed:
        return QStringLiteral("fail");
    // Leaves the switch for the shared return, which also gives a value to the compiler for an
    // enumerator not listed.
    case ReportKind::OtherReport:
        break;
    }
    return QStringLiteral("other");
}

// Adds a row for a report that must parse. The order of the values must match the columns in
// parseAndFormat_data, and fields must hold six entries, because parseAndFormat reads indexes 0 to
// 5.
void AddRow(const char *name, const QString &report, const QString &kind, const QStringList &fields,
            const QString &line)
{
    QTest::newRow(name) << report << true << kind << fields << line;
}

void Incoming(const char *name, const QString &report, const QStringList &fields,
              const QString &line)
{
    // Callers give the five message fields; the empty sixth entry asserts that an incoming message
    // leaves FailureCode empty.
    AddRow(name, report, QStringLiteral("in"), fields + QStringList{QString()}, line);
}

// Adds a row for a report without message fields: whatever follows the code, as in "23xyz", must
// not reach any field.
void Simple(const char *name, const QString &report, const QString &kind, const QString &code,
            const QString &line)
{
    // Five empty strings stand for the message fields, and appending the code below puts it at
    // index 5, where FailureCode is compared.
    QStringList fields(5);
    AddRow(name, report, kind, fields << code, line);
}

// Adds a row for a text the parser must refuse. The empty kind, fields and line only fill the
// columns, as parseAndFormat returns before reading them.
void NoReport(const char *name, const QString &report)
{
    QTest::newRow(name) << report << false << QString() << QStringList() << QString();
}

} // namespace

// Makes the types usable as QTest columns. The macro has to stand outside any namespace and ahead
// of the addColumn and QFETCH calls that use them.
Q_DECLARE_METATYPE(FailureReason)
Q_DECLARE_METATYPE(std::optional<SendAnswer>)

class TestDeviceReport : public QObject
{
    Q_OBJECT
private slots:
    void parseAndFormat_data();
    void parseAndFormat();
    void fullWidthPunctuation();
    void formatIgnoresOtherFields();
    void deliveredAsWireText();
    void buildIncoming_data();
    void buildIncoming();
    void buildIncomingTooLong_data();
    void buildIncomingTooLong();
    void buildFailure_data();
    void buildFailure();
    void buildSuccess();
    void failureCodes_data();
    void failureCodes();
    void sendAnswer_data();
    void sendAnswer();
};

// fields: NumberLength, PhoneNumber, TimeLength, TimeText, MessageText, FailureCode.
void TestDeviceReport::parseAndFormat_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("line");

    // An empty text still parses, as an unknown kind, and gets a log line; only texts starting
    // with 0 appear below as refused.
    Simple("empty report", QString(), "other", QString(), Unknown);
    Simple("1", "1", "ok", QString(), Ok);
    Simple("1 + more", "1abc\r\n", "ok", QString(), Ok);
    // Whatever follows the 1 is ignored, so two reports run together count as one success.
    Simple("11, two reports in one", "11", "ok", QString(), Ok);
    Simple("20", "20", "fail", "0", Fail0);
    Simple("21", "21", "fail", "1", Fail1);
    Simple("22", "22", "fail", "2", Fail2);
    Simple("23, busy", "23", "fail", "3", Fail3);
    Simple("23 + more", "23xyz", "fail", "3", Fail3);
    Simple("24", "24", "fail", "4", FailOther);
    Simple("29", "29", "fail", "9", FailOther);
    Simple("2x", "2x", "fail", "x", FailOther);
    Simple("2 alone, empty code", "2", "fail", QString(), FailOther);
    Simple("2 + blank", "2 ", "fail", " ", FailOther);
    Simple("2 + full-width 3", QStringLiteral("2３"), "fail", QStringLiteral("３"), FailOther);
    // The emoji is the pair D83D DE00; the code takes just the first unit and the second is
    // dropped.
    Simple("2 + U+1F600, code is one unit", QStringLiteral("2😀"), "fail", QString(QChar(0xD83D)),
           FailOther);
    Simple("9", "9", "other", QString(), Unknown);
    Simple("A", "A", "other", QString(), Unknown);
    // Only the ASCII digits 0, 1 and 2 select a kind. Full-width digits, a leading blank or a byte
    // order mark make the report unknown, even when the rest looks like a message.
    Simple("full-width 0", QStringLiteral("０05123451718/08/01,10:20:30你好"), "other", QString(),
           Unknown);
    Simple("full-width 1", QStringLiteral("１"), "other", QString(), Unknown);
    Simple("blank then 1", " 1", "other", QString(), Unknown);
    Simple("U+FEFF then 1", QString(QChar(0xFEFF)) + "1", "other", QString(), Unknown);

    // Split by counting: 0, then 05 and five units of number, then 17 and seventeen units of time,
    // and the remainder is the text.
    Incoming("time with comma, CJK text", QStringLiteral("005123451718/08/01,10:20:30你好"),
             {"05", "12345", "17", "18/08/01,10:20:30", QStringLiteral("你好")},
             QStringLiteral("[时间18/08/01,10:20:30][号码12345]你好\r\n"));
    Incoming("00000", "00000", {"00", "", "00", "", ""}, QStringLiteral("[时间][号码]\r\n"));
    Incoming("0051234500", "0051234500", {"05", "12345", "00", "", ""},
             QStringLiteral("[时间][号码12345]\r\n"));
    Incoming("message ending in CR LF",
             "00512345"
             "02ab"
             "hi\r\n",
             {"05", "12345", "02", "ab", "hi\r\n"},
             QStringLiteral("[时间ab][号码12345]hi\r\n\r\n"));
    Incoming("markup kept exactly",
             "0"
             "01"
             "0"
             "00"
             " <b>x</b> &amp; ",
             {"01", "0", "00", "", " <b>x</b> &amp; "},
             QStringLiteral("[时间][号码0] <b>x</b> &amp; \r\n"));
    // Length 03 covers the 1 and both halves of the emoji, so the time length starts directly
    // after the pair.
    Incoming("above U+FFFF counts two", QStringLiteral("0031😀01x好"),
             {"03", QStringLiteral("1😀"), "01", "x", QStringLiteral("好")},
             QStringLiteral("[时间x][号码1😀]好\r\n"));
    // A time shorter than its stated length is accepted: 17 claimed, the five units present are
    // taken, and the text stays empty. A number cut short is refused, as "005123" shows below.
    Incoming("time cut short", "0051234517short", {"05", "12345", "17", "short", ""},
             QStringLiteral("[时间short][号码12345]\r\n"));
    // When the report ends after one digit of TimeLength, that digit is kept as "5" and time and
    // text are empty. With no digit left at all, as in "00512345", there is no report.
    Incoming("single-digit TimeLength at the end", "005123455", {"05", "12345", "5", "", ""},
             QStringLiteral("[时间][号码12345]\r\n"));
    Incoming("0000", "0000", {"00", "", "0", "", ""}, QStringLiteral("[时间][号码]\r\n"));
    // The largest value both length fields can state, with one unit of text left over to show
    // where the time ends.
    Incoming("99 and 99", "099" + QString(99, u'1') + "99" + QString(99, u't') + "m",
             {"99", QString(99, u'1'), "99", QString(99, u't'), "m"},
             "[时间" + QString(99, u't') + "][号码" + QString(99, u'1') + "]m\r\n");
    // The number ends by count, not by content: its ten digits must not be taken for the time
    // length that follows.
    Incoming("number holding digits",
             "010"
             "0000000001"
             "00"
             "msg",
             {"10", "0000000001", "00", "", "msg"},
             QStringLiteral("[时间][号码0000000001]msg\r\n"));

    NoReport("0", "0");
    NoReport("00", "00");
    // A number length of 00 is complete here, but nothing is left for the time length.
    NoReport("000", "000");
    NoReport("0x5", "0x5");
    NoReport("0-1", "0-1");
    NoReport("005123", "005123");
    NoReport("00512345, TimeLength past the end", "00512345");
    // Both characters of a length must be ASCII digits. Blanks and signs matter because
    // QString::toInt would accept them, and the full-width and Arabic-Indic digits because
    // QChar::isDigit would.
    NoReport("blank in NumberLength", "0 512345171234567890123456");
    NoReport("plus in NumberLength", "0+512345");
    NoReport("point in NumberLength", "05.12345");
    NoReport("full-width digit in NumberLength", QStringLiteral("0０512345"));
    NoReport("letter in TimeLength", "005123451x");
    NoReport("full-width digit in TimeLength", QStringLiteral("000０"));
    NoReport("full-width digits in TimeLength", QStringLiteral("00512345０５abcde"));
    NoReport("Arabic-Indic digit in TimeLength", QStringLiteral("0000\u0665"));
    NoReport("blank in TimeLength", "00512345 5abcde");
    NoReport("minus in TimeLength", "00512345-1abc");
    NoReport("99 claimed, 3 held", "099abc");
    // Length 01 takes only the first half of the emoji as the number, so the time length would be
    // the second half and a 0, which is no pair of digits.
    NoReport("surrogate pair split into TimeLength", QStringLiteral("001😀00"));
}

void TestDeviceReport::parseAndFormat()
{
    QFETCH(QString, report);
    QFETCH(bool, parsed);
    QFETCH(QString, kind);
    QFETCH(QStringList, fields);
    QFETCH(QString, line);

    const std::optional<DeviceReport> result = ParseDeviceReport(report);
    QCOMPARE(result.has_value(), parsed);
    // Must come before the field checks: a refused row has no result to dereference and an empty
    // field list.
    if (!parsed) {
        return;
    }
    QCOMPARE(KindName(result->Kind), kind);
    QCOMPARE(result->NumberLength, fields[0]);
    QCOMPARE(result->PhoneNumber, fields[1]);
    QCOMPARE(result->TimeLength, fields[2]);
    QCOMPARE(result->TimeText, fields[3]);
    QCOMPARE(result->MessageText, fields[4]);
    QCOMPARE(result->FailureCode, fields[5]);
    // CrLf is added here because ReportLineText returns the line without its end.
    QCOMPARE((ReportLineText(*result) + CrLf), line);
}

void TestDeviceReport::fullWidthPunctuation()
{
    DeviceReport report;
    report.Kind = ReportKind::SendFailed;
    // The four known codes and one unlisted code together reach every failure line.
    for (const char *code : {"0", "1", "2", "3", "x"}) {
        report.FailureCode = QString::fromLatin1(code);
        const QString line = (ReportLineText(report) + CrLf);
        // Written as a code point, so a full-width mark replaced by its ASCII look-alike, here and
        // in the constants alike, would still be caught.
        QVERIFY(line.endsWith(QString(QChar(0xFF01)) + "\r\n"));
        QVERIFY(!line.contains(u'!') && !line.contains(u','));
    }
    report.FailureCode = "2";
    QVERIFY((ReportLineText(report) + CrLf).contains(QChar(0xFF0C)));
    report.Kind = ReportKind::SendSucceeded;
    // Escapes make this expectation independent of how the source file's characters are read.
    QCOMPARE((ReportLineText(report) + CrLf),
             QString::fromUtf16(u"\u77ED\u4FE1\u53D1\u9001\u6210\u529F\uFF01\r\n"));
    report.Kind = ReportKind::OtherReport;
    // Comparing UTF-8 bytes shows that this line is plain ASCII.
    QCOMPARE((ReportLineText(report) + CrLf).toUtf8(), QByteArray("Unknow Error!\r\n"));
}

void TestDeviceReport::formatIgnoresOtherFields()
{
    // The kind alone decides which fields count. Number, time and text are filled in to show that
    // they do not leak into a failure line, and below that a success ignores even its failure
    // code.
    const DeviceReport report{ReportKind::SendFailed, "05", "12345", "01", "t", "m", "3"};
    QCOMPARE((ReportLineText(report) + CrLf), Fail3);
    const DeviceReport ok{ReportKind::SendSucceeded, "05", "12345", "01", "t", "m", "3"};
    QCOMPARE((ReportLineText(ok) + CrLf), Ok);
}

void TestDeviceReport::deliveredAsWireText()
{
    // Takes the raw bytes as hex, low byte first: 3100 is the character 1, and 604f at the end of
    // the long report is U+4F60.
    const auto lineOf = [](const char *hex) {
        const auto report = ParseDeviceReport(DecodeWireText(QByteArray::fromHex(hex)));
        return report ? (ReportLineText(*report) + CrLf) : QString();
    };
    QCOMPARE(lineOf("3100"), Ok);
    QCOMPARE(lineOf("32003300"), Fail3);
    QCOMPARE(lineOf("3000300035003100320033003400350031003700"
                    "310038002f00300038002f00300031002c003100"
                    "30003a00320030003a0033003000604f7d59"),
             QStringLiteral("[时间18/08/01,10:20:30][号码12345]你好\r\n"));
    // Odd last byte: U+FFFD ends the message text.
    QCOMPARE(lineOf("3000300030003000300041"), QStringLiteral("[时间][号码]\uFFFD\r\n"));
}

void TestDeviceReport::buildIncoming_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("report");
    // The length fields are computed: 12345 gives 05 and the time gives 17, each written before
    // its value.
    QTest::newRow("time with comma, CJK text") << "12345"
                                               << "18/08/01,10:20:30" << QStringLiteral("你好")
                                               << QStringLiteral("005123451718/08/01,10:20:30你好");
    QTest::newRow("all empty") << QString() << QString() << QString() << "00000";
    QTest::newRow("empty message") << "12345" << QString() << QString() << "0051234500";
    // Reads as 0, 04, 0012, 02, 99, 0012. Only the counts separate the parts, so digits in any of
    // them do no harm.
    QTest::newRow("digits everywhere") << "0012"
                                       << "99"
                                       << "0012"
                                       << "0040012029900"
                                          "12";
    QTest::newRow("CR LF message") << "1"
                                   << "t"
                                   << "a\r\n"
                                   << "001101ta\r\n";
    // One emoji is two code units, hence 02 for both number and time. The text has no length field
    // and simply runs to the end.
    QTest::newRow("above U+FFFF") << QStringLiteral("😀") << QStringLiteral("😀")
                                  << QStringLiteral("😀") << QStringLiteral("002😀02😀😀");
    // Unpaired halves count one unit each and are copied through unchanged, not replaced or
    // refused.
    QTest::newRow("lone surrogates")
        << QString(QChar(0xD800)) << QString(QChar(0xDC00)) << QString(QChar(0xD800))
        << "001" + QString(QChar(0xD800)) + "01" + QString(QChar(0xDC00)) + QString(QChar(0xD800));
    QTest::newRow("99 and 99") << QString(99, u'n') << QString(99, u't') << "x"
                               << "099" + QString(99, u'n') + "99" + QString(99, u't') + "x";
}

void TestDeviceReport::buildIncoming()
{
    QFETCH(QString, number);
    QFETCH(QString, time);
    QFETCH(QString, text);
    QFETCH(QString, report);
    const std::optional<QString> built = BuildIncomingReport(number, time, text);
    QVERIFY(built.has_value());
    QCOMPARE(*built, report);
    // Parsing the result again proves that builder and parser agree on the format, beyond matching
    // the fixed string.
    const std::optional<DeviceReport> parsed = ParseDeviceReport(*built);
    QVERIFY(parsed.has_value());
    QCOMPARE(parsed->Kind, ReportKind::IncomingMessage);
    QCOMPARE(parsed->PhoneNumber, number);
    QCOMPARE(parsed->TimeText, time);
    QCOMPARE(parsed->MessageText, text);
    QCOMPARE(parsed->NumberLength.toInt(), number.size());
    QCOMPARE(parsed->TimeLength.toInt(), time.size());
    // Lengths below ten must be padded, since a single digit would make the parser take the next
    // character as part of the length.
    QCOMPARE(parsed->NumberLength.size(), 2);
    QCOMPARE(parsed->TimeLength.size(), 2);
}

void TestDeviceReport::buildIncomingTooLong_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("time");
    // 100 needs three digits, so the builder must refuse it rather than cut the value or write a
    // longer length field.
    QTest::newRow("number 100") << QString(100, u'1') << "t";
    QTest::newRow("time 100") << "1" << QString(100, u't');
    // 98 ones and an emoji are 99 characters but 98 + 2 = 100 units, one too many.
    QTest::newRow("number 99 + U+1F600") << QString(98, u'1') + QStringLiteral("😀") << "t";
    QTest::newRow("both 1000") << QString(1000, u'1') << QString(1000, u't');
}

void TestDeviceReport::buildIncomingTooLong()
{
    QFETCH(QString, number);
    QFETCH(QString, time);
    QVERIFY(!BuildIncomingReport(number, time, "x").has_value());
}

void TestDeviceReport::buildFailure_data()
{
    QTest::addColumn<QChar>("code");
    QTest::addColumn<QString>("line");
    QTest::newRow("0") << QChar(u'0') << Fail0;
    QTest::newRow("1") << QChar(u'1') << Fail1;
    QTest::newRow("2") << QChar(u'2') << Fail2;
    QTest::newRow("3") << QChar(u'3') << Fail3;
    QTest::newRow("9") << QChar(u'9') << FailOther;
    QTest::newRow("x") << QChar(u'x') << FailOther;
    // A full-width 3 is carried through as it is but does not mean busy.
    QTest::newRow("U+FF13") << QChar(0xFF13) << FailOther;
}

void TestDeviceReport::buildFailure()
{
    QFETCH(QChar, code);
    QFETCH(QString, line);
    const QString built = BuildFailureReport(code);
    // The builder passes on the code unchanged, including ones with no line of their own; the
    // formatter then falls back to the general failure line.
    QCOMPARE(built, QStringLiteral("2") + code);
    const std::optional<DeviceReport> parsed = ParseDeviceReport(built);
    QVERIFY(parsed.has_value());
    QCOMPARE(parsed->Kind, ReportKind::SendFailed);
    QCOMPARE(parsed->FailureCode, QString(code));
    QCOMPARE((ReportLineText(*parsed) + CrLf), line);
}

void TestDeviceReport::buildSuccess()
{
    QCOMPARE(BuildSuccessReport(), QStringLiteral("1"));
    const std::optional<DeviceReport> parsed = ParseDeviceReport(BuildSuccessReport());
    QVERIFY(parsed.has_value());
    QCOMPARE(parsed->Kind, ReportKind::SendSucceeded);
    QCOMPARE((ReportLineText(*parsed) + CrLf), Ok);
}

void TestDeviceReport::failureCodes_data()
{
    QTest::addColumn<FailureReason>("reason");
    QTest::addColumn<QChar>("code");
    QTest::newRow("too long") << FailureReason::TooLong << QChar(u'0');
    QTest::newRow("module failed") << FailureReason::ModuleFailed << QChar(u'1');
    QTest::newRow("network timeout") << FailureReason::NetworkTimeout << QChar(u'2');
    QTest::newRow("busy") << FailureReason::Busy << QChar(u'3');
    // A reason without a code of its own is sent as 9, which the log shows with the general
    // failure line.
    QTest::newRow("unnamed") << FailureReason::Unnamed << QChar(u'9');
}

void TestDeviceReport::failureCodes()
{
    QFETCH(FailureReason, reason);
    QFETCH(QChar, code);
    QCOMPARE(FailureCode(reason), code);
    // Reads the code back, so the two mappings must stay inverse to each other for the listed
    // reasons.
    QCOMPARE(ReadFailureReason(QString(code)), reason);
}

void TestDeviceReport::sendAnswer_data()
{
    QTest::addColumn<QString>("report");
    // An empty optional means that the report is no answer to a sent message, which differs from
    // SendAnswer::Unknown.
    QTest::addColumn<std::optional<SendAnswer>>("answer");
    QTest::newRow("1") << "1" << std::optional(SendAnswer::Sent);
    QTest::newRow("20") << "20" << std::optional(SendAnswer::TooLong);
    // Code 1, the unlisted code 9 and a missing code all become Failed; unlike the log lines, the
    // answer does not tell a module failure from an unnamed one.
    QTest::newRow("21") << "21" << std::optional(SendAnswer::Failed);
    QTest::newRow("22") << "22" << std::optional(SendAnswer::NetworkTimeout);
    QTest::newRow("23") << "23" << std::optional(SendAnswer::Busy);
    QTest::newRow("29") << "29" << std::optional(SendAnswer::Failed);
    QTest::newRow("2 alone") << "2" << std::optional(SendAnswer::Failed);
    QTest::newRow("another kind") << "9" << std::optional(SendAnswer::Unknown);
    // Parses as number 12345, time 7 and text t. An incoming message must not be mistaken for the
    // outcome of a send.
    QTest::newRow("incoming") << "00512345017t" << std::optional<SendAnswer>();
}

void TestDeviceReport::sendAnswer()
{
    QFETCH(QString, report);
    QFETCH(std::optional<SendAnswer>, answer);
    // The parse result is dereferenced unchecked, so a row added above must be a text the parser
    // accepts.
    QCOMPARE(ReadSendAnswer(*ParseDeviceReport(report)), answer);
}

// No application object is created: the cases are plain synchronous calls and need no event loop.
QTEST_APPLESS_MAIN(TestDeviceReport)
#include "tst_devicereport.moc"
