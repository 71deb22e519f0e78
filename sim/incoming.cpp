/*
 * Cuts the value of an incoming-message option into number, time and text, and turns such fields
 * into a report, or into nothing when they do not fit.
 */
#include "sim/incoming.h"

#include "sms/devicereport.h"

#include <QRegularExpression>

namespace {

// The module's own time stamp holds a comma, so a TIME of its shape cannot end at the
// first comma after the number.
qsizetype ModuleTimeLength(const QString &value, qsizetype from)
{
    static const QRegularExpression moduleTime(
        QStringLiteral("[0-9]{2}/[0-9]{2}/[0-9]{2},[0-9]{2}:[0-9]{2}:[0-9]{2}(?=,|$)"));
    const QRegularExpressionMatch match =
        moduleTime.match(value, from, QRegularExpression::NormalMatch,
                         QRegularExpression::AnchorAtOffsetMatchOption);
    // 0 makes the caller search from the start of the time, so a time of another shape ends at its
    // first comma.
    return match.hasMatch() ? match.capturedLength() : 0;
}

} // namespace

std::optional<IncomingSms> SplitIncomingOption(const QString &value)
{
    const qsizetype first = value.indexOf(u',');
    if (first < 0) {
        return std::nullopt;
    }
    const qsizetype timeStart = first + 1;
    // In "12345,18/08/01,10:20:30,hello" the time starts at 6 and is 17 long, so the search begins
    // at 23, on the comma before the text.
    const qsizetype second = value.indexOf(u',', timeStart + ModuleTimeLength(value, timeStart));
    if (second < 0) {
        return std::nullopt;
    }
    return IncomingSms{value.left(first), value.mid(timeStart, second - timeStart),
                       value.mid(second + 1)};
}

std::optional<QString> IncomingReport(const IncomingSms &message)
{
    return BuildIncomingReport(message.number, message.time, message.text);
}

QString ModuleTimeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yy/MM/dd,HH:mm:ss"));
}
