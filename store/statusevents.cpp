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

StatusEvents::StatusEvents(QSqlDatabase database)
    : m_database(std::move(database)), m_dialect(DialectOf(m_database))
{}

bool StatusEvents::setEnabled(bool enabled)
{
    QSqlQuery query(m_database);
    return RunStatement(query, Sql::SetStatusCallbacks, {{":enabled", enabled ? 1 : 0}});
}

bool StatusEvents::start(const QString &gateway, bool enabled)
{
    Transaction transaction(m_database);
    QSqlQuery query(m_database);
    return transaction.started() && setEnabled(enabled) &&
           RunStatement(query, Sql::ReleaseStatusEventClaims, {{":gateway", gateway}}) &&
           transaction.commit();
}

std::optional<int> StatusEvents::dropLate(qint64 nowMs)
{
    QSqlQuery query(m_database);
    if (!RunStatement(query, Sql::DeleteLateStatusEvents, {{":now", nowMs}})) {
        return std::nullopt;
    }
    return query.numRowsAffected();
}

// The claim is its own transaction, so that its commit is seen before the post goes out.
bool StatusEvents::claimDue(const QString &gateway, qint64 nowMs, qint64 leaseMs,
                            std::optional<PendingStatusEvent> *due)
{
    due->reset();
    Transaction transaction(m_database);
    QSqlQuery claim(m_database);
    if (!transaction.started() ||
        !RunStatement(claim, Sql::TextFor(m_dialect, Sql::ClaimDueStatusEvent),
                      {{":gateway", gateway},
                       {":lease_until", nowMs + leaseMs},
                       {":now", nowMs},
                       {":now2", nowMs}})) {
        return false;
    }
    if (!claim.next()) {
        return true;
    }
    PendingStatusEvent pending;
    pending.attempts = claim.value(1).toInt();
    pending.event = ReadClaimedEvent(claim);
    claim.finish();
    if (!transaction.commit()) {
        return false;
    }
    *due = pending;
    return true;
}

std::optional<qint64> StatusEvents::nextDueMs() const
{
    return SelectNumber(m_database, Sql::NextStatusEventDue);
}

bool StatusEvents::delivered(qint64 id)
{
    QSqlQuery query(m_database);
    return RunStatement(query, Sql::DeleteStatusEvent, {{":id", id}});
}

bool StatusEvents::postpone(qint64 id, qint64 nextMs)
{
    return ChangeAndNotify(m_database, Sql::PostponeStatusEvent, {{":next", nextMs}, {":id", id}},
                           Sql::StatusChannel);
}

std::optional<qint64> StatusEvents::count() const
{
    return SelectNumber(m_database, Sql::CountStatusEvents);
}
