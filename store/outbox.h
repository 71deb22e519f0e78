#pragma once

#include "store/database.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
// Ended by a caller while it was still queued; never sent.
inline constexpr char Cancelled[] = "cancelled";
} // namespace MessageStatus

// Why a message failed, as the store and the HTTP API write it.
namespace MessageReason {
inline constexpr char TooLong[] = "too-long";
inline constexpr char ModuleFailed[] = "module-failed";
inline constexpr char ModuleTimeout[] = "module-timeout";
inline constexpr char ModuleBusy[] = "module-busy";
} // namespace MessageReason

// Why a queued message waits, as the HTTP API writes it.
namespace MessageWaitReason {
inline constexpr char Limit[] = "limit";
inline constexpr char SendWindow[] = "send-window";
} // namespace MessageWaitReason

// Why a queued message waits, the time it may go, and the module it waits for.
struct MessageWait
{
    QString reason;
    qint64 untilMs = 0;
    QString module;
};

struct NewMessage
{
    QString to;
    QString text;
    QString clientRef;
    // Milliseconds since 1970 UTC after which it is no longer sent; nullopt: never.
    std::optional<qint64> expiresAtMs;
    // The module it must go through; empty: any.
    QString via;
    // The name of the token it was posted with; empty: none was needed.
    QString client{};
    // Milliseconds since 1970 UTC before which it is not sent; nullopt: at once.
    std::optional<qint64> sendAtMs{};
    // It passes the send windows (never a limit).
    bool urgent = false;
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
    // The module that took it last; empty while none did.
    QString module;
    QString client;
    std::optional<qint64> sendAtMs;
    // The module it must go through; empty: any.
    QString via;
    bool urgent = false;
};

// Who takes a message: one module of one gateway, holding it for leaseMs at a time. Leases
// are written and read in each gateway's own clock, so gateways that share a database keep
// their clocks together (NTP) to well within a lease; a clock off by more ends another's
// leases early or late, but never has a message sent twice.
struct Claimer
{
    QString gateway;
    QString module;
    qint64 leaseMs = 60000;
    // Outside the module's send window only urgent messages are claimed.
    bool urgentOnly = false;
};

// A message the sender has claimed: its row says sending, with the claimer and the lease,
// committed, before it goes out. The claim marks the request going out itself, since the
// sender writes it as soon as the claim is committed: one commit a message. A crash between
// that commit and the send leaves the message unknown rather than queued.
struct ClaimedMessage
{
    qint64 id = 0;
    QString to;
    QString text;
    // Counting this one.
    int attempts = 0;
};

// Which messages a list gives: those whose columns equal each value not empty.
struct MessageFilter
{
    QString status;
    QString client{};
    QString to{};
};

struct StatusCount
{
    QString status;
    qint64 count = 0;
};

// How many queued messages must go through a module (via; empty: any) and are urgent or not.
struct RouteCount
{
    QString via;
    bool urgent = false;
    qint64 count = 0;
};

// The messages to send and what became of them. Every change is one committed transaction;
// a function that returns false (or nullopt) changed nothing.
class Outbox
{
public:
    // Reused: the key was seen within its life with another request; nothing is added.
    enum class AddStatus { Added, Repeated, Reused, Full, Failed };
    struct AddResult
    {
        AddStatus status = AddStatus::Failed;
        // Added: the answer written for the new rows; Repeated: the one kept for the key.
        QByteArray answer;
    };
    // The answer for the rows just added, given their ids in order; kept with the request key.
    using AnswerWriter = std::function<QByteArray(const QList<qint64> &ids)>;

    // A request that, seen again within lifeMs, adds nothing; an empty key: none. The key
    // seen with another fingerprint is Reused; an empty fingerprint, or none kept, matches
    // any.
    struct RequestKey
    {
        QString key;
        qint64 lifeMs = MostRequestKeyLifeMs;
        QByteArray fingerprint;
    };
    // The longest time an answer is kept for a repeated request.
    static constexpr qint64 MostRequestKeyLifeMs = 24 * 3600 * 1000;

    Outbox(StoreDatabase &store, qint64 waitingLimit);

    // Adds the messages, all or none, unless the request key was seen within its life: then
    // nothing is added and the first answer comes back. An add, and the ends of leases and the
    // start that queue messages again, tell Sql::OutboxChannel.
    AddResult add(const QList<NewMessage> &messages, const RequestKey &requestKey, qint64 nowMs,
                  const AnswerWriter &writeAnswer);

    // Cancelled: the message was queued and is cancelled now; NotCancellable: it is in flight
    // or ended; Missing: no such id; Failed: the store did not answer.
    enum class CancelStatus { Cancelled, NotCancellable, Missing, Failed };
    struct CancelResult
    {
        CancelStatus status = CancelStatus::Failed;
        // The message as it stands after the cancel; empty for Missing and Failed.
        std::optional<StoredMessage> message;
    };
    // Ends a queued message as cancelled, in one statement that a claim racing it cannot
    // interleave with: the message is either cancelled or claimed, never both.
    CancelResult cancel(qint64 id, qint64 nowMs);

    // False when the store did not answer; found stays empty for an unknown id.
    bool find(qint64 id, std::optional<StoredMessage> *found) const;
    // Oldest first, ids above after.
    std::optional<QList<StoredMessage>> list(const MessageFilter &filter, qint64 after,
                                             int limit) const;
    // The messages still waiting (queued, sending), by status: at most the outbox's limit.
    std::optional<QList<StatusCount>> countWaiting() const;
    // The queued messages by via and urgency: at most the outbox's limit.
    std::optional<QList<RouteCount>> countQueuedByRoute() const;

    // For the senders. Several claimers (the modules of several gateways on one PostgreSQL)
    // never get the same message. The changes of a claimed message (release, retryAt, finish)
    // change nothing, and still return true, when the row is no longer the claimer's.
    // Marks the queued messages past their time expired; how many, or nullopt.
    std::optional<int> expireDue(qint64 nowMs);
    // The next message due that the claimer's module may send (its via empty or that module),
    // held until nowMs + leaseMs. The claim is committed before this returns true; false when
    // the store did not answer or did not commit. claimed stays empty when nothing is due.
    bool claimNext(const Claimer &claimer, qint64 nowMs, std::optional<ClaimedMessage> *claimed);
    // Makes change (one of the changes below) and claims the next message in one transaction:
    // one commit for both. False, and neither made, when the store did not answer.
    bool changeThenClaim(const std::function<bool()> &change, const Claimer &claimer, qint64 nowMs,
                         std::optional<ClaimedMessage> *claimed);
    // Extends to nowMs + leaseMs every lease the gateway holds that has not run out; how many.
    std::optional<int> renewLeases(const QString &gateway, qint64 nowMs, qint64 leaseMs);
    // Writes that the gateway runs these modules now and gives, sorted, every module some
    // gateway on the database wrote within the last withinMs, these among them. SQLite has
    // one gateway: its modules are all there are, and nothing is written.
    std::optional<QStringList> recordModules(const QString &gateway, const QStringList &modules,
                                             qint64 nowMs, qint64 withinMs);
    // The claims whose leases ran out, of whichever gateway: unknown when the request went
    // out, back to queued when the claim was not marked going out.
    struct LeaseEnds
    {
        int queued = 0;
        int unknown = 0;
    };
    std::optional<LeaseEnds> endExpiredLeases(qint64 nowMs);
    // The request never went out (the link did not take it): back to queued, the attempt not
    // counted.
    bool release(qint64 id, const Claimer &claimer, qint64 nowMs);
    bool retryAt(qint64 id, const Claimer &claimer, const QString &reason, qint64 nextMs,
                 qint64 nowMs);
    // Also writes a sent or failed answer over the unknown of a lease that ran out after the
    // request went out, when the row is still the claimer's: nobody sent it since.
    bool finish(qint64 id, const Claimer &claimer, const char *status, const QString &reason,
                qint64 nowMs);
    // At the gateway's start, what it held when it last ended: a request that went out becomes
    // unknown (how many), a claim not marked going out is queued again. Other gateways' claims
    // are theirs until their leases run out.
    std::optional<int> markInFlightUnknown(const QString &gateway, qint64 nowMs);
    // When the first queued message is due that the module may send (its via empty or that
    // module; any message's for no module) and when the first expires; both empty when none
    // waits, or when the store did not answer.
    struct NextTimes
    {
        std::optional<qint64> dueMs;
        std::optional<qint64> expiryMs;
    };
    NextTimes nextTimes(const QString &module = {}) const;
    // When the first queued urgent message is due that the module may send; empty when none
    // waits, or when the store did not answer.
    std::optional<qint64> nextUrgentDue(const QString &module) const;
    // When the module was handed the newest-th newest request (1: the latest) after sinceMs,
    // by whichever gateway: what its limits count. nullopt when the store did not answer;
    // empty when it was handed fewer since.
    std::optional<std::optional<qint64>> handedOutAt(const QString &module, int newest,
                                                     qint64 sinceMs) const;
    // A transaction that held changes of this outbox was rolled back after they were made
    // (a group of them, TransactionGroup): the waiting rows are counted again when needed.
    void forgetCounts() { m_waiting.reset(); }

    // For the gateway's page.
    // Newest first, at most limit.
    std::optional<QList<StoredMessage>> listNewest(const MessageFilter &filter, int limit) const;

    // The statement a list runs and the values it binds, for a look at how it is read.
    struct ListStatement
    {
        const char *text = nullptr;
        QList<Binding> values;
    };
    static ListStatement listStatement(const MessageFilter &filter, qint64 after, int limit,
                                       bool newestFirst);
    // How many messages have each of the statuses, counting each only up to most.
    std::optional<QList<StatusCount>> countEach(const QStringList &statuses, qint64 most) const;

private:
    // The claim's statement, inside a transaction that the caller commits.
    bool claimInTransaction(const Claimer &claimer, qint64 nowMs,
                            std::optional<ClaimedMessage> *claimed);
    struct KeptAnswer
    {
        QByteArray answer;
        QByteArray fingerprint;
    };
    std::optional<std::optional<KeptAnswer>> keptAnswer(const RequestKey &requestKey, qint64 nowMs);
    std::optional<qint64> waitingCount();
    // Runs a change that ends waiting rows and adjusts their count by the rows it changed (or
    // forgets it, to count again, when the change failed); how many, nullopt on failure.
    std::optional<int> endWaiting(const char *statement, std::initializer_list<Binding> values);
    std::optional<qint64> insert(const NewMessage &message, qint64 nowMs);

    StoreDatabase *m_store;
    Sql::Dialect m_dialect;
    qint64 m_waitingLimit;
    // SQLite: the queued and sending rows, counted once and then kept as this outbox, the one
    // writer, changes them, so that adding a message does not count a full outbox each time.
    // PostgreSQL has several writers: the rows are counted in each adding transaction.
    std::optional<qint64> m_waiting;
};
