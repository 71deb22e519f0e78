/*
 * Turns calls on the message queue into SQL statements and their results back into structs. A row
 * is inserted by add, taken by a claim, and then released, put off for a retry or finished by its
 * claimer; expiry, cancelling and run-out leases move rows as well. Where several statements
 * belong together they share one Transaction, and a step that fails returns before the commit.
 * Changes that take rows out of the waiting ones go through endWaiting, which keeps the cached
 * m_waiting in step; a path that may roll back after it must reset that count. In nested
 * optionals, the outer one says whether the store answered and the inner one whether there was a
 * value.
 */
#include "store/outbox.h"

#include "store/database.h"
#include "store/statements.h"

#include <QSqlQuery>
#include <QVariant>

#include <iterator>

namespace {

// Binds an empty text as a typed NULL. A NULL read back with toString is empty again, so callers
// see no difference between the two.
QVariant TextOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

// Binds a missing time as NULL and not as 0, since 0 is itself a time (the start of 1970).
QVariant OptionalTime(const std::optional<qint64> &ms)
{
    return ms ? QVariant(*ms) : QVariant(QMetaType(QMetaType::LongLong));
}

// Reads the columns by position, so the select of one message and those of the lists must give
// them in exactly this order. A column added in the middle of one of them would shift every field
// after it.
StoredMessage ReadMessage(const QSqlQuery &query)
{
    StoredMessage message;
    message.id = query.value(0).toLongLong();
    message.to = query.value(1).toString();
    message.text = query.value(2).toString();
    message.clientRef = query.value(3).toString();
    message.status = query.value(4).toString();
    message.reason = query.value(5).toString();
    message.attempts = query.value(6).toInt();
    message.createdAtMs = query.value(7).toLongLong();
    message.updatedAtMs = query.value(8).toLongLong();
    message.module = query.value(9).toString();
    message.client = query.value(10).toString();
    // A NULL converts to 0 without an error, so it is tested first: otherwise a message without a
    // send time would show one in 1970.
    if (!query.value(11).isNull()) {
        message.sendAtMs = query.value(11).toLongLong();
    }
    message.via = query.value(12).toString();
    message.urgent = query.value(13).toInt() != 0;
    return message;
}

// A status and how many messages have it.
StatusCount ReadStatusCount(const QSqlQuery &query)
{
    return {query.value(0).toString(), query.value(1).toLongLong()};
}

// One statement in a transaction of its own (SQLite commits it as one by itself).
bool RunChange(StoreDatabase &store, const char *statement, std::initializer_list<Binding> values)
{
    // True says that the statement ran, not that it changed a row. Callers that need to know the
    // difference use RunCounted.
    return bool(store.run(statement, values));
}

// How many rows the change changed; nullopt when it failed.
std::optional<int> RunCounted(StoreDatabase &store, const char *statement,
                              std::initializer_list<Binding> values)
{
    const RanStatement query = store.run(statement, values);
    if (!query) {
        return std::nullopt;
    }
    // 0 is a success that matched no row; callers must not take it for a failure.
    return query->numRowsAffected();
}

// The columns a list may be filtered by, each with the name its value is bound by.
struct FilterColumn
{
    // The column and the bound name are pasted into the SQL text, so they must stay constants from
    // the table below; what a caller filters by is only ever bound.
    const char *column;
    const char *bound;
    QString MessageFilter::*value;
};
// The position here is the filter's bit: status 1, client 2, recipient 4. Both the texts and the
// bound values are made by walking this table, so a new filter needs only a row here, and it
// doubles the number of texts.
constexpr FilterColumn FilterColumns[] = {
    {"status", ":status", &MessageFilter::status},
    {"client", ":client", &MessageFilter::client},
    {"recipient", ":to", &MessageFilter::to},
};

// The statement of a list with these filters (a bit for each of FilterColumns).
QByteArray ListText(unsigned filters, bool newestFirst)
{
    // The base text must end inside a WHERE condition, since each filter is added with AND. With
    // filters 5 (status and recipient) it gains " AND status = :status AND recipient = :to" before
    // the ending that sets the order.
    QByteArray text = Sql::ListMessages;
    for (std::size_t i = 0; i < std::size(FilterColumns); ++i) {
        if (filters & (1u << i)) {
            text += QByteArray(" AND ") + FilterColumns[i].column + " = " + FilterColumns[i].bound;
        }
    }
    return text + (newestFirst ? Sql::ListMessagesNewestFirst : Sql::ListMessagesOldestFirst);
}

// Each list's text, where the statement run keeps it: [filters * 2 + newest first].
const char *ListStatementText(unsigned filters, bool newestFirst)
{
    // Made once, at the first call, and not changed after, so the pointers handed out stay valid
    // while the program runs. A text built for each call would be gone before ListStatement, which
    // holds a bare pointer, is used. Three filters make 8 sets, each in two orders: 16 texts.
    static const QList<QByteArray> texts = [] {
        QList<QByteArray> made;
        for (unsigned set = 0; set < 1u << std::size(FilterColumns); ++set) {
            made.append(ListText(set, false));
            made.append(ListText(set, true));
        }
        return made;
    }();
    // Must match the order of the appends above: set 5 was appended as entries 10 and 11, so
    // filters 5 with newest first is 5 * 2 + 1 = 11.
    return texts[filters * 2 + (newestFirst ? 1 : 0)].constData();
}

} // namespace

// Keeps a pointer to the store, which must outlive the outbox. m_waiting starts empty, so the
// first add that gets as far as the limit counts the rows.
Outbox::Outbox(StoreDatabase &store, qint64 waitingLimit)
    : m_store(&store), m_dialect(store.dialect()), m_waitingLimit(waitingLimit)
{}

// The key lookup, the limit check, the inserts and the kept answer are one transaction, so a key
// is never kept without its messages. A plain return of {} is AddStatus::Failed, the default of
// AddResult.
Outbox::AddResult Outbox::add(const QList<NewMessage> &messages, const RequestKey &requestKey,
                              qint64 nowMs, const AnswerWriter &writeAnswer)
{
    Transaction transaction(m_store->connection());
    if (!transaction.started()) {
        return {};
    }
    // Comes before the key and the count are read: two adders that read the same count could
    // otherwise both find room and together pass the limit. The text is null for a dialect that
    // has no such statement.
    const char *lock = Sql::TextFor(m_dialect, Sql::LockAdding);
    if (lock && !RunChange(*m_store, lock, {})) {
        return {};
    }
    if (!requestKey.key.isEmpty()) {
        const std::optional<std::optional<KeptAnswer>> kept = keptAnswer(requestKey, nowMs);
        if (!kept) {
            return {};
        }
        if (const std::optional<KeptAnswer> &answer = *kept) {
            // A row written before fingerprints were kept has none, and its key is taken for
            // a retry, as it was when the row was written; so is a key any request may
            // repeat (a notification posted again).
            const bool same = answer->fingerprint.isEmpty() || requestKey.fingerprint.isEmpty() ||
                              answer->fingerprint == requestKey.fingerprint;
            // Both outcomes leave before the limit is checked, so a repeated request gets its
            // first answer even when the outbox is full.
            return same ? AddResult{AddStatus::Repeated, answer->answer}
                        : AddResult{AddStatus::Reused, {}};
        }
    }
    const std::optional<qint64> waiting = waitingCount();
    if (!waiting) {
        return {};
    }
    // The batch fits whole or not at all. With a limit of 100 and 98 waiting, two messages fit
    // exactly (100), while three (101) are all refused.
    if (*waiting + messages.size() > m_waitingLimit) {
        return {AddStatus::Full, {}};
    }
    QList<qint64> ids;
    for (const NewMessage &message : messages) {
        const std::optional<qint64> id = insert(message, nowMs);
        if (!id) {
            return {};
        }
        ids.append(*id);
    }
    // Written before the commit because the answer is stored in the same transaction as the rows
    // it names. The writer must not treat the messages as added yet: a later step can still fail.
    const QByteArray answer = writeAnswer(ids);
    if (!requestKey.key.isEmpty() &&
        !RunChange(*m_store, Sql::InsertRequestKey,
                   {{":key", requestKey.key},
                    {":answer", QString::fromUtf8(answer)},
                    {":fingerprint", TextOrNull(QString::fromLatin1(requestKey.fingerprint))},
                    {":now", nowMs}})) {
        return {};
    }
    // A failed notification fails the add too. After a failed commit the cached count is dropped
    // and taken from the table again.
    if (!Notify(*m_store, Sql::OutboxChannel) || !transaction.commit()) {
        m_waiting.reset();
        return {};
    }
    // The count grows only after the commit, so the earlier returns have nothing to undo. It is
    // empty for PostgreSQL, where nothing is kept.
    if (m_waiting) {
        *m_waiting += messages.size();
    }
    return {AddStatus::Added, answer};
}

// Empty when the key is new; nullopt when the store did not answer. Keys past their life
// are forgotten here, where the table is written anyway.
std::optional<std::optional<Outbox::KeptAnswer>> Outbox::keptAnswer(const RequestKey &requestKey,
                                                                    qint64 nowMs)
{
    // Two ages apply: any key older than the longest life goes, and this key goes already when
    // older than its own lifeMs. With a life of one hour, a key kept two hours ago passes the
    // first delete, falls to the second and counts as new, so add can insert it again.
    const qint64 oldest = nowMs - MostRequestKeyLifeMs;
    const qint64 since = nowMs - requestKey.lifeMs;
    if (!RunChange(*m_store, Sql::DeleteOldRequestKeys, {{":since", oldest}}) ||
        !RunChange(*m_store, Sql::DeleteStaleRequestKey,
                   {{":key", requestKey.key}, {":since", since}})) {
        return std::nullopt;
    }
    const RanStatement query = m_store->run(Sql::SelectRequestKey, {{":key", requestKey.key}});
    if (!query) {
        return std::nullopt;
    }
    if (!query->next()) {
        // The inner type is spelled out because a bare nullopt would make the outer optional empty
        // and report a failure instead of a new key.
        return std::optional<KeptAnswer>();
    }
    return std::optional<KeptAnswer>(
        KeptAnswer{query->value(0).toString().toUtf8(), query->value(1).toString().toLatin1()});
}

std::optional<qint64> Outbox::waitingCount()
{
    if (m_waiting) {
        return m_waiting;
    }
    const RanStatement query = m_store->run(Sql::CountWaiting, {});
    // A count gives a row even for an empty table, so no row at all is taken as a failure.
    if (!query || !query->next()) {
        return std::nullopt;
    }
    const qint64 count = query->value(0).toLongLong();
    // Only with a single writer can the count be trusted later; with several, another gateway's
    // rows would be missed.
    if (m_dialect == Sql::Dialect::Sqlite) {
        m_waiting = count;
    }
    return count;
}

// For statements that take rows out of queued or sending. A change between those two states must
// not come through here, or the count would fall while the row still waits. The count is lowered
// before any commit, so a caller with a transaction of its own must reset m_waiting when that
// fails.
std::optional<int> Outbox::endWaiting(const char *statement, std::initializer_list<Binding> values)
{
    const std::optional<int> count = RunCounted(*m_store, statement, values);
    if (!count) {
        m_waiting.reset();
    } else if (m_waiting) {
        *m_waiting -= *count;
    }
    return count;
}

std::optional<qint64> Outbox::insert(const NewMessage &message, qint64 nowMs)
{
    // The value bound to :first is the later of now and the send time: at 800, a send time of 1000
    // gives 1000, while one of 500, already past, gives 800.
    const RanStatement query =
        m_store->run(Sql::TextFor(m_dialect, Sql::InsertMessage),
                     {{":recipient", message.to},
                      {":body", message.text},
                      {":client_ref", TextOrNull(message.clientRef)},
                      {":client", TextOrNull(message.client)},
                      {":via", TextOrNull(message.via)},
                      {":urgent", message.urgent ? 1 : 0},
                      {":send_at", OptionalTime(message.sendAtMs)},
                      {":first", message.sendAtMs ? qMax(nowMs, *message.sendAtMs) : nowMs},
                      {":expires_at", OptionalTime(message.expiresAtMs)},
                      {":now2", nowMs},
                      {":now3", nowMs}});
    if (!query) {
        return std::nullopt;
    }
    // SQLite reports the new id through the driver; the statement of the other dialect returns it
    // as a row.
    if (m_dialect == Sql::Dialect::Sqlite) {
        return query->lastInsertId().toLongLong();
    }
    if (!query->next()) {
        return std::nullopt;
    }
    return query->value(0).toLongLong();
}

bool Outbox::find(qint64 id, std::optional<StoredMessage> *found) const
{
    const RanStatement query = m_store->run(Sql::SelectMessage, {{":id", id}});
    if (!query) {
        return false;
    }
    *found = query->next() ? std::optional(ReadMessage(*query)) : std::nullopt;
    return true;
}

// Changes first and reads after, in one transaction, so the row returned is the one the change
// left. The number of rows changed tells cancelled from not cancellable, and the read tells
// whether the id exists: 0 changed with a row found means it was in flight or had ended.
Outbox::CancelResult Outbox::cancel(qint64 id, qint64 nowMs)
{
    Transaction transaction(m_store->connection());
    if (!transaction.started()) {
        return {};
    }
    const std::optional<int> cancelled =
        endWaiting(Sql::CancelMessage, {{":now", nowMs}, {":id", id}});
    std::optional<StoredMessage> message;
    // endWaiting may have lowered the count already, for a change that now does not stand.
    if (!cancelled || !find(id, &message) || !transaction.commit()) {
        m_waiting.reset();
        return {};
    }
    if (!message) {
        return {CancelStatus::Missing, {}};
    }
    return {*cancelled > 0 ? CancelStatus::Cancelled : CancelStatus::NotCancellable, message};
}

std::optional<QList<StoredMessage>> Outbox::list(const MessageFilter &filter, qint64 after,
                                                 int limit) const
{
    const ListStatement statement = listStatement(filter, after, limit, false);
    return SelectRows(m_store->runPlannedForValues(statement.text, statement.values), ReadMessage);
}

std::optional<QList<StatusCount>> Outbox::countWaiting() const
{
    return SelectRows(m_store->run(Sql::CountWaitingByStatus, {}), ReadStatusCount);
}

std::optional<QList<RouteCount>> Outbox::countQueuedByRoute() const
{
    return SelectRows(m_store->run(Sql::CountQueuedByRoute, {}), [](const QSqlQuery &query) {
        return RouteCount{query.value(0).toString(), query.value(1).toInt() != 0,
                          query.value(2).toLongLong()};
    });
}

std::optional<int> Outbox::expireDue(qint64 nowMs)
{
    return endWaiting(Sql::ExpireMessages, {{":now", nowMs}, {":now2", nowMs}});
}

// In a transaction of its own, so that the commit's outcome is seen: in autocommit mode
// SQLite would commit when the statement is reset, and a commit that failed there (a full
// disk) would go unnoticed, the message sent while its row still says queued.
bool Outbox::claimNext(const Claimer &claimer, qint64 nowMs, std::optional<ClaimedMessage> *claimed)
{
    // Passes a change that does nothing and succeeds, so that a plain claim takes the same path
    // and has the same handling of a failed commit.
    return changeThenClaim([] { return true; }, claimer, nowMs, claimed);
}

// One statement both marks the row and returns it, so there is no gap between choosing a message
// and holding it. :any_urgency is 1 for a claimer that takes all messages and 0 for one held to
// urgent ones. A claim at 1000 with a lease of 60000 holds until 61000.
bool Outbox::claimInTransaction(const Claimer &claimer, qint64 nowMs,
                                std::optional<ClaimedMessage> *claimed)
{
    const RanStatement query = m_store->run(Sql::TextFor(m_dialect, Sql::ClaimNextMessage),
                                            {{":now", nowMs},
                                             {":gateway", claimer.gateway},
                                             {":module", claimer.module},
                                             {":lease_until", nowMs + claimer.leaseMs},
                                             {":going_out_at", nowMs},
                                             {":now2", nowMs},
                                             {":now3", nowMs},
                                             {":now4", nowMs},
                                             {":module2", claimer.module},
                                             {":any_urgency", claimer.urgentOnly ? 0 : 1}});
    if (!query) {
        return false;
    }
    // Cleared first, so that a caller that reuses the variable does not send an earlier message
    // again when nothing is due.
    claimed->reset();
    if (query->next()) {
        *claimed = ClaimedMessage{query->value(0).toLongLong(), query->value(1).toString(),
                                  query->value(2).toString(), query->value(3).toInt()};
    }
    return true;
}

// The change runs inside this transaction, before the claim, which therefore sees the rows as the
// change left them. It should be release, retryAt or finish, which open no transaction of their
// own.
bool Outbox::changeThenClaim(const std::function<bool()> &change, const Claimer &claimer,
                             qint64 nowMs, std::optional<ClaimedMessage> *claimed)
{
    Transaction transaction(m_store->connection());
    if (!transaction.started() || !change() || !claimInTransaction(claimer, nowMs, claimed) ||
        !transaction.commit()) {
        // The count may have followed a change that was rolled back.
        m_waiting.reset();
        // The claim may have filled this before the commit failed. Left set, it could be sent
        // although its row does not say so.
        claimed->reset();
        return false;
    }
    return true;
}

std::optional<int> Outbox::renewLeases(const QString &gateway, qint64 nowMs, qint64 leaseMs)
{
    return RunCounted(*m_store, Sql::RenewLeases,
                      {{":lease_until", nowMs + leaseMs}, {":gateway", gateway}, {":now", nowMs}});
}

std::optional<QStringList> Outbox::recordModules(const QString &gateway, const QStringList &modules,
                                                 qint64 nowMs, qint64 withinMs)
{
    // No text means that the dialect keeps no record of modules; the caller still gets a sorted
    // list.
    const char *record = Sql::TextFor(m_dialect, Sql::RecordModule);
    if (!record) {
        QStringList own = modules;
        own.sort();
        return own;
    }
    Transaction transaction(m_store->connection());
    if (!transaction.started()) {
        return std::nullopt;
    }
    // Written before the select below and in the same transaction, so the gateway's own modules
    // are among those seen.
    for (const QString &module : modules) {
        if (!RunChange(*m_store, record,
                       {{":name", module}, {":gateway", gateway}, {":now", nowMs}})) {
            return std::nullopt;
        }
    }
    const auto seen = SelectRows(m_store->run(Sql::TextFor(m_dialect, Sql::SelectModulesSeen),
                                              {{":since", nowMs - withinMs}}),
                                 [](const QSqlQuery &query) { return query.value(0).toString(); });
    if (!seen || !transaction.commit()) {
        return std::nullopt;
    }
    return QStringList(*seen);
}

std::optional<Outbox::LeaseEnds> Outbox::endExpiredLeases(qint64 nowMs)
{
    Transaction transaction(m_store->connection());
    if (!transaction.started()) {
        return std::nullopt;
    }
    // Requeued rows go from sending to queued and still wait, so they are only counted here; those
    // that become unknown stop waiting and go through endWaiting.
    const std::optional<int> queued =
        RunCounted(*m_store, Sql::RequeueExpiredLeases, {{":now", nowMs}, {":now2", nowMs}});
    const std::optional<int> unknown =
        queued ? endWaiting(Sql::UnknownAfterExpiredLeases, {{":now", nowMs}, {":now2", nowMs}})
               : std::nullopt;
    // Senders are told only when something was queued again. Reading *queued is valid here, since
    // unknown is set only when the first change succeeded.
    if (!unknown || (*queued > 0 && !Notify(*m_store, Sql::OutboxChannel)) ||
        !transaction.commit()) {
        m_waiting.reset();
        return std::nullopt;
    }
    return LeaseEnds{*queued, *unknown};
}

// The gateway and module are bound along with the id, so a late release does not touch a row that
// another claimer holds by now. The row goes on waiting, and m_waiting stays as it is.
bool Outbox::release(qint64 id, const Claimer &claimer, qint64 nowMs)
{
    return RunChange(
        *m_store, Sql::ReleaseMessage,
        {{":now", nowMs}, {":id", id}, {":gateway", claimer.gateway}, {":module", claimer.module}});
}

// The row is queued again with nextMs as the time it is next due, so like release it leaves
// m_waiting alone.
bool Outbox::retryAt(qint64 id, const Claimer &claimer, const QString &reason, qint64 nextMs,
                     qint64 nowMs)
{
    return RunChange(*m_store, Sql::RetryMessage,
                     {{":reason", reason},
                      {":next", nextMs},
                      {":now", nowMs},
                      {":id", id},
                      {":gateway", claimer.gateway},
                      {":module", claimer.module}});
}

bool Outbox::finish(qint64 id, const Claimer &claimer, const char *status, const QString &reason,
                    qint64 nowMs)
{
    // Shared by both statements below. An initializer_list does not own its values, so it must not
    // be stored or returned from here.
    const std::initializer_list<Binding> values = {{":status", QString::fromLatin1(status)},
                                                   {":reason", TextOrNull(reason)},
                                                   {":now", nowMs},
                                                   {":id", id},
                                                   {":gateway", claimer.gateway},
                                                   {":module", claimer.module}};
    const std::optional<int> finished = endWaiting(Sql::FinishMessage, values);
    if (!finished) {
        return false;
    }
    // Only sent and failed are answers that settle what became of the request; any other status
    // must not replace an unknown.
    const bool answer =
        qstrcmp(status, MessageStatus::Sent) == 0 || qstrcmp(status, MessageStatus::Failed) == 0;
    // The second statement runs only when the first matched no row, as after the lease ran out and
    // the row became unknown. That row left the waiting count then, so it is changed through
    // RunChange: endWaiting would subtract it twice.
    return *finished > 0 || !answer || RunChange(*m_store, Sql::FinishAfterLease, values);
}

// Bound to this gateway alone, and without regard to its leases: claims from before a restart are
// settled at once, even when their leases still run.
std::optional<int> Outbox::markInFlightUnknown(const QString &gateway, qint64 nowMs)
{
    Transaction transaction(m_store->connection());
    const std::optional<int> queued =
        transaction.started()
            ? RunCounted(*m_store, Sql::RequeueNotGoneOut, {{":now", nowMs}, {":gateway", gateway}})
            : std::nullopt;
    // Nothing has touched the waiting count yet, so it need not be reset here as it is below.
    if (!queued) {
        return std::nullopt;
    }
    const std::optional<int> unknown =
        endWaiting(Sql::MarkInFlightUnknown, {{":now", nowMs}, {":gateway", gateway}});
    if (!unknown || (*queued > 0 && !Notify(*m_store, Sql::OutboxChannel)) ||
        !transaction.commit()) {
        m_waiting.reset();
        return std::nullopt;
    }
    return unknown;
}

Outbox::NextTimes Outbox::nextTimes(const QString &module) const
{
    // An empty module sets :any_module to 1, which lifts the condition on the module. The expiry
    // takes no module: a message expires whichever module it waits for.
    return {SelectNumber(*m_store, Sql::NextMessageDue,
                         {{":any_module", module.isEmpty() ? 1 : 0}, {":module", module}}),
            SelectNumber(*m_store, Sql::NextMessageExpiry, {})};
}

std::optional<qint64> Outbox::nextUrgentDue(const QString &module) const
{
    return SelectNumber(*m_store, Sql::NextUrgentMessageDue, {{":module", module}});
}

std::optional<std::optional<qint64>> Outbox::handedOutAt(const QString &module, int newest,
                                                         qint64 sinceMs) const
{
    // Skips the newer ones to reach the one asked for: newest 1 skips none, newest 5 skips four.
    // newest must be at least 1.
    const auto times =
        SelectRows(m_store->run(Sql::NthHandedOut,
                                {{":module", module}, {":since", sinceMs}, {":skip", newest - 1}}),
                   [](const QSqlQuery &query) { return query.value(0).toLongLong(); });
    if (!times) {
        return std::nullopt;
    }
    return times->isEmpty() ? std::optional<qint64>() : std::optional(times->first());
}

std::optional<QList<StoredMessage>> Outbox::listNewest(const MessageFilter &filter, int limit) const
{
    // The text is shared with list and has :after in it as well; 0 lets all ids through, as they
    // are above it.
    const ListStatement statement = listStatement(filter, 0, limit, true);
    return SelectRows(m_store->runPlannedForValues(statement.text, statement.values), ReadMessage);
}

Outbox::ListStatement Outbox::listStatement(const MessageFilter &filter, qint64 after, int limit,
                                            bool newestFirst)
{
    ListStatement statement{nullptr, {{":after", after}, {":limit", limit}}};
    unsigned filters = 0;
    for (std::size_t i = 0; i < std::size(FilterColumns); ++i) {
        const QString &value = filter.*FilterColumns[i].value;
        if (!value.isEmpty()) {
            // The bit and the bound value are set together, so the values match the placeholders
            // in the chosen text. A status and a recipient give 1 + 4 = 5, with :status and :to
            // bound after :after and :limit.
            filters |= 1u << i;
            statement.values.append({FilterColumns[i].bound, value});
        }
    }
    statement.text = ListStatementText(filters, newestFirst);
    return statement;
}

// One query for each status, in the order given, so a status without messages still gets its entry
// with 0. The queries share no transaction: a message that changes status between two of them can
// be counted twice or not at all.
std::optional<QList<StatusCount>> Outbox::countEach(const QStringList &statuses, qint64 most) const
{
    QList<StatusCount> counts;
    for (const QString &status : statuses) {
        const auto count = SelectRows(
            m_store->run(Sql::CountMessagesWithStatus, {{":status", status}, {":most", most}}),
            [](const QSqlQuery &query) { return query.value(0).toLongLong(); });
        if (!count || count->isEmpty()) {
            return std::nullopt;
        }
        counts.append({status, count->first()});
    }
    return counts;
}
