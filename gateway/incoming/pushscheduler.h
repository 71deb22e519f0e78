#pragma once

#include "gateway/clock.h"
#include "gateway/logsummary.h"
#include "gateway/sending/messagelife.h"
#include "store/inbox.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class StoreThread;
class WebhookPoster;

// The webhook-id of a message's push: the same on every attempt, from this gateway or another
// on the database, before and after a restart; the time it came keeps it apart from a message
// of a database made anew, whose ids start again.
QByteArray PushWebhookId(const IncomingMessage &message);

// Pushes the stored incoming messages to --incoming-url, one at a time, oldest due first. A
// push that is not taken (no 2xx) is tried again with the same growing delay as a message,
// until its day is over; the pushes still to make live in the store, so a restart loses none.
// Of several gateways on one database, the one that claims a push makes it. What it asks of
// the store is one job on the store thread at a time.
class PushScheduler : public QObject
{
    Q_OBJECT
public:
    // How long a message is pushed before it is given up.
    static constexpr qint64 PushLifeMs = 24 * 3600 * 1000;

    // Longer than a push can take (the poster's timeout), so that no other gateway makes the
    // same push while this one still may.
    static constexpr qint64 PushLeaseMs = 60000;

    // What a push carries: one stored message as the receiver reads it.
    using PushBody = std::function<QByteArray(const IncomingMessage &)>;

    PushScheduler(StoreThread &store, WebhookPoster &poster, PushBody body, const QString &gateway,
                  const Clock &clock, QObject *parent = nullptr);

    // Something may be due now: looks at the store on the next turn of the event loop.
    void wake();

signals:
    // The store did not answer; wake() once it does.
    void storeFailed();

private:
    // What a look at the store found: the push to make now, or when the next is due.
    struct Due
    {
        bool answered = false;
        // The deliveries written that the store had not taken before.
        QList<qint64> written;
        int dropped = 0;
        std::optional<PendingPush> push;
        std::optional<qint64> nextMs;
    };

    void tick();
    void found(const Due &due);
    void posted(bool delivered, const QString &detail);
    void scheduleNext(std::optional<qint64> nextMs);

    StoreThread &m_store;
    WebhookPoster &m_poster;
    PushBody m_body;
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
