#pragma once

#include "gateway/api/metricstext.h"
#include "store/outbox.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <utility>

// How one module's link stands, as /healthz and /metrics show it.
struct ModuleState
{
    QString name;
    bool linkUp = false;
    qint64 changedAtMs = 0;
    // The peer at its address sent bytes that are not a report, and no report since.
    bool notAModule = false;
};

// What one module's sender made of the messages and how many incoming SMS it brought.
struct ModuleTotals
{
    // By final status and reason (empty for sent and unknown).
    QMap<std::pair<QString, QString>, qint64> outcomes;
    qint64 incoming = 0;
    // Deliveries from the module's address that carried no report of a known kind.
    qint64 unreadable = 0;
    // The time from sending a request to the module's answer, in seconds.
    Histogram answerTimes{{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30}};
};

// What became of the messages and how many incoming SMS came since the gateway started, for
// /metrics. Counted as it happens, so that a scrape costs the same however many rows the
// store has gathered; like every counter of the metrics format, they start again at 0.
struct GatewayTotals
{
    // By module name.
    QMap<QString, ModuleTotals> modules;
    qint64 expired = 0;
    // Cancelled through this gateway's API.
    qint64 cancelled = 0;
    // In flight when this gateway last ended, found at its start.
    qint64 unknownAtStart = 0;
    // Claims of any gateway whose lease ran out, by what became of the message.
    qint64 leasesRequeued = 0;
    qint64 leasesUnknown = 0;
    // Incoming SMS that could not be kept while the store was away.
    qint64 incomingDropped = 0;
    // HTTP requests answered 503 store-timeout.
    qint64 storeTimeouts = 0;
    // Status callbacks this gateway posted and the receiver took, or dropped after a day;
    // those still to post in the store, of every gateway, as the last look found them.
    qint64 statusCallbacksDelivered = 0;
    qint64 statusCallbacksFailed = 0;
    qint64 statusCallbacksWaiting = 0;
    // Requests refused, by the status of their answer: every one of RefusalStatuses.
    QMap<int, qint64> refused;
};

// The answers that refuse a caller (no valid token, forbidden, a body too large, too many
// waiting), counted so that a caller refused again and again shows outside its own log.
inline constexpr int RefusalStatuses[] = {401, 403, 413, 429};

// Where the totals are counted, from what the parts of the gateway tell.
class TotalsCounter
{
public:
    TotalsCounter();

    const GatewayTotals &totals() const { return m_totals; }

    // Every module has its totals from the start, all 0.
    void addModule(const QString &module);
    void countAnswer(const QString &module, double seconds);
    // count messages of the module reached a final status, committed; the expired count for
    // the gateway, since a message expires whichever module looks first.
    void countFinished(const QString &module, const QString &status, const QString &reason,
                       int count);
    void countIncoming(const QString &module);
    void countCancelled();
    void countUnreadable(const QString &module);
    void countLeasesEnded(int requeued, int unknown);
    void setUnknownAtStart(qint64 count);
    // How many incoming SMS were dropped so far.
    void setIncomingDropped(qint64 count);
    void countStoreTimeout();
    void countStatusCallbackDelivered();
    void countStatusCallbacksFailed(int count);
    void setStatusCallbacksWaiting(qint64 count);
    // Counts an answer of one of RefusalStatuses, and says whether it was one.
    bool countRefused(int status);

private:
    GatewayTotals m_totals;
};

// Queued messages that a limit or a send window holds back, by module and reason.
using HeldCounts = QMap<std::pair<QString, QString>, qint64>;

// The /metrics text: the messages waiting in the store (by status, as Outbox::countWaiting
// gives them), each module's totals, link and messages held back in the order given, then
// the gateway's totals.
QByteArray GatewayMetricsText(const QList<StatusCount> &waiting, const QList<ModuleState> &modules,
                              const GatewayTotals &totals, const HeldCounts &held = {});
