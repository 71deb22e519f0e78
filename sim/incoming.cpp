#include "sim/incoming.h"

#include "sms/devicereport.h"

std::optional<IncomingMessage> SplitIncomingOption(const QString &value)
{
    const qsizetype first = value.indexOf(u',');
    if (first < 0) {
        return std::nullopt;
    }
    const qsizetype second = value.indexOf(u',', first + 1);
    if (second < 0) {
        return std::nullopt;
    }
    return IncomingMessage{value.left(first), value.mid(first + 1, second - first - 1),
                           value.mid(second + 1)};
}

std::optional<QString> IncomingReport(const IncomingMessage &message)
{
    return BuildIncomingReport(message.number, message.time, message.text);
}

QString ModuleTimeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yy/MM/dd,HH:mm:ss"));
}
