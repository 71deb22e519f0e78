/*
 * Stores incoming messages and hands out the pushes that are due for them, one at a time and under
 * a lease. add() writes a message and, if wanted, its push in one transaction; claimDuePush()
 * leases a due push and returns it with its message, after which pushDelivered() deletes it or
 * postponePush() gives it a new time. Failures of the database come back as nullopt or false,
 * mostly apart from an empty result.
 */
#include "store/inbox.h"

#include "store/database.h"
#include "store/statements.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// Reads by position, so the SELECTs passed with it must give their columns in this order: number,
// three texts, number.
IncomingMessage ReadIncoming(const QSqlQuery &query)
{
    return {query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toString(), query.value(4).toLongLong()};
}

} // namespace

// Keeps a pointer, so the store must outlive the inbox.
Inbox::Inbox(StoreDatabase &store) : m_store(&store), m_dialect(store.dialect()) {}

// The id in the message is not used; the database gives one. Without pushUntilMs no push is made.
std::optional<qint64> Inbox::add(const IncomingMessage &message, std::optional<qint64> pushUntilMs)
{
    Transaction transaction(m_store->connection());
    if (!transaction.started()) {
        return std::nullopt;
    }
    const std::optional<qint64> id = insert(message);
    if (!id) {
        return std::nullopt;
    }
    if (pushUntilMs) {
        if (!m_store->run(
                Sql::InsertPush,
                {{":id", *id}, {":now", message.receivedAtMs}, {":give_up_at", *pushUntilMs}}) ||
            !Notify(*m_store, Sql::PushesChannel)) {
            // Rolls the message back as well, so none is stored without the push asked for.
            return std::nullopt;
        }
    }
    if (!transaction.commit()) {
        return std::nullopt;
    }
    return id;
}

std::optional<QList<IncomingMessage>> Inbox::list(qint64 after, int limit) const
{
    // The statement is a temporary that lives until SelectRows() has read its rows.
    return SelectRows(
        m_store->run(Sql::SelectIncomingAfter, {{":after", after}, {":limit", limit}}),
        ReadIncoming);
}

std::optional<int> Inbox::dropLatePushes(qint64 nowMs)
{
    const RanStatement query = m_store->run(Sql::DeleteLatePushes, {{":now", nowMs}});
    if (!query) {
        return std::nullopt;
    }
    return query->numRowsAffected();
}

std::optional<qint64> Inbox::insert(const IncomingMessage &message)
{
    const RanStatement query =
        m_store->run(Sql::InsertIncoming, {{":sender", message.from},
                                           {":module_time", message.moduleTime},
                                           {":body", message.text},
                                           {":now", message.receivedAtMs}});
    // The INSERT hands the new id back as a row, so no row counts as a failure.
    if (!query || !query->next()) {
        return std::nullopt;
    }
    return query->value(0).toLongLong();
}

std::optional<PendingPush> Inbox::claimPush(const QString &gateway, qint64 nowMs, qint64 leaseMs)
{
    // The lease ends at nowMs + leaseMs: 100000 and 30000 give 130000.
    const RanStatement claim =
        m_store->run(Sql::TextFor(m_dialect, Sql::ClaimDuePush), {{":gateway", gateway},
                                                                  {":lease_until", nowMs + leaseMs},
                                                                  {":now", nowMs},
                                                                  {":now2", nowMs}});
    if (!claim) {
        return std::nullopt;
    }
    PendingPush claimed;
    // With nothing due, the id is left as constructed; claimDuePush() takes 0 for that, so no
    // stored message may have the id 0.
    if (claim->next()) {
        claimed.message.id = claim->value(0).toLongLong();
        claimed.attempts = claim->value(1).toInt();
    }
    return claimed;
}

bool Inbox::claimDuePush(const QString &gateway, qint64 nowMs, qint64 leaseMs,
                         std::optional<PendingPush> *due)
{
    // Cleared first, so a failure leaves it empty. True with an empty result means that nothing is
    // due.
    due->reset();
    Transaction transaction(m_store->connection());
    if (!transaction.started()) {
        return false;
    }
    const std::optional<PendingPush> claimed = claimPush(gateway, nowMs, leaseMs);
    if (!claimed) {
        return false;
    }
    if (claimed->message.id == 0) {
        return true;
    }
    const auto incoming =
        SelectRows(m_store->run(Sql::SelectIncoming, {{":id", claimed->message.id}}), ReadIncoming);
    // The push is handed out once its lease is committed; if the message cannot be read, the claim
    // is undone.
    if (!incoming || incoming->isEmpty() || !transaction.commit()) {
        return false;
    }
    *due = PendingPush{incoming->first(), claimed->attempts};
    return true;
}

std::optional<qint64> Inbox::nextPushDueMs() const
{
    // nullopt stands for no pending push as well as for a failed query.
    return SelectNumber(*m_store, Sql::NextPushDue);
}

bool Inbox::pushDelivered(qint64 id)
{
    // Also true when the push is already gone, as deleting no row is no error.
    return bool(m_store->run(Sql::DeletePush, {{":id", id}}));
}

bool Inbox::postponePush(qint64 id, qint64 nextMs)
{
    // The new time and the notice share a commit, so a listener that hears it can read the new
    // time.
    return ChangeAndNotify(*m_store, Sql::PostponePush, {{":next", nextMs}, {":id", id}},
                           Sql::PushesChannel);
}

std::optional<QList<IncomingMessage>> Inbox::listNewest(int limit) const
{
    return SelectRows(m_store->run(Sql::SelectNewestIncoming, {{":limit", limit}}), ReadIncoming);
}
