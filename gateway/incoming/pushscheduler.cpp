/*
 * Sends stored rows out as webhooks, one at a time. Two factories fill a PostQueue with the store
 * calls for one kind of post, and the scheduler runs the same cycle over either: tick() claims a
 * row in a store job, found() hands it to the poster, and posted() records the outcome and starts
 * the timer for the next look. m_asking marks a look that is with the store and m_posting a row
 * being posted or recorded, and tick() starts no new look during either. After storeFailed no
 * timer is set, so it takes a wake() to go on.
 */
#include "gateway/incoming/pushscheduler.h"

#include "gateway/eventlog.h"
#include "gateway/incoming/webhookposter.h"
#include "gateway/storethread.h"

using namespace std::chrono_literals;

QByteArray PushWebhookId(const IncomingMessage &message)
{
    // Message 7 received at 1700000000000 gives "msg_in-7-1700000000000". Both parts come from the
    // stored row, so a retry rebuilds the same id.
    return "msg_in-" + QByteArray::number(message.id) + '-' +
           QByteArray::number(message.receivedAtMs);
}

PostQueue IncomingPushes(std::function<QByteArray(const IncomingMessage &)> body)
{
    PostQueue queue;
    queue.noun = QStringLiteral("incoming message");
    queue.dropLate = [](Store &store, qint64 nowMs) { return store.inbox->dropLatePushes(nowMs); };
    // body is called inside the store job, on the store thread, so it must not depend on state
    // that another thread changes.
    queue.claimDue = [body = std::move(body)](Store &store, const QString &gateway, qint64 nowMs,
                                              qint64 leaseMs, std::optional<DuePost> *due) {
        std::optional<PendingPush> push;
        // False means only that the store failed. A store that answers but has nothing due gives
        // true with push left empty, and the caller then asks for the next due time.
        if (!store.inbox->claimDuePush(gateway, nowMs, leaseMs, &push)) {
            return false;
        }
        due->reset();
        if (push) {
            *due = DuePost{push->message.id, PushWebhookId(push->message), body(push->message),
                           push->attempts};
        }
        return true;
    };
    queue.nextDueMs = [](Store &store) { return store.inbox->nextPushDueMs(); };
    queue.delivered = [](Store &store, qint64 id) { return store.inbox->pushDelivered(id); };
    queue.postpone = [](Store &store, qint64 id, qint64 nextMs) {
        return store.inbox->postponePush(id, nextMs);
    };
    return queue;
}

QByteArray StatusWebhookId(const StatusEvent &event)
{
    return "msg_status-" + QByteArray::number(event.id) + '-' +
           QByteArray::number(event.changedAtMs);
}

PostQueue StatusCallbacks(std::function<QByteArray(const StatusEvent &)> body)
{
    PostQueue queue;
    queue.noun = QStringLiteral("status callback");
    queue.dropLate = [](Store &store, qint64 nowMs) { return store.statusEvents->dropLate(nowMs); };
    queue.claimDue = [body = std::move(body)](Store &store, const QString &gateway, qint64 nowMs,
                                              qint64 leaseMs, std::optional<DuePost> *due) {
        std::optional<PendingStatusEvent> pending;
        if (!store.statusEvents->claimDue(gateway, nowMs, leaseMs, &pending)) {
            return false;
        }
        due->reset();
        if (pending) {
            *due = DuePost{pending->event.id, StatusWebhookId(pending->event), body(pending->event),
                           pending->attempts};
        }
        return true;
    };
    queue.nextDueMs = [](Store &store) { return store.statusEvents->nextDueMs(); };
    queue.delivered = [](Store &store, qint64 id) { return store.statusEvents->delivered(id); };
    queue.postpone = [](Store &store, qint64 id, qint64 nextMs) {
        return store.statusEvents->postpone(id, nextMs);
    };
    // Only this queue sets count, so the waiting signal comes for status callbacks and not for
    // incoming messages.
    queue.count = [](Store &store) { return store.statusEvents->count(); };
    return queue;
}

PushScheduler::PushScheduler(StoreThread &store, WebhookPoster &poster, PostQueue queue,
                             const QString &gateway, const Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_poster(poster), m_queue(std::move(queue)),
      m_gateway(gateway), m_clock(clock), m_due(clock), m_refusals(clock)
{
    connect(&m_due, &ClockTimer::timeout, this, &PushScheduler::tick);
    connect(&m_poster, &WebhookPoster::finished, this, &PushScheduler::posted);
}

void PushScheduler::wake()
{
    // While a post is out there is no need to start the timer: once its outcome is written,
    // posted() looks again by itself.
    if (!m_posting) {
        m_due.start(0ms);
    }
}

// Writes the deliveries the store did not take before, then drops what is past its day and
// claims the push due first, at the time the store takes it.
void PushScheduler::tick()
{
    if (m_posting) {
        return;
    }
    // A wake during a look may concern a row which that look has already missed, so it is
    // remembered and found() looks once more.
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    // The job gets copies of the queue, the gateway name and the unwritten ids, because it runs on
    // the store thread while this object's members may change. The clock goes in as a pointer and
    // has to outlive the job.
    m_store.run(
        this,
        [gateway = m_gateway, clock = &m_clock, queue = m_queue,
         unwritten = m_deliveredUnwritten.values()](Store &store) {
            Due due;
            for (const qint64 id : unwritten) {
                // Stops before claiming anything: a delivered row that is not yet recorded could
                // otherwise be claimed and pushed a second time. written stays empty here, so
                // every id is kept and given again at the next look, including those recorded
                // before the failure.
                if (!queue.delivered(store, id)) {
                    return due;
                }
            }
            // Set before the steps that can still fail, so that found() forgets these ids even
            // when the look as a whole goes unanswered.
            due.written = unwritten;
            const qint64 now = clock->nowMs();
            const std::optional<int> dropped = queue.dropLate(store, now);
            if (!dropped || !queue.claimDue(store, gateway, now, PushLeaseMs, &due.push)) {
                return due;
            }
            due.dropped = *dropped;
            // The next due time matters only when nothing was claimed. After a push, posted()
            // looks again anyway.
            due.nextMs = due.push ? std::nullopt : queue.nextDueMs(store);
            due.waiting = queue.count ? queue.count(store) : std::nullopt;
            due.answered = true;
            return due;
        },
        [this](const Due &due) { found(due); });
}

void PushScheduler::found(const Due &due)
{
    m_asking = false;
    const bool again = std::exchange(m_askAgain, false);
    for (const qint64 id : due.written) {
        m_deliveredUnwritten.remove(id);
    }
    if (!due.answered) {
        emit storeFailed();
        return;
    }
    if (due.dropped > 0) {
        LogEvent(QStringLiteral("%1 %2(s) given up: not pushed within 24 h")
                     .arg(due.dropped)
                     .arg(m_queue.noun));
        emit givenUp(due.dropped);
    }
    if (due.waiting) {
        emit waiting(*due.waiting);
    }
    if (due.push) {
        m_posting = due.push->id;
        // The row counts the tries made before this one, so a first push has 0 there and 1 here.
        // posted() picks the retry delay by this number.
        m_attempts = due.push->attempts + 1;
        m_poster.post(due.push->webhookId, due.push->body);
    } else if (again) {
        m_due.start(0ms);
    } else {
        scheduleNext(due.nextMs);
    }
}

// What became of the push is written before the next is looked for. A refusal the store does
// not take leaves the push claimed, tried again once the claim runs out; a delivery it does not
// take is kept, to be written before the next look.
void PushScheduler::posted(bool delivered, const QString &detail)
{
    const qint64 id = *m_posting;
    const std::chrono::milliseconds delay = m_delays.after(m_attempts);
    if (delivered) {
        LogEvent(QStringLiteral("%1 %2 pushed").arg(m_queue.noun).arg(id));
        emit pushed();
    } else {
        // The reason is the subject, so refusals of many rows for the same reason are summarised
        // together. The row's id stands only in the line.
        m_refusals.note(QStringLiteral("push"), detail,
                        QStringLiteral("%1 %2 not pushed (%3); trying again in %4 s")
                            .arg(m_queue.noun)
                            .arg(id)
                            .arg(detail)
                            .arg(delay.count() / 1000));
    }
    // The retry time counts from when the answer came, not from when the store gets to the job: a
    // refusal at 1000000 with a delay of 30000 ms is due at 1030000, however long the job waits.
    m_store.run(
        this,
        [id, delivered, queue = m_queue, nextMs = m_clock.nowMs() + delay.count()](Store &store) {
            return delivered ? queue.delivered(store, id) : queue.postpone(store, id, nextMs);
        },
        [this, id, delivered](bool written) {
            // Cleared only now, not when the answer came, so that no look can claim a row while
            // this outcome is still unwritten.
            m_posting.reset();
            if (!written) {
                if (delivered) {
                    // The receiver has this push already. Keeping the id lets the next tick()
                    // record it before it claims anything.
                    m_deliveredUnwritten.insert(id);
                }
                emit storeFailed();
                return;
            }
            m_due.start(0ms);
        });
}

void PushScheduler::scheduleNext(std::optional<qint64> nextMs)
{
    // Nothing is left to wait for, so a time set earlier is cancelled and only wake() starts
    // another look.
    if (!nextMs) {
        m_due.stop();
        return;
    }
    m_due.startAt(*nextMs);
}
