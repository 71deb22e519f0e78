#include "store/statusevents.h"

#include "store/database.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// A row as Sql::ClaimDueStatusEvent returns it: the event's id, its attempts, then the message.
StatusEvent ReadClaimedEvent(const QSqlQuery &query)
{
    StatusEvent event;
    event.id = query.value(0).toLongLong();
    event.messageId = query.value(2).toLongLong();
    event.status = query.value(3).toString();
    event.reason = query.value(4).toString();
    event.to = query.value(5).toString();
    event.clientRef = query.value(6).toString();
    event.client = query.value(7).toString();
    event.module = query.value(8).toString();
    event.messageAttempts = query.value(9).toInt();
    event.messageCreatedAtMs = query.value(10).toLongLong();
    event.changedAtMs = query.value(11).toLongLong();
    return event;
}

} // namespace

StatusEvents::StatusEvents(StoreDatabase &store) : m_store(&store), m_dialect(store.dialect()) {}

bool StatusEvents::setEnabled(bool enabled)
{
    return bool(m_store->run(Sql::SetStatusCallbacks, {{":enabled", enabled ? 1 : 0}}));
}

bool StatusEvents::start(const QString &gateway, bool enabled)
{
    Transaction transaction(m_store->connection());
    return transaction.started() && setEnabled(enabled) &&
           m_store->run(Sql::ReleaseStatusEventClaims, {{":gateway", gateway}}) &&
           transaction.commit();
}

std::optional<int> StatusEvents::dropLate(qint64 nowMs)
{
    const RanStatement query = m_store->run(Sql::DeleteLateStatusEvents, {{":now", nowMs}});
    if (!query) {
        return std::nullopt;
    }
    return query->numRowsAffected();
}

// The claim is its own transaction, so that its commit is seen before the post goes out.
bool StatusEvents::claimDue(const QString &gateway, qint64 nowMs, qint64 leaseMs,
                            std::optional<PendingStatusEvent> *due)
{
    due->reset();
    Transaction transaction(m_store->connection());
    if (!transaction.started()) {
        return false;
    }
    PendingStatusEvent pending;
    {
        const RanStatement claim = m_store->run(Sql::TextFor(m_dialect, Sql::ClaimDueStatusEvent),
                                                {{":gateway", gateway},
                                                 {":lease_until", nowMs + leaseMs},
                                                 {":now", nowMs},
                                                 {":now2", nowMs}});
        if (!claim) {
            return false;
        }
        if (!claim->next()) {
            return true;
        }
        pending.attempts = claim->value(1).toInt();
        pending.event = ReadClaimedEvent(*claim);
    }
    if (!transaction.commit()) {
        return false;
    }
    *due = pending;
    return true;
}

std::optional<qint64> StatusEvents::nextDueMs() const
{
    return SelectNumber(*m_store, Sql::NextStatusEventDue);
}

bool StatusEvents::delivered(qint64 id)
{
    return bool(m_store->run(Sql::DeleteStatusEvent, {{":id", id}}));
}

bool StatusEvents::postpone(qint64 id, qint64 nextMs)
{
    return ChangeAndNotify(*m_store, Sql::PostponeStatusEvent, {{":next", nextMs}, {":id", id}},
                           Sql::StatusChannel);
}

std::optional<qint64> StatusEvents::count() const
{
    return SelectNumber(*m_store, Sql::CountStatusEvents);
}
