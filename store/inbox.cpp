#include "store/inbox.h"

#include "store/database.h"
#include "store/statements.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

IncomingMessage ReadIncoming(const QSqlQuery &query)
{
    return {query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toString(), query.value(4).toLongLong()};
}

} // namespace

Inbox::Inbox(QSqlDatabase database)
    : m_database(std::move(database)), m_dialect(DialectOf(m_database))
{}

std::optional<qint64> Inbox::add(const IncomingMessage &message, std::optional<qint64> pushUntilMs)
{
    Transaction transaction(m_database);
    QSqlQuery query(m_database);
    if (!transaction.started() ||
        !RunStatement(query, Sql::InsertIncoming,
                      {{":sender", message.from},
                       {":module_time", message.moduleTime},
                       {":body", message.text},
                       {":now", message.receivedAtMs}}) ||
        !query.next()) {
        return std::nullopt;
    }
    const qint64 id = query.value(0).toLongLong();
    query.finish();
    if (pushUntilMs) {
        QSqlQuery push(m_database);
        if (!RunStatement(
                push, Sql::InsertPush,
                {{":id", id}, {":now", message.receivedAtMs}, {":give_up_at", *pushUntilMs}}) ||
            !Notify(m_database, Sql::PushesChannel)) {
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
    return SelectRows(m_database, Sql::SelectIncomingAfter, {{":after", after}, {":limit", limit}},
                      ReadIncoming);
}

std::optional<int> Inbox::dropLatePushes(qint64 nowMs)
{
    QSqlQuery query(m_database);
    if (!RunStatement(query, Sql::DeleteLatePushes, {{":now", nowMs}})) {
        return std::nullopt;
    }
    return query.numRowsAffected();
}

bool Inbox::claimDuePush(const QString &gateway, qint64 nowMs, qint64 leaseMs,
                         std::optional<PendingPush> *due)
{
    due->reset();
    Transaction transaction(m_database);
    QSqlQuery claim(m_database);
    if (!transaction.started() || !RunStatement(claim, Sql::TextFor(m_dialect, Sql::ClaimDuePush),
                                                {{":gateway", gateway},
                                                 {":lease_until", nowMs + leaseMs},
                                                 {":now", nowMs},
                                                 {":now2", nowMs}})) {
        return false;
    }
    if (!claim.next()) {
        return true;
    }
    const qint64 id = claim.value(0).toLongLong();
    const int attempts = claim.value(1).toInt();
    claim.finish();
    QSqlQuery message(m_database);
    if (!RunStatement(message, Sql::SelectIncoming, {{":id", id}}) || !message.next()) {
        return false;
    }
    const IncomingMessage incoming = ReadIncoming(message);
    message.finish();
    if (!transaction.commit()) {
        return false;
    }
    *due = PendingPush{incoming, attempts};
    return true;
}

std::optional<qint64> Inbox::nextPushDueMs() const
{
    return SelectNumber(m_database, Sql::NextPushDue);
}

bool Inbox::pushDelivered(qint64 id)
{
    QSqlQuery query(m_database);
    return RunStatement(query, Sql::DeletePush, {{":id", id}});
}

bool Inbox::postponePush(qint64 id, qint64 nextMs)
{
    return ChangeAndNotify(m_database, Sql::PostponePush, {{":next", nextMs}, {":id", id}},
                           Sql::PushesChannel);
}

std::optional<QList<IncomingMessage>> Inbox::listNewest(int limit) const
{
    return SelectRows(m_database, Sql::SelectNewestIncoming, {{":limit", limit}}, ReadIncoming);
}
