#pragma once

#include "gateway/api/metricstext.h"

#include <QMap>
#include <QString>

#include <utility>

// What one module's sender made of the messages and how many incoming SMS it brought.
struct ModuleTotals
{
    // By final status and reason (empty for sent and unknown).
    QMap<std::pair<QString, QString>, qint64> outcomes;
    qint64 incoming = 0;
    // The time from sending a request to the module's answer, in seconds.
    Histogram answerTimes{{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30}};
};

// What became of the messages and how many incoming SMS came since the gateway started, for
// /metrics. Counted as it happens, so that a scrape costs the same however many rows the
// store has gathered; like every counter of the metrics format, they start again at 0.
struct GatewayTotals
{
    // By module name; every module has its entry from the start.
    QMap<QString, ModuleTotals> modules;
    qint64 expired = 0;
    // In flight when this gateway last ended, found at its start.
    qint64 unknownAtStart = 0;
    // Claims of any gateway whose lease ran out, by what became of the message.
    qint64 leasesRequeued = 0;
    qint64 leasesUnknown = 0;
    // Incoming SMS that could not be kept while the store was away.
    qint64 incomingDropped = 0;
};
