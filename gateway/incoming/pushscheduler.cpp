#include "gateway/incoming/pushscheduler.h"

#include "gateway/eventlog.h"
#include "gateway/incoming/webhookposter.h"
#include "store/inbox.h"

using namespace std::chrono_literals;

PushScheduler::PushScheduler(Inbox &inbox, WebhookPoster &poster, PushBody body,
                             const QString &gateway, const Clock &clock, QObject *parent)
    : QObject(parent), m_inbox(inbox), m_poster(poster), m_body(std::move(body)),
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

void PushScheduler::tick()
{
    if (m_posting) {
        return;
    }
    const qint64 now = m_clock.nowMs();
    const std::optional<int> dropped = m_inbox.dropLatePushes(now);
    std::optional<PendingPush> due;
    if (!dropped || !m_inbox.claimDuePush(m_gateway, now, PushLeaseMs, &due)) {
        emit storeFailed();
        return;
    }
    if (*dropped > 0) {
        LogEvent(QStringLiteral("%1 incoming message(s) given up: not pushed within 24 h")
                     .arg(*dropped));
    }
    if (!due) {
        scheduleNext();
        return;
    }
    m_posting = due->message.id;
    m_attempts = due->attempts + 1;
    m_poster.post(m_body(due->message));
}

void PushScheduler::posted(bool delivered, const QString &detail)
{
    const qint64 id = *m_posting;
    m_posting.reset();
    if (delivered) {
        m_inbox.pushDelivered(id);
        LogEvent(QStringLiteral("incoming message %1 pushed").arg(id));
    } else {
        const std::chrono::milliseconds delay = m_delays.after(m_attempts);
        m_inbox.postponePush(id, m_clock.nowMs() + delay.count());
        m_refusals.note(QStringLiteral("push"), detail,
                        QStringLiteral("incoming message %1 not pushed (%2); trying again in %3 s")
                            .arg(id)
                            .arg(detail)
                            .arg(delay.count() / 1000));
    }
    m_due.start(0ms);
}

void PushScheduler::scheduleNext()
{
    const std::optional<qint64> next = m_inbox.nextPushDueMs();
    if (!next) {
        m_due.stop();
        return;
    }
    m_due.startAt(*next);
}
