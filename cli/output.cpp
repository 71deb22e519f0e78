#include "cli/output.h"

#include "link/keptopenlink.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

void WriteLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // The explicit size writes the line in full even if it contains a NUL character.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // A stream connected to a pipe is usually buffered in blocks, so without the flush a reader
    // could wait long for a line.
    std::fflush(stream);
}

QString ReportKindName(const DeviceReport &report)
{
    const std::optional<SendOutcome> answer = AnswerOutcome(report);
    // AnswerOutcome gives nullopt only for an incoming message, which makes "incoming" the right
    // word for that case.
    return answer ? OutcomeName(*answer) : QStringLiteral("incoming");
}

QString Compact(const QJsonObject &object)
{
    // Compact form has no line breaks, and those within strings are escaped, so one object stays
    // on one output line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

Console StandardConsole()
{
    return Console{
        [](const QString &line) { WriteLine(stdout, line); },
        [](const QString &message) { WriteLine(stderr, QStringLiteral("telvor: ") + message); }};
}

QString TimeStamp(const QDateTime &time)
{
    // Qt writes no offset for a plain local time, so the time is first converted to a fixed
    // offset. Two hours ahead of UTC ends in +02:00, and an offset of zero ends in Z.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString ReportLine(const ArrivedReport &arrived)
{
    return TimeStamp(arrived.time) + u' ' + EndpointText(arrived.address, arrived.port) + u' ' +
           VisibleText(ReportLineText(arrived.report));
}

QString ReportJson(const ArrivedReport &arrived)
{
    QJsonObject object{
        {QStringLiteral("time"), TimeStamp(arrived.time)},
        {QStringLiteral("address"), arrived.address},
        {QStringLiteral("port"), arrived.port},
        {QStringLiteral("kind"), ReportKindName(arrived.report)},
        {QStringLiteral("line"), ReportLineText(arrived.report)},
    };
    // Other kinds leave these keys out altogether instead of giving them empty values.
    if (arrived.report.Kind == ReportKind::IncomingMessage) {
        object.insert(QStringLiteral("number"), arrived.report.PhoneNumber);
        object.insert(QStringLiteral("module_time"), arrived.report.TimeText);
        object.insert(QStringLiteral("text"), arrived.report.MessageText);
    }
    return Compact(object);
}

QString ResultLine(const SendResult &result)
{
    return VisibleText(result.number) + u' ' + VisibleText(result.line);
}

QString ResultJson(const SendResult &result)
{
    return Compact(QJsonObject{
        {QStringLiteral("kind"), QStringLiteral("result")},
        {QStringLiteral("number"), result.number},
        {QStringLiteral("result"), OutcomeName(result.outcome)},
        {QStringLiteral("line"), result.line},
        {QStringLiteral("address"), result.address},
        {QStringLiteral("port"), result.port},
        {QStringLiteral("elapsed_ms"), result.elapsedMs},
    });
}

QString GatewayResultLine(const GatewayResult &result)
{
    return VisibleText(result.number) + u' ' +
           (result.id.isEmpty() ? QStringLiteral("-") : VisibleText(result.id)) + u' ' +
           VisibleText(result.line);
}

QString GatewayResultJson(const GatewayResult &result, const QString &gateway)
{
    const auto textOrNull = [](const QString &text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    };
    return Compact(QJsonObject{
        {QStringLiteral("kind"),
         result.outcome ? QStringLiteral("result") : QStringLiteral("queued")},
        {QStringLiteral("number"), result.number},
        {QStringLiteral("id"), textOrNull(result.id)},
        {QStringLiteral("result"),
         result.outcome ? OutcomeName(*result.outcome) : QStringLiteral("queued")},
        {QStringLiteral("status"), textOrNull(result.status)},
        {QStringLiteral("reason"), textOrNull(result.reason)},
        {QStringLiteral("module"), textOrNull(result.module)},
        {QStringLiteral("attempts"), result.attempts},
        {QStringLiteral("line"), result.line},
        {QStringLiteral("gateway"), gateway},
        {QStringLiteral("elapsed_ms"), result.elapsedMs},
    });
}

QString OtherClientHint()
{
    return QStringLiteral("; ") + ServingAnotherProgramText();
}
