#include "sms/devicereport.h"

#include "sms/wiretext.h"

namespace {

// The largest length that two decimal digits can hold.
constexpr qsizetype MaxFieldLength = 99;

// Substring rule: k characters from 1-based position p; empty past the end, shorter
// when fewer remain.
QString Chars(const QString &text, qsizetype p, qsizetype k)
{
    // Position size + 1 is already past the end: Chars("2", 2, 1) is empty, which is how a missing
    // failure code reads.
    if (p > text.size()) {
        return QString();
    }
    return text.mid(p - 1, k);
}

// Every character from 1-based position p; empty past the end.
QString CharsFrom(const QString &text, qsizetype p)
{
    // The whole size is more than can remain after p, and mid cuts it to what is there.
    return Chars(text, p, text.size());
}

// Number rule, with the accepted forms of devicereport.h: one or two ASCII digits.
std::optional<int> LengthValue(const QString &field)
{
    // "7" and "07" both give 7; an empty field or three digits give none.
    if (field.isEmpty() || field.size() > 2) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : field) {
        // Compared with ASCII digits because QChar::isDigit would also accept digits of other
        // scripts.
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

ReportKind KindOf(const QString &text)
{
    // Must come first, since an empty text has no first character to read.
    if (text.isEmpty()) {
        return ReportKind::OtherReport;
    }
    switch (text[0].unicode()) {
    case u'0':
        return ReportKind::IncomingMessage;
    case u'1':
        return ReportKind::SendSucceeded;
    case u'2':
        return ReportKind::SendFailed;
    default:
        return ReportKind::OtherReport;
    }
}

// Positions shift by the lengths read so far. In "00512345" + "0510:20hi", n is 5, the number is
// at 4, the time's length at 9, the time at 11 and the message at 16. A missing or non-numeric
// length fails the parse, but a time or message cut short is accepted with what remains.
std::optional<DeviceReport> ParseIncoming(const QString &text)
{
    DeviceReport report;
    report.Kind = ReportKind::IncomingMessage;
    report.NumberLength = Chars(text, 2, 2);
    const std::optional<int> n = LengthValue(report.NumberLength);
    if (!n) {
        return std::nullopt;
    }
    report.PhoneNumber = Chars(text, 4, *n);
    report.TimeLength = Chars(text, 4 + *n, 2);
    const std::optional<int> t = LengthValue(report.TimeLength);
    if (!t) {
        return std::nullopt;
    }
    report.TimeText = Chars(text, 6 + *n, *t);
    report.MessageText = CharsFrom(text, 6 + *n + *t);
    return report;
}

QString FailureLine(const QString &code)
{
    switch (ReadFailureReason(code)) {
    case FailureReason::TooLong:
        return QStringLiteral("短信内容太长\uFF01");
    case FailureReason::ModuleFailed:
        return QStringLiteral("模块报告短信发送失败\uFF01");
    case FailureReason::NetworkTimeout:
        return QStringLiteral("短信发送无响应\uFF0C已超时\uFF01");
    case FailureReason::Busy:
        return QStringLiteral("上一条短信正在发送中\uFF0C请稍后再发\uFF01");
    case FailureReason::Unnamed:
        break;
    }
    // Reached for a missing code as well as an unknown one, since both read as Unnamed.
    return QStringLiteral("短信发送失败\uFF01");
}

} // namespace

std::optional<DeviceReport> ReadDeviceReport(const QByteArray &delivery)
{
    return ParseDeviceReport(DecodeWireText(delivery));
}

QString ReportLineText(const DeviceReport &report)
{
    switch (report.Kind) {
    case ReportKind::IncomingMessage:
        return QStringLiteral("[时间") + report.TimeText + QStringLiteral("][号码") +
               report.PhoneNumber + u']' + report.MessageText;
    case ReportKind::SendSucceeded:
        return QStringLiteral("短信发送成功\uFF01");
    case ReportKind::SendFailed:
        return FailureLine(report.FailureCode);
    case ReportKind::OtherReport:
        break;
    }
    return QStringLiteral("Unknow Error!");
}

namespace {

QString TwoDigits(qsizetype value)
{
    // Pads 5 to "05". A value of 100 would take three characters and shift what follows, so
    // callers check the limit first.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

FailureReason ReadFailureReason(const QString &failureCode)
{
    for (const FailureReason reason : {FailureReason::TooLong, FailureReason::ModuleFailed,
                                       FailureReason::NetworkTimeout, FailureReason::Busy}) {
        // Comparing whole strings means an empty or longer code matches nothing and falls through
        // to Unnamed.
        if (failureCode == QString(FailureCode(reason))) {
            return reason;
        }
    }
    return FailureReason::Unnamed;
}

QChar FailureCode(FailureReason reason)
{
    switch (reason) {
    case FailureReason::TooLong:
        return u'0';
    case FailureReason::ModuleFailed:
        return u'1';
    case FailureReason::NetworkTimeout:
        return u'2';
    case FailureReason::Busy:
        return u'3';
    case FailureReason::Unnamed:
        break;
    }
    // Matches none of the named codes, so ReadFailureReason turns it back into Unnamed.
    return u'9';
}

std::optional<SendAnswer> ReadSendAnswer(const DeviceReport &report)
{
    switch (report.Kind) {
    case ReportKind::IncomingMessage:
        return std::nullopt;
    case ReportKind::SendSucceeded:
        return SendAnswer::Sent;
    case ReportKind::OtherReport:
        return SendAnswer::Unknown;
    case ReportKind::SendFailed:
        break;
    }
    switch (ReadFailureReason(report.FailureCode)) {
    case FailureReason::TooLong:
        return SendAnswer::TooLong;
    case FailureReason::NetworkTimeout:
        return SendAnswer::NetworkTimeout;
    case FailureReason::Busy:
        return SendAnswer::Busy;
    case FailureReason::ModuleFailed:
    case FailureReason::Unnamed:
        break;
    }
    return SendAnswer::Failed;
}

std::optional<DeviceReport> ParseDeviceReport(const QString &text)
{
    DeviceReport report;
    report.Kind = KindOf(text);
    if (report.Kind == ReportKind::IncomingMessage) {
        // The one kind that can fail to parse; the others need no more than their first character.
        return ParseIncoming(text);
    }
    if (report.Kind == ReportKind::SendFailed) {
        // "23" gives "3", read as Busy; "2" alone gives an empty code.
        report.FailureCode = Chars(text, 2, 1);
    }
    return report;
}

QString BuildSuccessReport()
{
    return QStringLiteral("1");
}

QString BuildFailureReport(QChar code)
{
    // The code is not checked, so any character can be sent, including one without a name.
    return QStringLiteral("2") + code;
}

std::optional<QString> BuildIncomingReport(const QString &number, const QString &time,
                                           const QString &text)
{
    // Sizes are in UTF-16 code units, as the parser counts them, so a character outside the basic
    // plane takes two.
    if (number.size() > MaxFieldLength || time.size() > MaxFieldLength) {
        return std::nullopt;
    }
    return u'0' + TwoDigits(number.size()) + number + TwoDigits(time.size()) + time + text;
}
