#pragma once

#include "link/arrival.h"
#include "process/console.h"
#include "sms/devicereport.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One report as it arrived: when, from which address and port, and what it says.
struct ArrivedReport
{
    QDateTime time;
    QString address;
    quint16 port = 0;
    DeviceReport report;
};

// Takes one delivery apart as the window's log handler does (ReadDeviceReport): its sender
// and the report it carries, arrived now. nullopt when the report cannot be taken apart;
// where the window drops it silently, telvor says so on standard error.
std::optional<ArrivedReport> ReadArrivedReport(const Arrival &arrival, const Console &console);
