#include "gateway/incoming/pushscheduler.h"

#include "gateway/eventlog.h"
#include "gateway/incoming/webhookposter.h"
#include "gateway/storethread.h"

using namespace std::chrono_literals;

QByteArray PushWebhookId(const IncomingMessage &message)
{
    return "msg_in-" + QByteArray::number(message.id) + '-' +
           QByteArray::number(message.receivedAtMs);
}

PushScheduler::PushScheduler(StoreThread &store, WebhookPoster &poster, PushBody body,
                             const QString &gateway, const Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_poster(poster), m_body(std::move(body)),
      m_gateway(gateway), m_clock(clock), m_due(clock), m_refusals(clock)
{
    connect(&m_due, &ClockTimer::timeout, this, &PushScheduler::tick);
    connect(&m_poster, &WebhookPoster::finished, this, &PushScheduler::posted);
}

void PushScheduler::wake()
{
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
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    m_store.run(
        this,
        [gateway = m_gateway, clock = &m_clock,
         unwritten = m_deliveredUnwritten.values()](Store &store) {
            Due due;
            for (const qint64 id : unwritten) {
                if (!store.inbox->pushDelivered(id)) {
                    return due;
                }
            }
            due.written = unwritten;
            const qint64 now = clock->nowMs();
            const std::optional<int> dropped = store.inbox->dropLatePushes(now);
            if (!dropped || !store.inbox->claimDuePush(gateway, now, PushLeaseMs, &due.push)) {
                return due;
            }
            due.dropped = *dropped;
            due.nextMs = due.push ? std::nullopt : store.inbox->nextPushDueMs();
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
        LogEvent(QStringLiteral("%1 incoming message(s) given up: not pushed within 24 h")
                     .arg(due.dropped));
    }
    if (due.push) {
        m_posting = due.push->message.id;
        m_attempts = due.push->attempts + 1;
        m_poster.post(PushWebhookId(due.push->message), m_body(due.push->message));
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
        LogEvent(QStringLiteral("incoming message %1 pushed").arg(id));
    } else {
        m_refusals.note(QStringLiteral("push"), detail,
                        QStringLiteral("incoming message %1 not pushed (%2); trying again in %3 s")
                            .arg(id)
                            .arg(detail)
                            .arg(delay.count() / 1000));
    }
    m_store.run(
        this,
        [id, delivered, nextMs = m_clock.nowMs() + delay.count()](Store &store) {
            return delivered ? store.inbox->pushDelivered(id)
                             : store.inbox->postponePush(id, nextMs);
        },
        [this, id, delivered](bool written) {
            m_posting.reset();
            if (!written) {
                if (delivered) {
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
    if (!nextMs) {
        m_due.stop();
        return;
    }
    m_due.startAt(*nextMs);
}
