#pragma once

#include "store/database.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

// A message's status as the store and the HTTP API write it.
namespace MessageStatus {
inline constexpr char Queued[] = "queued";
inline constexpr char Sending[] = "sending";
inline constexpr char Sent[] = "sent";
inline constexpr char Failed[] = "failed";
inline constexpr char Expired[] = "expired";
inline constexpr char Unknown[] = "unknown";
} // namespace MessageStatus

struct NewMessage
{
    QString to;
    QString text;
    QString clientRef;
    // Milliseconds since 1970 UTC after which it is no longer sent; nullopt: never.
    std::optional<qint64> expiresAtMs;
};

struct StoredMessage
{
    qint64 id = 0;
    QString to;
    QString text;
    QString clientRef;
    QString status;
    QString reason;
    int attempts = 0;
    qint64 createdAtMs = 0;
    qint64 updatedAtMs = 0;
};

// A message the sender has claimed: its row says sending, committed, before it goes out.
struct ClaimedMessage
{
    qint64 id = 0;
    QString to;
    QString text;
    // Counting this one.
    int attempts = 0;
};

struct StatusCount
{
    QString status;
    qint64 count = 0;
};

// The messages to send and what became of them. Every change is one committed transaction;
// a function that returns false (or nullopt) changed nothing.
class Outbox
{
public:
    enum class AddStatus { Added, Repeated, Full, Failed };
    struct AddResult
    {
        AddStatus status = AddStatus::Failed;
        // Added: the answer written for the new rows; Repeated: the one kept for the key.
        QByteArray answer;
    };
    // The answer for the rows just added, given their ids in order; kept with the request key.
    using AnswerWriter = std::function<QByteArray(const QList<qint64> &ids)>;

    // A request that, seen again within lifeMs, adds nothing; an empty key: none.
    struct RequestKey
    {
        QString key;
        qint64 lifeMs = MostRequestKeyLifeMs;
    };
    // The longest time an answer is kept for a repeated request.
    static constexpr qint64 MostRequestKeyLifeMs = 24 * 3600 * 1000;

    Outbox(QSqlDatabase database, qint64 waitingLimit);

    // Adds the messages, all or none, unless the request key was seen within its life: then
    // nothing is added and the first answer comes back.
    AddResult add(const QList<NewMessage> &messages, const RequestKey &requestKey, qint64 nowMs,
                  const AnswerWriter &writeAnswer);

    // False when the store did not answer; found stays empty for an unknown id.
    bool find(qint64 id, std::optional<StoredMessage> *found) const;
    // Oldest first, ids above after; status empty for all.
    std::optional<QList<StoredMessage>> list(const QString &status, qint64 after, int limit) const;
    // The messages still waiting (queued, sending), by status: at most the outbox's limit.
    std::optional<QList<StatusCount>> countWaiting() const;

    // For the sender.
    // Marks the queued messages past their time expired; how many, or nullopt.
    std::optional<int> expireDue(qint64 nowMs);
    // The claim is committed before this returns true; false when the store did not answer
    // or did not commit. claimed stays empty when nothing is due.
    bool claimNext(qint64 nowMs, std::optional<ClaimedMessage> *claimed);
    // Makes change (one of the changes below) and claims the next message in one transaction:
    // one commit for both. False, and neither made, when the store did not answer.
    bool changeThenClaim(const std::function<bool()> &change, qint64 nowMs,
                         std::optional<ClaimedMessage> *claimed);
    // The request never went out: back to queued, the attempt not counted.
    bool release(qint64 id, qint64 nowMs);
    bool retryAt(qint64 id, const QString &reason, qint64 nextMs, qint64 nowMs);
    bool finish(qint64 id, const char *status, const QString &reason, qint64 nowMs);
    // At start: whatever was in flight when the program ended becomes unknown; how many.
    std::optional<int> markInFlightUnknown(qint64 nowMs);
    // When the first queued message is due and when the first expires; both empty when none
    // waits, or when the store did not answer.
    struct NextTimes
    {
        std::optional<qint64> dueMs;
        std::optional<qint64> expiryMs;
    };
    NextTimes nextTimes() const;

    // For the gateway's page.
    // Newest first, at most limit; status empty for all.
    std::optional<QList<StoredMessage>> listNewest(const QString &status, int limit) const;
    // Every status that has messages, with how many: one row a status, so at most six.
    std::optional<QList<StatusCount>> countByStatus() const;

private:
    // The claim's statement, inside a transaction that the caller commits.
    bool claimInTransaction(qint64 nowMs, std::optional<ClaimedMessage> *claimed);
    std::optional<QByteArray> keptAnswer(const RequestKey &requestKey, qint64 nowMs);
    std::optional<qint64> waitingCount();
    // Runs a change that ends waiting rows and adjusts their count by the rows it changed (or
    // forgets it, to count again, when the change failed); how many, nullopt on failure.
    std::optional<int> endWaiting(const char *statement, std::initializer_list<Binding> values);
    std::optional<qint64> insert(const NewMessage &message, qint64 nowMs);

    QSqlDatabase m_database;
    qint64 m_waitingLimit;
    // The queued and sending rows, counted once and then kept as this outbox, the one writer,
    // changes them, so that taking a message does not count a full outbox each time.
    std::optional<qint64> m_waiting;
};
