/*
 * Turns the JSON body of an alert webhook into an AlertNotification, and that into the text of one
 * SMS. ParseAlertWebhook checks the overall status and the list of alerts before anything else, so
 * the steps after it can take the first alert without asking. Small helpers pick the first usable
 * text among several keys and hash what identifies the notification. AlertSmsText works from the
 * parsed struct alone and needs nothing more of the JSON.
 */
#include "gateway/api/alertmanager.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// A key that is absent or holds something other than a string reads as empty, so it is passed over
// like an empty text and the next key gets its turn.
QString FirstOf(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QString value = object.value(QLatin1String(key)).toString();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// What identifies one alert within a notification; a retry repeats all of it.
QString AlertIdentity(const QJsonObject &alert)
{
    const QString fingerprint = alert.value(QLatin1String("fingerprint")).toString();
    // Without a fingerprint the labels stand in for it. QJsonObject keeps its keys sorted, so the
    // same labels give the same text whatever their order in the body.
    const QString who =
        !fingerprint.isEmpty()
            ? fingerprint
            : QString::fromUtf8(QJsonDocument(alert.value(QLatin1String("labels")).toObject())
                                    .toJson(QJsonDocument::Compact));
    // The separator keeps neighbouring fields apart: without it "ab" and "c" would join to the
    // same text as "a" and "bc". DedupeKey uses two other separators for its outer levels.
    return QStringList{who, alert.value(QLatin1String("status")).toString(),
                       alert.value(QLatin1String("startsAt")).toString(),
                       alert.value(QLatin1String("endsAt")).toString()}
        .join(QChar(u'\x1f'));
}

// Annotations and truncatedAlerts stay out of the key, so bodies that differ only in these count
// as the same notification.
QByteArray DedupeKey(const QJsonObject &root, const QJsonArray &alerts)
{
    QStringList identities;
    for (const QJsonValue &alert : alerts)
        identities.append(AlertIdentity(alert.toObject()));
    // Sorted, so that alerts A, B and alerts B, A give the same key.
    identities.sort();
    const QStringList parts{root.value(QLatin1String("receiver")).toString(),
                            root.value(QLatin1String("groupKey")).toString(),
                            root.value(QLatin1String("status")).toString(),
                            identities.join(QChar(u'\x1e'))};
    return QCryptographicHash::hash(parts.join(QChar(u'\x1d')).toUtf8(), QCryptographicHash::Sha256)
        .toHex();
}

} // namespace

std::optional<AlertNotification> ParseAlertWebhook(const QJsonObject &root, QString *error)
{
    const QString status = root.value(QLatin1String("status")).toString();
    if (status != QLatin1String("firing") && status != QLatin1String("resolved")) {
        *error = QStringLiteral("\"status\" is neither \"firing\" nor \"resolved\"");
        return std::nullopt;
    }
    const QJsonArray alerts = root.value(QLatin1String("alerts")).toArray();
    const bool allObjects = std::all_of(alerts.begin(), alerts.end(),
                                        [](const QJsonValue &alert) { return alert.isObject(); });
    // A missing or mistyped list reads as an empty one, for which all_of is true; hence the
    // separate test for empty. It also guards the call of first() below.
    if (alerts.isEmpty() || !allObjects) {
        *error = QStringLiteral("\"alerts\" is not a list of alerts");
        return std::nullopt;
    }

    AlertNotification notification;
    notification.status = status;
    QJsonObject first = alerts.first().toObject();
    qint64 matching = 0;
    // An alert without a status of its own takes the notification's. matching++ runs only for a
    // matching alert, so first is replaced just once: "firing" with alerts resolved, firing,
    // firing gives matching 2 and the second alert. If none matches, first stays the first of the
    // list.
    for (const QJsonValue &value : alerts) {
        const QJsonObject alert = value.toObject();
        if (alert.value(QLatin1String("status")).toString(status) == status && matching++ == 0)
            first = alert;
    }
    // Alerts the router left out of a long notification count as ones of its status; a count
    // that is not a whole number of them (negative, a fraction, past 64 bits) adds none.
    notification.alertCount =
        matching + qMax(qint64(0), root.value(QLatin1String("truncatedAlerts")).toInteger());
    const QJsonObject commonLabels = root.value(QLatin1String("commonLabels")).toObject();
    notification.alertName =
        FirstOf(first.value(QLatin1String("labels")).toObject(), {"alertname"});
    if (notification.alertName.isEmpty())
        notification.alertName = FirstOf(commonLabels, {"alertname"});
    // Both keys are tried on the alert before the common annotations, so its own description wins
    // over a common summary.
    notification.summary =
        FirstOf(first.value(QLatin1String("annotations")).toObject(), {"summary", "description"});
    if (notification.summary.isEmpty())
        notification.summary = FirstOf(root.value(QLatin1String("commonAnnotations")).toObject(),
                                       {"summary", "description"});
    notification.dedupeKey = DedupeKey(root, alerts);
    return notification;
}

QString AlertSmsText(const AlertNotification &notification, qsizetype maxLength)
{
    QString text = notification.status == QLatin1String("firing")
                       ? QStringLiteral("[FIRING:%1]").arg(notification.alertCount)
                       : QStringLiteral("[RESOLVED:%1]").arg(notification.alertCount);
    if (!notification.alertName.isEmpty())
        text += u' ' + notification.alertName;
    if (!notification.summary.isEmpty())
        text += (notification.alertName.isEmpty() ? QStringLiteral(" ") : QStringLiteral(": ")) +
                notification.summary;
    if (text.size() <= maxLength)
        return text;
    // The text is at least the bracketed count, never empty, so a limit of 0 or less always gets
    // here and leaves no room even for the ellipsis.
    if (maxLength <= 0)
        return {};
    qsizetype kept = maxLength - 1; // room for the ellipsis
    // With maxLength 10, kept is 9; if the ninth unit opens a surrogate pair, kept drops to 8 and
    // the result has 9 units. With maxLength 1 nothing is kept, and the test for 0 avoids reading
    // before the text.
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.left(kept) + QChar(0x2026);
}
