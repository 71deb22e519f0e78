/*
 * Counts what happens in the gateway and writes the counts, with the state handed in, as the
 * /metrics text. TotalsCounter changes numbers in m_totals as it is told of events;
 * GatewayMetricsText gets those totals as an argument and keeps nothing between calls. The two
 * sides meet by module name: totals are counted under a name and looked up again by
 * ModuleState::name, so both must be spelled alike.
 */
#include "gateway/api/gatewaymetrics.h"

#include <algorithm>

namespace {

// Each module's figures under its name.
void AddModuleMetrics(MetricsText &text, const ModuleState &module, const ModuleTotals &totals)
{
    const MetricLabels labels{{"module", module.name}};
    // A pair that was never counted reads as 0, so its sample is written from the first scrape on.
    // The default reason equals an empty one, so sent and unknown messages are found only if they
    // were counted with an empty reason.
    const auto outcome = [&](const char *status, const QString &reason = {}) {
        return double(totals.outcomes.value({QLatin1String(status), reason}));
    };
    text.addCounter("telvor_gateway_sent_total", "Messages the module reported sent.",
                    outcome(MessageStatus::Sent), labels);
    // The list decides which reasons are shown. A new failure reason has to be added here too, or
    // it is counted in outcomes without appearing in the text.
    for (const char *reason : {MessageReason::TooLong, MessageReason::ModuleFailed,
                               MessageReason::ModuleTimeout, MessageReason::ModuleBusy}) {
        // The sum is a new list with the module first and the reason second; labels itself stays
        // as it is for the calls below.
        text.addCounter("telvor_gateway_failed_total", "Messages that failed, by reason.",
                        outcome(MessageStatus::Failed, QLatin1String(reason)),
                        labels + MetricLabels{{"reason", QLatin1String(reason)}});
    }
    text.addCounter("telvor_gateway_unknown_total",
                    "Messages sent to the module without an answer.",
                    outcome(MessageStatus::Unknown), labels);
    text.addCounter("telvor_gateway_incoming_total", "Incoming SMS received.",
                    double(totals.incoming), labels);
    text.addCounter("telvor_gateway_module_unreadable_total",
                    "Deliveries from the module's address that were no report of a module.",
                    double(totals.unreadable), labels);
    text.addGauge("telvor_gateway_module_link_up", "1 while the link to the module is up.",
                  module.linkUp ? 1 : 0, labels);
    // With the nine bounds of ModuleTotals this writes twelve lines per module: nine buckets, the
    // +Inf bucket, the sum and the count.
    text.addHistogram("telvor_gateway_answer_seconds",
                      "Time from sending a request to the module's answer.", totals.answerTimes,
                      labels);
}

} // namespace

TotalsCounter::TotalsCounter()
{
    // These entries also decide what countRefused accepts, since it counts only statuses already
    // in the map.
    for (const int status : RefusalStatuses) {
        m_totals.refused.insert(status, 0);
    }
}

void TotalsCounter::addModule(const QString &module)
{
    // Assigns fresh totals, so a second call for the same name sets its counts back to 0. Call it
    // before anything is counted for the module.
    m_totals.modules[module] = ModuleTotals();
}

void TotalsCounter::countAnswer(const QString &module, double seconds)
{
    // The [] of the map creates a missing entry, so an answer of a module that was not added is
    // still counted; it is shown only if the module is in the list given to GatewayMetricsText.
    m_totals.modules[module].answerTimes.observe(seconds);
}

void TotalsCounter::countFinished(const QString &module, const QString &status,
                                  const QString &reason, int count)
{
    // Expired messages leave here without touching the modules, so module and reason have no
    // effect for them and no module entry is created.
    if (status == QLatin1String(MessageStatus::Expired)) {
        m_totals.expired += count;
    } else {
        // Status and reason together are the key, so failures with different reasons are counted
        // apart.
        m_totals.modules[module].outcomes[{status, reason}] += count;
    }
}

void TotalsCounter::countIncoming(const QString &module)
{
    ++m_totals.modules[module].incoming;
}

void TotalsCounter::countCancelled()
{
    ++m_totals.cancelled;
}

void TotalsCounter::countUnreadable(const QString &module)
{
    ++m_totals.modules[module].unreadable;
}

void TotalsCounter::countLeasesEnded(int requeued, int unknown)
{
    // Both numbers are what ended since the last call and are added: (2, 1) and then (0, 3) leave
    // 2 requeued and 4 unknown.
    m_totals.leasesRequeued += requeued;
    m_totals.leasesUnknown += unknown;
}

void TotalsCounter::setUnknownAtStart(qint64 count)
{
    m_totals.unknownAtStart = count;
}

void TotalsCounter::setIncomingDropped(qint64 count)
{
    // The caller passes the total so far, which replaces the old one: 3 and then 5 must show 5,
    // where adding would show 8.
    m_totals.incomingDropped = count;
}

void TotalsCounter::countStoreTimeout()
{
    ++m_totals.storeTimeouts;
}

void TotalsCounter::countStatusCallbackDelivered()
{
    ++m_totals.statusCallbacksDelivered;
}

void TotalsCounter::countStatusCallbacksFailed(int count)
{
    m_totals.statusCallbacksFailed += count;
}

void TotalsCounter::setStatusCallbacksWaiting(qint64 count)
{
    // Replaced at each look and written as a gauge, since the number waiting can fall as well as
    // rise.
    m_totals.statusCallbacksWaiting = count;
}

bool TotalsCounter::countRefused(int status)
{
    // Looked up with find, because [] would insert any status asked about and it would then appear
    // in the metrics. A 404 returns false and changes nothing; a 429 raises its count and returns
    // true.
    const auto refused = m_totals.refused.find(status);
    if (refused == m_totals.refused.end()) {
        return false;
    }
    ++*refused;
    return true;
}

QByteArray GatewayMetricsText(const QList<StatusCount> &waiting, const QList<ModuleState> &modules,
                              const GatewayTotals &totals, const HeldCounts &held)
{
    MetricsText text;
    // Goes through the two statuses rather than through waiting, so a status without a row is
    // written as 0 instead of vanishing from the text.
    for (const char *status : {MessageStatus::Queued, MessageStatus::Sending}) {
        const auto count = std::find_if(waiting.begin(), waiting.end(), [&](const StatusCount &c) {
            return c.status == QLatin1String(status);
        });
        text.addGauge("telvor_gateway_messages", "Messages waiting in the store, by status.",
                      count == waiting.end() ? 0 : double(count->count),
                      {{"status", QLatin1String(status)}});
    }
    // Samples of one family are added module by module, between those of other families;
    // MetricsText gathers them under one header.
    for (const ModuleState &module : modules) {
        // value() hands back empty totals for an unknown name, so a module that has counted
        // nothing still gets its samples, all 0.
        AddModuleMetrics(text, module, totals.modules.value(module.name));
        for (const char *reason : {MessageWaitReason::Limit, MessageWaitReason::SendWindow}) {
            text.addGauge("telvor_gateway_messages_waiting",
                          "Queued messages held back by the module's limits or send window.",
                          double(held.value({module.name, QLatin1String(reason)})),
                          {{"module", module.name}, {"reason", QLatin1String(reason)}});
        }
    }
    // The writer takes doubles, which hold whole numbers exactly up to 2^53, so the casts of these
    // counts lose nothing below that.
    text.addCounter("telvor_gateway_expired_total", "Messages whose valid_for passed first.",
                    double(totals.expired));
    text.addCounter("telvor_gateway_cancelled_total",
                    "Queued messages that a caller cancelled through this gateway.",
                    double(totals.cancelled));
    text.addCounter("telvor_gateway_unknown_at_start_total",
                    "Messages in flight when this gateway last ended, unknown since.",
                    double(totals.unknownAtStart));
    // Pairs each label with its count, so that both samples are written through one call and share
    // one name and help text.
    for (const auto &[outcome, count] : {std::pair{MessageStatus::Queued, totals.leasesRequeued},
                                         std::pair{MessageStatus::Unknown, totals.leasesUnknown}}) {
        text.addCounter("telvor_gateway_leases_ended_total",
                        "Claims whose lease ran out, by what became of the message.", double(count),
                        {{"status", QLatin1String(outcome)}});
    }
    text.addCounter("telvor_gateway_incoming_dropped_total",
                    "Incoming SMS lost because the store was away and the queue full.",
                    double(totals.incomingDropped));
    text.addCounter("telvor_gateway_store_timeouts_total",
                    "HTTP requests answered 503 store-timeout: the store did not answer in time.",
                    double(totals.storeTimeouts));
    text.addCounter("telvor_gateway_status_callbacks_delivered_total",
                    "Status callbacks the receiver took from this gateway.",
                    double(totals.statusCallbacksDelivered));
    text.addCounter("telvor_gateway_status_callbacks_failed_total",
                    "Status callbacks given up: not taken within 24 h.",
                    double(totals.statusCallbacksFailed));
    text.addGauge("telvor_gateway_status_callbacks_waiting",
                  "Status callbacks still to post, of every gateway on the store.",
                  double(totals.statusCallbacksWaiting));
    // A QMap runs in the order of its keys, so the codes come out as 401, 403, 413, 429 on each
    // scrape.
    for (auto refused = totals.refused.cbegin(); refused != totals.refused.cend(); ++refused) {
        text.addCounter("telvor_gateway_http_refused_total",
                        "HTTP requests refused, by the status of the answer.",
                        double(refused.value()), {{"code", QString::number(refused.key())}});
    }
    return text.text();
}
