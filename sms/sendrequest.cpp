/*
 * Joins and splits requests that have no separators, so the length field alone tells where the
 * number ends. Parsing checks the field step by step, stops at the first failure through
 * Malformed, then slices the rest. HasLongReading runs last and marks a result ambiguous without
 * changing the split.
 */
#include "sms/sendrequest.h"

namespace {

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int DigitValue(QChar c)
{
    return c.unicode() - u'0';
}

// True when "0" + k digits (k >= 3, no leading zero) gives a length n >= 100 whose
// number still fits in the request.
bool HasLongReading(const QString &request)
{
    if (request.size() < 4 || request[1] == u'0') {
        return false;
    }
    qsizetype value = 0;
    for (qsizetype k = 1; k < request.size() && IsAsciiDigit(request[k]); ++k) {
        value = value * 10 + DigitValue(request[k]);
        // The value cannot shrink as digits are added, so stopping here loses no reading and also
        // keeps a long run of digits from overflowing.
        if (value > request.size()) {
            return false;
        }
        // "0100" followed by 100 code units has size 104: at k = 3 the value is 100 and 1 + 3 +
        // 100 fits exactly.
        if (k >= 3 && 1 + k + value <= request.size()) {
            return true;
        }
    }
    return false;
}

SendRequestParse Malformed(const QString &reason)
{
    return SendRequestParse{std::nullopt, reason, false};
}

} // namespace

bool operator==(const SendRequest &a, const SendRequest &b)
{
    return a.number == b.number && a.text == b.text;
}

QString BuildSendRequest(const QString &number, const QString &text)
{
    const qsizetype n = number.size();
    // Length 5 gives "005", 12 gives "012" and 100 gives "0100".
    const QString prefix = n < 10 ? QStringLiteral("00") : QStringLiteral("0");
    return prefix + QString::number(n) + number + text;
}

SendRequestParse ParseSendRequest(const QString &request)
{
    if (request.isEmpty()) {
        return Malformed(QStringLiteral("empty request: no length field"));
    }
    if (request[0] != u'0') {
        return Malformed(QStringLiteral("the length field does not start with '0'"));
    }
    if (request.size() < 3) {
        return Malformed(QStringLiteral("the length field is cut short: it needs 3 characters"));
    }
    if (!IsAsciiDigit(request[1]) || !IsAsciiDigit(request[2])) {
        return Malformed(QStringLiteral("the length field holds a character that is not a "
                                        "decimal digit 0-9"));
    }
    const int n = DigitValue(request[1]) * 10 + DigitValue(request[2]);
    const qsizetype available = request.size() - 3;
    // Equality passes: "005" and five more code units is a number with an empty text.
    if (n > available) {
        return Malformed(QStringLiteral("the length field says %1 code units of number, but "
                                        "only %2 follow")
                             .arg(n)
                             .arg(available));
    }
    SendRequest parsed{request.mid(3, n), request.mid(3 + n)};
    return SendRequestParse{parsed, QString(), HasLongReading(request)};
}
