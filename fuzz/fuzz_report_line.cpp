// Any delivery from the network, decoded and taken apart, either is dropped (only an
// IncomingMessage with a bad length may be) or gives a line that matches its kind.

#include "fuzz/fuzzcheck.h"
#include "sms/devicereport.h"
#include "sms/wiretext.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// Works out the expected kind from the first character alone, without the parser, so that the two
// can be held against each other. An empty text starts with none of the digits and counts as
// OtherReport.
ReportKind KindOfFirst(const QString &text)
{
    if (text.startsWith(u'0'))
        return ReportKind::IncomingMessage;
    if (text.startsWith(u'1'))
        return ReportKind::SendSucceeded;
    if (text.startsWith(u'2'))
        return ReportKind::SendFailed;
    return ReportKind::OtherReport;
}

// The expected line for a failure code. Codes 0 to 3 index the list, so code 2 gives its third
// entry; another character, or the empty code of a report that is just "2", gives the general
// line.
QString FailureBody(const QString &code)
{
    const QStringList known{QStringLiteral("短信内容太长！"),
                            QStringLiteral("模块报告短信发送失败！"),
                            QStringLiteral("短信发送无响应，已超时！"),
                            QStringLiteral("上一条短信正在发送中，请稍后再发！")};
    if (code.size() == 1 && code[0] >= u'0' && code[0] <= u'3')
        return known[code[0].unicode() - u'0'];
    return QStringLiteral("短信发送失败！");
}

// Only ASCII digits pass, so the toInt() calls in CheckIncoming cannot fail on a field accepted
// here. One digit is enough, since a report may break off inside a length.
bool IsLengthText(const QString &field)
{
    if (field.isEmpty() || field.size() > 2)
        return false;
    for (const QChar c : field) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The pieces of an incoming message put back together are the report, and a report whose
// pieces are all whole is what the simulator's builder makes of them.
void CheckIncoming(const QString &text, const DeviceReport &report, const QString &line)
{
    Require(IsLengthText(report.NumberLength) && IsLengthText(report.TimeLength),
            "an incoming message was parsed with a length that is not one or two digits");
    // The leading 0 is the kind, which no field holds. For "00312302abhi" the pieces are 03, 123,
    // 02, ab and hi; a character lost, doubled or put in the wrong place by the parser breaks the
    // sum.
    const QString joined = u'0' + report.NumberLength + report.PhoneNumber + report.TimeLength +
                           report.TimeText + report.MessageText;
    Require(joined == text, "the pieces of an incoming message do not add up to the report");
    // Not an equality, because a report may end early: in "001509ab" the time length says 9 and
    // only two characters follow, which is allowed.
    Require(report.PhoneNumber.size() <= report.NumberLength.toInt() &&
                report.TimeText.size() <= report.TimeLength.toInt(),
            "a field is longer than its length says");
    Require(line == QStringLiteral("[时间") + report.TimeText + QStringLiteral("][号码") +
                        report.PhoneNumber + u']' + report.MessageText,
            "the line of an incoming message is not time, number and text");
    // The lengths must be two digits as well as match their fields: a report cut off after a time
    // length of a single 0 would otherwise agree with its empty time and pass for whole.
    const bool whole = report.NumberLength.size() == 2 && report.TimeLength.size() == 2 &&
                       report.PhoneNumber.size() == report.NumberLength.toInt() &&
                       report.TimeText.size() == report.TimeLength.toInt();
    if (whole) {
        const auto rebuilt =
            BuildIncomingReport(report.PhoneNumber, report.TimeText, report.MessageText);
        Require(rebuilt && *rebuilt == text, "a whole incoming message does not rebuild");
    }
}

void CheckLine(const QString &text, const DeviceReport &report)
{
    const QString line = ReportLineText(report);
    switch (report.Kind) {
    case ReportKind::IncomingMessage:
        CheckIncoming(text, report, line);
        return;
    case ReportKind::SendSucceeded:
        Require(line == QStringLiteral("短信发送成功！"), "wrong line for a sent message");
        return;
    case ReportKind::SendFailed:
        // Counted from one, so index 1. For a report that is only "2", mid() gives an empty
        // string, and the code must then be empty too.
        Require(report.FailureCode == text.mid(1, 1), "the failure code is not character 2");
        Require(line == FailureBody(report.FailureCode), "wrong line for a failure code");
        return;
    case ReportKind::OtherReport:
        Require(line == QStringLiteral("Unknow Error!"), "wrong line for another report");
        return;
    }
    // Each case above returns, so this fails on any kind outside the four.
    Require(false, "a report of no known kind");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = DecodeWireText(bytes);
    // Rounded up: 5 bytes make 3 code units, the last of them standing for the odd byte. That one
    // cannot be encoded back, which is why the round trip below is asked of even sizes only.
    Require(text.size() == (bytes.size() + 1) / 2, "decoded text of the wrong length");
    Require(bytes.size() % 2 == 0 || text.endsWith(QChar::ReplacementCharacter),
            "an odd last byte did not become U+FFFD");
    Require(bytes.size() % 2 != 0 || EncodeWireText(text) == bytes,
            "whole code units do not encode back to the bytes");

    const std::optional<DeviceReport> report = ParseDeviceReport(text);
    if (!report) {
        // Returning here also keeps the checks below from reading a report that does not exist.
        Require(KindOfFirst(text) == ReportKind::IncomingMessage,
                "a report other than an incoming message was dropped");
        return 0;
    }
    Require(report->Kind == KindOfFirst(text), "the kind is not that of the first character");
    CheckLine(text, *report);
    return 0;
}
