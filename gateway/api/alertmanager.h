#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// One notification of an alert router's webhook (version "4" of its body; the dashboard
// server's alerting posts the same shape with some fields more).
struct AlertNotification
{
    QString status; // "firing" or "resolved"
    qint64 alertCount = 0;
    QString alertName;
    QString summary;      // the first alert's summary, else its description
    QByteArray dedupeKey; // the same for the same notification posted again
};

// The notification a webhook's body holds, given as the JSON object it is; nullopt with the
// reason in error when it is not one.
std::optional<AlertNotification> ParseAlertWebhook(const QJsonObject &root, QString *error);

// "[FIRING:2] DiskFull: /var is 95% full", cut to maxLength UTF-16 code units with an ellipsis
// and never between the two halves of a surrogate pair.
QString AlertSmsText(const AlertNotification &notification, qsizetype maxLength);
