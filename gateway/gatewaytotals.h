#pragma once

#include "gateway/metricstext.h"

#include <QMap>
#include <QString>

#include <utility>

// What became of the messages and how many incoming SMS came since the gateway started, for
// /metrics. Counted as it happens, so that a scrape costs the same however many rows the
// store has gathered; like every counter of the metrics format, they start again at 0.
struct GatewayTotals
{
    // By final status and reason (empty for sent, expired and unknown).
    QMap<std::pair<QString, QString>, qint64> outcomes;
    qint64 incoming = 0;
    // The time from sending a request to the module's answer, in seconds.
    Histogram answerTimes{{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30}};
};
