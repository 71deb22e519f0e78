#pragma once

#include "gateway/clock.h"
#include "gateway/logsummary.h"
#include "gateway/sending/messagelife.h"
#include "store/inbox.h"
#include "store/statusevents.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class StoreThread;
struct Store;
class WebhookPoster;

// The webhook-id of a message's push: the same on every attempt, from this gateway or another
// on the database, before and after a restart; the time it came keeps it apart from a message
// of a database made anew, whose ids start again.
QByteArray PushWebhookId(const IncomingMessage &message);

// One post to make: its row, its webhook-id (the same on every attempt), what it carries, and
// how often it was tried before.
struct DuePost
{
    qint64 id = 0;
    QByteArray webhookId;
    QByteArray body;
    int attempts = 0;
};

// What one kind of post asks of the store; each is run on the store thread, and each that
// writes is its own committed transaction.
struct PostQueue
{
    // What one post is called in the log: "incoming message".
    QString noun;
    // Drops the posts past their day; how many, or nullopt.
    std::function<std::optional<int>(Store &, qint64 nowMs)> dropLate;
    // Claims the post due first for the gateway until nowMs + leaseMs; false when the store
    // failed.
    std::function<bool(Store &, const QString &gateway, qint64 nowMs, qint64 leaseMs,
                       std::optional<DuePost> *)>
        claimDue;
    std::function<std::optional<qint64>(Store &)> nextDueMs;
    std::function<bool(Store &, qint64 id)> delivered;
    // Also gives up the claim, and tells the other gateways.
    std::function<bool(Store &, qint64 id, qint64 nextMs)> postpone;
    // The posts still to make, of every gateway; none: not counted.
    std::function<std::optional<qint64>(Store &)> count;
};

// The pushes of the stored incoming messages, each carrying body(message).
PostQueue IncomingPushes(std::function<QByteArray(const IncomingMessage &)> body);

// The webhook-id of a status callback, as stable as a push's.
QByteArray StatusWebhookId(const StatusEvent &event);

// The status callbacks, each carrying body(event), counted.
PostQueue StatusCallbacks(std::function<QByteArray(const StatusEvent &)> body);

class PushScheduler : public QObject
{
    Q_OBJECT
public:
    // How long a message is pushed before it is given up.
    static constexpr qint64 PushLifeMs = 24 * 3600 * 1000;

    // Longer than a push can take (the poster's timeout), so that no other gateway makes the
    // same push while this one still may.
    static constexpr qint64 PushLeaseMs = 60000;

    PushScheduler(StoreThread &store, WebhookPoster &poster, PostQueue queue,
                  const QString &gateway, const Clock &clock, QObject *parent = nullptr);

    // Something may be due now: looks at the store on the next turn of the event loop.
    void wake();

signals:
    // The store did not answer; wake() once it does.
    void storeFailed();
    // The receiver took a push.
    void pushed();
    // count pushes were dropped, their day over.
    void givenUp(int count);
    // How many pushes the store still holds, after each look (only with a count).
    void waiting(qint64 count);

private:
    // What a look at the store found: the push to make now, or when the next is due.
    struct Due
    {
        bool answered = false;
        // The deliveries written that the store had not taken before.
        QList<qint64> written;
        int dropped = 0;
        std::optional<DuePost> push;
        std::optional<qint64> nextMs;
        std::optional<qint64> waiting;
    };

    void tick();
    void found(const Due &due);
    void posted(bool delivered, const QString &detail);
    void scheduleNext(std::optional<qint64> nextMs);

    StoreThread &m_store;
    WebhookPoster &m_poster;
    PostQueue m_queue;
    QString m_gateway;
    const Clock &m_clock;
    const RetryDelays m_delays;
    ClockTimer m_due;
    // A job is with the store, and whether to look again when it is back.
    bool m_asking = false;
    bool m_askAgain = false;
    std::optional<qint64> m_posting;
    QSet<qint64> m_deliveredUnwritten;
    int m_attempts = 0;
    LogSummary m_refusals; // a receiver that refuses refuses every push
};
