#include "gateway/sending/messagesender.h"

#include "gateway/eventlog.h"
#include "gateway/sending/messagelife.h"
#include "gateway/sending/modulelink.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QDateTime>

namespace {

// A request the link did not take (it is going down, say) waits this long, or for the link.
constexpr int SendRetryMs = 1000;

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString MessageText(qint64 id)
{
    return QStringLiteral("message %1").arg(id);
}

} // namespace

MessageSender::MessageSender(Outbox &outbox, ModuleLink &link, const Settings &settings,
                             QObject *parent)
    : QObject(parent), m_outbox(outbox), m_link(link), m_settings(settings)
{
    m_due.setSingleShot(true);
    m_answerTimer.setSingleShot(true);
    m_stopGrace.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &MessageSender::tick);
    connect(&m_answerTimer, &QTimer::timeout, this, &MessageSender::answerTimedOut);
    connect(&m_stopGrace, &QTimer::timeout, this, [this] {
        endInFlight(QStringLiteral("no answer before the gateway stopped"));
        emit stopped();
    });
    connect(&m_link, &ModuleLink::up, this, &MessageSender::wake);
    connect(&m_link, &ModuleLink::down, this, &MessageSender::linkWentDown);
}

void MessageSender::wake()
{
    if (!m_stopping) {
        m_due.start(0);
    }
}

// Expires what is past its time, also while an answer is awaited, then sends the next
// message due.
void MessageSender::tick()
{
    if (m_stopping) {
        return;
    }
    if (m_unwritten) {
        if (!m_unwritten()) {
            storeTrouble();
            return;
        }
        m_unwritten = nullptr;
    }
    const qint64 now = NowMs();
    const std::optional<int> expired = m_outbox.expireDue(now);
    if (!expired) {
        storeTrouble();
        return;
    }
    if (*expired > 0) {
        LogEvent(QStringLiteral("%1 message(s) expired").arg(*expired));
        emit finished(QLatin1String(MessageStatus::Expired), {}, *expired);
    }
    if (m_inFlight) {
        scheduleNext(now);
        return;
    }
    if (m_quietFor.isValid() && m_quietFor.elapsed() < QuietAfterTimeoutMs) {
        m_due.start(int(QuietAfterTimeoutMs - m_quietFor.elapsed()));
        return;
    }
    m_quietFor.invalidate();
    std::optional<ClaimedMessage> claimed;
    if (m_link.isUp() && !m_outbox.claimNext(m_settings.claimer, now, &claimed)) {
        storeTrouble();
        return;
    }
    if (!claimed) {
        scheduleNext(now);
    } else if (!sendClaimed(*claimed)) {
        m_due.start(SendRetryMs);
    }
}

bool MessageSender::sendClaimed(const ClaimedMessage &message)
{
    if (!m_link.send(EncodeWireText(BuildSendRequest(message.to, message.text)))) {
        write(
            [this, id = message.id] { return m_outbox.release(id, m_settings.claimer, NowMs()); });
        LogEvent(QStringLiteral("%1: the link did not take the request; it waits")
                     .arg(MessageText(message.id)));
        return false;
    }
    m_inFlight = message;
    m_sentFor.start();
    m_answerTimer.start(m_settings.answerTimeout);
    // Messages still expire while the answer is awaited.
    scheduleNext(NowMs());
    LogEvent(QStringLiteral("%1 to %2: sending through %3, attempt %4")
                 .arg(MessageText(message.id), message.to, m_link.name())
                 .arg(message.attempts));
    return true;
}

// Wakes up when the next message is due, or, while the link is down or an answer is awaited,
// when the next one expires.
void MessageSender::scheduleNext(qint64 nowMs)
{
    const Outbox::NextTimes next = m_outbox.nextTimes();
    std::optional<qint64> at = next.expiryMs;
    if (m_link.isUp() && !m_inFlight && next.dueMs) {
        at = at ? qMin(*at, *next.dueMs) : next.dueMs;
    }
    if (!at) {
        m_due.stop();
        return;
    }
    m_due.start(TimerWaitMs(*at, nowMs));
}

void MessageSender::answer(const DeviceReport &report)
{
    if (!m_inFlight) {
        LogEvent(QStringLiteral("the module answered \"%1\" while no request was waiting; "
                                "ignored")
                     .arg(ReportLineText(report)));
        return;
    }
    const ClaimedMessage message = *m_inFlight;
    m_inFlight.reset();
    m_answerTimer.stop();
    emit answered(double(m_sentFor.nsecsElapsed()) / 1e9);
    const std::function<bool()> change = recordAnswer(message, JudgeAnswer(report));
    if (m_stopping) {
        write(change);
        m_stopGrace.stop();
        emit stopped();
        return;
    }
    changeThenSendNext(change);
}

// What the answer means for the message, as the store change to make.
std::function<bool()> MessageSender::recordAnswer(const ClaimedMessage &message,
                                                  const AnswerVerdict &verdict)
{
    const qint64 now = NowMs();
    const bool retry =
        verdict.kind == AnswerVerdict::Kind::Retry && message.attempts < m_settings.maxAttempts;
    if (verdict.kind == AnswerVerdict::Kind::Sent) {
        LogEvent(MessageText(message.id) + QStringLiteral(": sent"));
        return finishChange(message.id, MessageStatus::Sent, {}, now);
    }
    if (retry) {
        const qint64 next = now + RetryDelayMs(message.attempts);
        LogEvent(QStringLiteral("%1: %2, trying again in %3 s")
                     .arg(MessageText(message.id), verdict.reason)
                     .arg((next - now) / 1000));
        return [=] {
            return m_outbox.retryAt(message.id, m_settings.claimer, verdict.reason, next, now);
        };
    }
    LogEvent(QStringLiteral("%1: failed, %2").arg(MessageText(message.id), verdict.reason));
    return finishChange(message.id, MessageStatus::Failed, verdict.reason, now);
}

// The answer's change and the claim of the next message share one commit, so that each
// message costs one flush to the disk rather than two.
void MessageSender::changeThenSendNext(const std::function<bool()> &change)
{
    std::optional<ClaimedMessage> claimed;
    if (m_unwritten || !m_link.isUp() ||
        !m_outbox.changeThenClaim(change, m_settings.claimer, NowMs(), &claimed)) {
        write(change);
        wake();
        return;
    }
    if (!claimed) {
        wake();
    } else if (!sendClaimed(*claimed)) {
        m_due.start(SendRetryMs);
    }
}

void MessageSender::answerTimedOut()
{
    endInFlight(QStringLiteral("no answer within %1 s")
                    .arg(double(m_settings.answerTimeout.count()) / 1000));
    m_quietFor.start();
    wake();
}

void MessageSender::linkWentDown()
{
    if (m_inFlight) {
        endInFlight(QStringLiteral("the link went down before the answer"));
    }
}

// The request went out, so the module may have sent it: unknown, never sent again.
void MessageSender::endInFlight(const QString &why)
{
    if (!m_inFlight) {
        return;
    }
    const qint64 id = m_inFlight->id;
    m_inFlight.reset();
    m_answerTimer.stop();
    write(finishChange(id, MessageStatus::Unknown, {}, NowMs()));
    LogEvent(QStringLiteral("%1: unknown, %2").arg(MessageText(id), why));
}

void MessageSender::stop()
{
    m_stopping = true;
    m_due.stop();
    if (!m_inFlight) {
        QMetaObject::invokeMethod(this, &MessageSender::stopped, Qt::QueuedConnection);
        return;
    }
    m_stopGrace.start(StopGraceMs);
}

void MessageSender::write(const std::function<bool()> &change)
{
    if (!change()) {
        m_unwritten = change;
        LogEvent(QStringLiteral("the store did not take a change; trying again"));
        emit storeFailed();
    }
}

std::function<bool()> MessageSender::finishChange(qint64 id, const char *status,
                                                  const QString &reason, qint64 nowMs)
{
    emit finished(QLatin1String(status), reason, 1);
    return [=] { return m_outbox.finish(id, m_settings.claimer, status, reason, nowMs); };
}

// Nothing is tried until the store answers again: the store watch, told by storeFailed(),
// asks it with a growing delay and wakes every sender once it does.
void MessageSender::storeTrouble()
{
    m_due.stop();
    emit storeFailed();
}
