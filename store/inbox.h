#pragma once

#include "store/database.h"
#include "store/statements.h"

#include <QList>
#include <QString>

#include <optional>

struct IncomingMessage
{
    qint64 id = 0;
    QString from;
    // The module's own time text, never interpreted.
    QString moduleTime;
    QString text;
    qint64 receivedAtMs = 0;
};

// A push still to make: the message and how often it was tried.
struct PendingPush
{
    IncomingMessage message;
    int attempts = 0;
};

// The incoming messages and the pushes of them still to make. Every change is one
// committed transaction; a function that returns false (or nullopt) changed nothing.
class Inbox
{
public:
    explicit Inbox(StoreDatabase &store);

    // Stores the message and, when pushUntilMs is set, a push to make until then; the id.
    std::optional<qint64> add(const IncomingMessage &message, std::optional<qint64> pushUntilMs);
    std::optional<QList<IncomingMessage>> list(qint64 after, int limit) const;

    // Drops the pushes past their time; how many, or nullopt.
    std::optional<int> dropLatePushes(qint64 nowMs);
    // Claims the push due first for the gateway until nowMs + leaseMs, so that of several
    // gateways on one database only this one makes it; the claim is committed before this
    // returns true. A push whose lease ran out is due again, for any gateway.
    bool claimDuePush(const QString &gateway, qint64 nowMs, qint64 leaseMs,
                      std::optional<PendingPush> *due);
    std::optional<qint64> nextPushDueMs() const;
    bool pushDelivered(qint64 id);
    // Also gives up the gateway's claim of it. This and an add with a push tell
    // Sql::PushesChannel.
    bool postponePush(qint64 id, qint64 nextMs);

    // Newest first, at most limit: what the gateway's page shows.
    std::optional<QList<IncomingMessage>> listNewest(int limit) const;

private:
    std::optional<qint64> insert(const IncomingMessage &message);
    // The push due first, claimed inside a transaction that the caller commits: its message's
    // id (0 when none is due) and attempts; nullopt when the store did not answer.
    std::optional<PendingPush> claimPush(const QString &gateway, qint64 nowMs, qint64 leaseMs);

    StoreDatabase *m_store;
    Sql::Dialect m_dialect;
};
