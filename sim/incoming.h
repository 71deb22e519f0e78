#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A text message that the simulated module hands to the program as received.
struct IncomingSms
{
    QString number;
    QString time;
    QString text;
};

// "NUMBER,TIME,TEXT": NUMBER ends at the first comma and TIME at the next one, so that TEXT
// may hold commas; a TIME in the module's own form (yy/MM/dd,HH:mm:ss, two digits each) is
// taken whole although it holds a comma. nullopt when no comma follows NUMBER or TIME.
std::optional<IncomingSms> SplitIncomingOption(const QString &value);

// The report text for the message; nullopt when the number or the time is longer than the
// report's two-digit length fields can carry.
std::optional<QString> IncomingReport(const IncomingSms &message);

// The module's time stamp form, "yy/MM/dd,HH:mm:ss".
QString ModuleTimeText(const QDateTime &time);
