#pragma once

#include <QByteArray>
#include <QString>

class Winsock;

// One delivery as a DataArrival event hands it out: its bytes and where they came from.
struct Arrival
{
    QByteArray data;
    QString address;
    quint16 port = 0;
};

// Takes the delivery of the current DataArrival event off the endpoint: the bytes from
// GetData, the sender from RemoteHostIP and RemotePort. What the bytes mean is the caller's.
Arrival TakeArrival(Winsock &winsock);

// "SENDER sent a report that cannot be taken apart (N bytes); ignored": what the programs
// without a window say of a delivery of N bytes that carries no report, where the window
// drops it silently.
QString UnreadReportText(const QString &sender, qsizetype bytes);
