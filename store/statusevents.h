#pragma once

#include "store/statements.h"

#include <QString>

#include <optional>

class StoreDatabase;

// A message as it was when its status changed into a final one (or unknown).
struct StatusEvent
{
    qint64 id = 0;
    qint64 messageId = 0;
    QString status;
    QString reason;
    QString to;
    QString clientRef;
    QString client;
    QString module;
    int messageAttempts = 0;
    qint64 messageCreatedAtMs = 0;
    qint64 changedAtMs = 0;
};

// A status callback still to post: the event and how often it was tried.
struct PendingStatusEvent
{
    StatusEvent event;
    int attempts = 0;
};

// The status callbacks still to post. The store's trigger writes each event in the
// transaction of the change, while callbacks are on; this posts them. A function that
// returns false (or nullopt) changed nothing.
class StatusEvents
{
public:
    explicit StatusEvents(StoreDatabase &store);

    // Whether the changes from now on make events, for every gateway on the database.
    bool setEnabled(bool enabled);
    // At the gateway's start: whether callbacks are on, and the events its last run had
    // claimed due again at once, not when their claims run out.
    bool start(const QString &gateway, bool enabled);
    // Drops the events past their day; how many, or nullopt.
    std::optional<int> dropLate(qint64 nowMs);
    // Claims the event due first for the gateway until nowMs + leaseMs, as Inbox::claimDuePush
    // claims a push; an event waits while an earlier one of its message is still to post.
    bool claimDue(const QString &gateway, qint64 nowMs, qint64 leaseMs,
                  std::optional<PendingStatusEvent> *due);
    std::optional<qint64> nextDueMs() const;
    bool delivered(qint64 id);
    // Also gives up the gateway's claim of it, and tells Sql::StatusChannel.
    bool postpone(qint64 id, qint64 nextMs);
    // The events still to post, of every gateway.
    std::optional<qint64> count() const;

private:
    StoreDatabase *m_store;
    Sql::Dialect m_dialect;
};
