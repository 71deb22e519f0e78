#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A text message that the simulated module hands to the program as received.
struct IncomingMessage
{
    QString number;
    QString time;
    QString text;
};

// "NUMBER,TIME,TEXT" split at its first two commas, so that TEXT may hold commas (TIME
// then cannot). nullopt when there are fewer than two commas.
std::optional<IncomingMessage> SplitIncomingOption(const QString &value);

// The report text for the message; nullopt when the number or the time is longer than the
// report's two-digit length fields can carry.
std::optional<QString> IncomingReport(const IncomingMessage &message);

// The module's time stamp form, "yy/MM/dd,HH:mm:ss".
QString ModuleTimeText(const QDateTime &time);
