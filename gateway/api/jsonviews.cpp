/*
 * Builds the JSON objects that show messages, status events, incoming SMS and modules to callers.
 * Each function works from its arguments alone, and the shared helpers give times and absent texts
 * one form throughout. Message ids are written as strings, so a reader that holds numbers as
 * doubles cannot round those past 2^53.
 */
#include "gateway/api/jsonviews.h"

#include <QDateTime>
#include <QJsonDocument>

// The UTC spec is what puts the "Z" at the end and keeps the machine's time zone out: 0 gives
// "1970-01-01T00:00:00.000Z".
QString IsoTime(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

namespace {

// A default QJsonValue is null, so the key stays in the object and a reader can tell "none" from a
// field that does not exist.
QJsonValue TextOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

QJsonObject MessageJson(const StoredMessage &message, const std::optional<MessageWait> &wait)
{
    // send_at and the two waiting fields test whether a value is present, not what it is, so a
    // time of 0 would still be written as a time.
    QJsonObject json{
        {QStringLiteral("id"), QString::number(message.id)},
        {QStringLiteral("to"), message.to},
        {QStringLiteral("text"), message.text},
        {QStringLiteral("status"), message.status},
        {QStringLiteral("attempts"), message.attempts},
        {QStringLiteral("created_at"), IsoTime(message.createdAtMs)},
        {QStringLiteral("updated_at"), IsoTime(message.updatedAtMs)},
        {QStringLiteral("client_ref"), TextOrNull(message.clientRef)},
        {QStringLiteral("module"), TextOrNull(message.module)},
        {QStringLiteral("client"), TextOrNull(message.client)},
        {QStringLiteral("send_at"),
         message.sendAtMs ? QJsonValue(IsoTime(*message.sendAtMs)) : QJsonValue()},
        {QStringLiteral("urgent"), message.urgent},
        {QStringLiteral("waiting_for"), wait ? QJsonValue(wait->reason) : QJsonValue()},
        {QStringLiteral("waiting_until"), wait ? QJsonValue(IsoTime(wait->untilMs)) : QJsonValue()},
    };
    // The key is added even if the reason is empty, so a failed message always has it and no other
    // message does.
    if (message.status == QLatin1String(MessageStatus::Failed)) {
        json.insert(QStringLiteral("reason"), message.reason);
    }
    return json;
}

QJsonObject StatusEventJson(const StatusEvent &event)
{
    // Unlike in MessageJson, reason is here for every status, null when empty; code that reads
    // both forms has to accept a missing key and a null.
    return {
        {QStringLiteral("type"), QStringLiteral("message.") + event.status},
        {QStringLiteral("id"), QString::number(event.messageId)},
        {QStringLiteral("to"), event.to},
        {QStringLiteral("status"), event.status},
        {QStringLiteral("reason"), TextOrNull(event.reason)},
        {QStringLiteral("attempts"), event.messageAttempts},
        {QStringLiteral("created_at"), IsoTime(event.messageCreatedAtMs)},
        {QStringLiteral("updated_at"), IsoTime(event.changedAtMs)},
        {QStringLiteral("client_ref"), TextOrNull(event.clientRef)},
        {QStringLiteral("client"), TextOrNull(event.client)},
        {QStringLiteral("module"), TextOrNull(event.module)},
    };
}

QJsonObject IncomingJson(const IncomingMessage &message)
{
    // time goes out unparsed, in whatever form the module wrote it. Only received_at has the form
    // of IsoTime and can be compared with the other times.
    return {
        {QStringLiteral("id"), QString::number(message.id)},
        {QStringLiteral("from"), message.from},
        {QStringLiteral("time"), message.moduleTime},
        {QStringLiteral("text"), message.text},
        {QStringLiteral("received_at"), IsoTime(message.receivedAtMs)},
    };
}

QJsonObject ModuleJson(const ModuleState &module)
{
    QJsonObject json{
        {QStringLiteral("name"), module.name},
        {QStringLiteral("link"), module.linkUp ? QStringLiteral("up") : QStringLiteral("down")},
        {QStringLiteral("since"), IsoTime(module.changedAtMs)}};
    // The key is left out, not null, while nothing is suspect, so its presence is the signal.
    if (module.notAModule) {
        json.insert(QStringLiteral("suspect"), QStringLiteral("not-a-module"));
    }
    return json;
}

QByteArray MessagesBody(const QJsonArray &messages)
{
    // An empty array gives {"messages":[]}, so the reader finds a list in either case.
    return QJsonDocument(QJsonObject{{QStringLiteral("messages"), messages}})
        .toJson(QJsonDocument::Compact);
}
