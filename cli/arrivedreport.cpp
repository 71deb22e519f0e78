/*
 * Stamps a parsed delivery with the current local time and its sender's endpoint; bytes that
 * cannot be parsed give a console error line and nullopt.
 */
#include "cli/arrivedreport.h"

#include "base/endpointtext.h"

std::optional<ArrivedReport> ReadArrivedReport(const Arrival &arrival, const Console &console)
{
    const std::optional<DeviceReport> report = ReadDeviceReport(arrival.data);
    if (!report) {
        console.err(
            UnreadReportText(EndpointText(arrival.address, arrival.port), arrival.data.size()));
        return std::nullopt;
    }
    return ArrivedReport{QDateTime::currentDateTime(), arrival.address, arrival.port, *report};
}
