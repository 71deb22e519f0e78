#include "gateway/sending/messagesender.h"

#include "gateway/eventlog.h"
#include "gateway/sending/messagelife.h"
#include "gateway/sending/modulelink.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

using namespace std::chrono_literals;

namespace {

QString MessageText(qint64 id)
{
    return QStringLiteral("message %1").arg(id);
}

} // namespace

MessageSender::MessageSender(Outbox &outbox, ModuleLink &link, const Settings &settings,
                             const Clock &clock, QObject *parent)
    : QObject(parent), m_outbox(outbox), m_link(link), m_settings(settings), m_clock(clock),
      m_due(clock), m_answerTimer(clock), m_stopGrace(clock)
{
    connect(&m_due, &ClockTimer::timeout, this, &MessageSender::tick);
    connect(&m_answerTimer, &ClockTimer::timeout, this, &MessageSender::answerTimedOut);
    connect(&m_stopGrace, &ClockTimer::timeout, this, [this] {
        endInFlight(QStringLiteral("no answer before the gateway stopped"));
        emit stopped();
    });
    connect(&m_link, &ModuleLink::up, this, &MessageSender::wake);
    connect(&m_link, &ModuleLink::down, this, &MessageSender::linkWentDown);
}

void MessageSender::wake()
{
    if (!m_stopping) {
        m_due.start(0ms);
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
        if (!m_unwritten->apply()) {
            storeTrouble();
            return;
        }
        committed(*std::exchange(m_unwritten, std::nullopt));
    }
    const qint64 now = m_clock.nowMs();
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
        scheduleNext();
        return;
    }
    if (m_quietUntilMs && now < *m_quietUntilMs) {
        m_due.startAt(*m_quietUntilMs);
        return;
    }
    m_quietUntilMs.reset();
    std::optional<ClaimedMessage> claimed;
    if (m_link.isUp() && !m_outbox.claimNext(m_settings.claimer, now, &claimed)) {
        storeTrouble();
        return;
    }
    if (!claimed) {
        scheduleNext();
    } else if (!sendClaimed(*claimed)) {
        m_due.start(m_settings.sendRetry);
    }
}

bool MessageSender::sendClaimed(const ClaimedMessage &message)
{
    if (!m_link.send(EncodeWireText(BuildSendRequest(message.to, message.text)))) {
        applyChange({[this, id = message.id] {
                         return m_outbox.release(id, m_settings.claimer, m_clock.nowMs());
                     },
                     {},
                     {}});
        LogEvent(QStringLiteral("%1: the link did not take the request; it waits")
                     .arg(MessageText(message.id)));
        return false;
    }
    m_inFlight = message;
    m_sentFor.start();
    m_answerTimer.start(m_settings.answerTimeout);
    // Messages still expire while the answer is awaited.
    scheduleNext();
    LogEvent(QStringLiteral("%1 to %2: sending through %3, attempt %4")
                 .arg(MessageText(message.id), message.to, m_link.name())
                 .arg(message.attempts));
    return true;
}

// Wakes up when the next message is due, or, while the link is down or an answer is awaited,
// when the next one expires.
void MessageSender::scheduleNext()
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
    m_due.startAt(*at);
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
    const RowChange change = changeForAnswer(message, JudgeAnswer(report));
    if (m_stopping) {
        applyChange(change);
        m_stopGrace.stop();
        emit stopped();
        return;
    }
    changeThenSendNext(change);
}

// What the answer means for the message, as the change of its row to make.
MessageSender::RowChange MessageSender::changeForAnswer(const ClaimedMessage &message,
                                                        const AnswerVerdict &verdict)
{
    const bool retry =
        verdict.kind == AnswerVerdict::Kind::Retry && message.attempts < m_settings.maxAttempts;
    if (verdict.kind == AnswerVerdict::Kind::Sent) {
        LogEvent(MessageText(message.id) + QStringLiteral(": sent"));
        return finalChange(message.id, MessageStatus::Sent, {});
    }
    if (retry) {
        const qint64 now = m_clock.nowMs();
        const std::chrono::milliseconds delay = m_settings.retryDelays.after(message.attempts);
        LogEvent(QStringLiteral("%1: %2, trying again in %3 s")
                     .arg(MessageText(message.id), verdict.reason)
                     .arg(delay.count() / 1000));
        return {[=] {
                    return m_outbox.retryAt(message.id, m_settings.claimer, verdict.reason,
                                            now + delay.count(), now);
                },
                {},
                {}};
    }
    LogEvent(QStringLiteral("%1: failed, %2").arg(MessageText(message.id), verdict.reason));
    return finalChange(message.id, MessageStatus::Failed, verdict.reason);
}

// The answer's change and the claim of the next message share one commit, so that each
// message costs one flush to the disk rather than two.
void MessageSender::changeThenSendNext(const RowChange &change)
{
    std::optional<ClaimedMessage> claimed;
    if (m_unwritten || !m_link.isUp() ||
        !m_outbox.changeThenClaim(change.apply, m_settings.claimer, m_clock.nowMs(), &claimed)) {
        applyChange(change);
        wake();
        return;
    }
    committed(change);
    if (!claimed) {
        wake();
    } else if (!sendClaimed(*claimed)) {
        m_due.start(m_settings.sendRetry);
    }
}

void MessageSender::answerTimedOut()
{
    endInFlight(QStringLiteral("no answer within %1 s")
                    .arg(double(m_settings.answerTimeout.count()) / 1000));
    m_quietUntilMs = m_clock.nowMs() + m_settings.quietAfterTimeout.count();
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
    applyChange(finalChange(id, MessageStatus::Unknown, {}));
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
    m_stopGrace.start(m_settings.stopGrace);
}

void MessageSender::applyChange(const RowChange &change)
{
    if (!change.apply()) {
        m_unwritten = change;
        LogEvent(QStringLiteral("the store did not take a change; trying again"));
        emit storeFailed();
        return;
    }
    committed(change);
}

void MessageSender::committed(const RowChange &change)
{
    if (!change.finalStatus.isEmpty()) {
        emit finished(change.finalStatus, change.reason, 1);
    }
}

// The row says when the change was made, however late the store takes it.
MessageSender::RowChange MessageSender::finalChange(qint64 id, const char *status,
                                                    const QString &reason)
{
    const qint64 now = m_clock.nowMs();
    return {[=] { return m_outbox.finish(id, m_settings.claimer, status, reason, now); },
            QLatin1String(status), reason};
}

// Nothing is tried until the store answers again: the store watch, told by storeFailed(),
// asks it with a growing delay and wakes every sender once it does.
void MessageSender::storeTrouble()
{
    m_due.stop();
    emit storeFailed();
}
