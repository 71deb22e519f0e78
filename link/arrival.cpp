/*
 * Copies the delivery an endpoint holds, with its sender, into an Arrival, and words the line for
 * one that carries no report.
 */
#include "link/arrival.h"

#include "link/winsock.h"

Arrival TakeArrival(Winsock &winsock)
{
    Arrival arrival;
    winsock.GetData(arrival.data);
    arrival.address = winsock.RemoteHostIP();
    arrival.port = quint16(winsock.RemotePort());
    return arrival;
}

QString UnreadReportText(const QString &sender, qsizetype bytes)
{
    return QStringLiteral("%1 sent a report that cannot be taken apart (%2 bytes); ignored")
        .arg(sender, QString::number(bytes));
}
