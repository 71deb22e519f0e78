#include "cli/arrival.h"

#include "link/winsock.h"
#include "sms/wiretext.h"

#include <QDateTime>

std::optional<ArrivedReport> TakeDelivery(Winsock &winsock, const Console &console)
{
    QByteArray bytes;
    winsock.GetData(bytes);
    ArrivedReport arrived;
    arrived.time = QDateTime::currentDateTime();
    arrived.address = winsock.RemoteHostIP();
    arrived.port = quint16(winsock.RemotePort());
    const std::optional<DeviceReport> report = ParseDeviceReport(DecodeWireText(bytes));
    if (!report) {
        console.err(QStringLiteral("%1 sent a report that cannot be taken apart (%2 bytes); "
                                   "ignored")
                        .arg(EndpointText(arrived.address, arrived.port))
                        .arg(bytes.size()));
        return std::nullopt;
    }
    arrived.report = *report;
    return arrived;
}
