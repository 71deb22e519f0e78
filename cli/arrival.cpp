/*
 * Joins the sender's address, the parsed report and the local time into one value for the caller.
 */
#include "cli/arrival.h"

#include "link/arrival.h"

#include <QDateTime>

std::optional<ArrivedReport> TakeDelivery(Winsock &winsock, const Console &console)
{
    const Arrival arrival = TakeArrival(winsock);
    const std::optional<DeviceReport> report = ReadDeviceReport(arrival.data);
    if (!report) {
        console.err(QStringLiteral("%1 sent a report that cannot be taken apart (%2 bytes); "
                                   "ignored")
                        .arg(EndpointText(arrival.address, arrival.port))
                        .arg(arrival.data.size()));
        return std::nullopt;
    }
    // Stamped here by this machine's clock, apart from any time that the report itself carries.
    return ArrivedReport{QDateTime::currentDateTime(), arrival.address, arrival.port, *report};
}
