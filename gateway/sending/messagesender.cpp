#include "gateway/sending/messagesender.h"

#include "gateway/eventlog.h"
#include "gateway/sending/messagelife.h"
#include "gateway/sending/modulelink.h"
#include "gateway/storethread.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QDateTime>
#include <algorithm>
#include <iterator>

using namespace std::chrono_literals;

namespace {

QString MessageText(qint64 id)
{
    return QStringLiteral("message %1").arg(id);
}

} // namespace

MessageSender::MessageSender(StoreThread &store, ModuleLink &link, const Settings &settings,
                             const Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_link(link), m_settings(settings), m_clock(clock),
      m_due(clock), m_answerTimer(clock), m_stopGrace(clock)
{
    connect(&m_due, &ClockTimer::timeout, this, &MessageSender::tick);
    connect(&m_answerTimer, &ClockTimer::timeout, this, &MessageSender::answerTimedOut);
    connect(&m_stopGrace, &ClockTimer::timeout, this,
            [this] { endInFlight(QStringLiteral("no answer before the gateway stopped")); });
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
    if (!m_stopping) {
        look(true);
    }
}

// One job on the store thread: the change waiting to be written, with the claim of the next
// message when one may go out (one commit for both, so that each message costs one flush to
// the disk rather than two), and when to look next.
void MessageSender::look(bool expire)
{
    if (m_looking) {
        m_lookAgain = true;
        return;
    }
    const qint64 now = m_clock.nowMs();
    if (!quiet(now)) {
        m_quietUntilMs.reset();
    }
    Look look;
    look.expire = expire;
    look.claim = !m_stopping && !m_inFlight && m_link.isUp() && !quiet(now);
    look.claimer = m_settings.claimer;
    look.rules = m_settings.rules;
    look.clock = &m_clock;
    std::vector<RowChange> written = std::exchange(m_unwritten, {});
    for (const RowChange &change : written) {
        look.changes.push_back(change.apply);
    }
    m_looking = true;
    m_store.runGrouped(
        this, [look = std::move(look)](Store &store) { return LookAtStore(store, look); },
        [this, written = std::move(written)](const Found &result) mutable {
            found(result, std::move(written));
        });
}

// On the store thread.
MessageSender::Found MessageSender::LookAtStore(Store &store, const Look &look)
{
    Outbox &outbox = *store.outbox;
    const qint64 now = look.clock->nowMs();
    Found found;
    if (look.expire) {
        const std::optional<int> expired = outbox.expireDue(now);
        if (!expired) {
            return found;
        }
        found.expired = *expired;
    }
    bool claim = look.claim;
    Claimer claimer = look.claimer;
    if (claim) {
        const std::optional<std::optional<qint64>> limited = LimitedUntil(outbox, look, now);
        if (!limited) {
            return found;
        }
        found.limitsCounted = true;
        found.limitedUntil = *limited;
        claim = !found.limitedUntil;
        if (claim && look.rules.window && !look.rules.window->isOpen(now)) {
            claimer.urgentOnly = true;
            found.windowOpensAt = look.rules.window->opensAt(now);
        }
    }
    if (!look.changes.empty()) {
        found.changed = Change(store, look, claim ? &claimer : nullptr, now, &found.claimed);
        if (!found.changed) {
            return found;
        }
    } else if (claim && !outbox.claimNext(claimer, now, &found.claimed)) {
        return found;
    }
    found.next = outbox.nextTimes(look.claimer.module);
    if (found.windowOpensAt) {
        found.urgentDue = outbox.nextUrgentDue(look.claimer.module);
    }
    found.answered = true;
    return found;
}

// The look's changes, with its claim when it makes one: one commit for all.
bool MessageSender::Change(Store &store, const Look &look, const Claimer *claimer, qint64 nowMs,
                           std::optional<ClaimedMessage> *claimed)
{
    Outbox &outbox = *store.outbox;
    const auto changeAll = [&] {
        return std::all_of(look.changes.begin(), look.changes.end(),
                           [&](const auto &change) { return change(outbox); });
    };
    if (claimer) {
        return outbox.changeThenClaim(changeAll, *claimer, nowMs, claimed);
    }
    if (look.changes.size() == 1) {
        return changeAll();
    }
    Transaction transaction(store.database->connection());
    if (transaction.started() && changeAll() && transaction.commit()) {
        return true;
    }
    outbox.forgetCounts();
    return false;
}

// On the store thread: the latest time any limit of the module ends, counting what the store
// says the module was handed (by this gateway or an earlier one of its name); empty when none
// holds it back, nullopt when the store did not answer. Only this sender claims for its
// module, so nothing is handed to it between the count and the claim.
std::optional<std::optional<qint64>> MessageSender::LimitedUntil(const Outbox &outbox,
                                                                 const Look &look, qint64 nowMs)
{
    std::optional<qint64> until;
    for (const ModuleLimit &limit : look.rules.limits) {
        const std::optional<std::optional<qint64>> handed =
            outbox.handedOutAt(look.claimer.module, limit.count, nowMs - limit.windowMs);
        if (!handed) {
            return std::nullopt;
        }
        if (*handed) {
            until = qMax(until.value_or(0), **handed + limit.windowMs);
        }
    }
    return until;
}

// When the next message may be claimed: not before the limits end; while the send window is
// closed, when it opens or when an urgent message is due.
Outbox::NextTimes MessageSender::HeldBack(const Found &found)
{
    Outbox::NextTimes next = found.next;
    if (next.dueMs && found.windowOpensAt) {
        const qint64 opens = qMax(*next.dueMs, *found.windowOpensAt);
        next.dueMs = found.urgentDue ? qMin(*found.urgentDue, opens) : opens;
    }
    if (next.dueMs && found.limitedUntil) {
        next.dueMs = qMax(*next.dueMs, *found.limitedUntil);
    }
    return next;
}

// Whatever the store took is told and acted on, also when it then failed: a claim committed
// goes out.
void MessageSender::found(const Found &found, std::vector<RowChange> written)
{
    m_looking = false;
    const bool again = std::exchange(m_lookAgain, false);
    if (found.limitsCounted) {
        if (found.limitedUntil && !m_limitedUntilMs) {
            LogEvent(QStringLiteral("%1: a limit is reached; the next message waits until %2")
                         .arg(m_link.name(), QDateTime::fromMSecsSinceEpoch(*found.limitedUntil)
                                                 .toString(Qt::ISODate)));
        }
        m_limitedUntilMs = found.limitedUntil;
    }
    if (found.expired > 0) {
        LogEvent(QStringLiteral("%1 message(s) expired").arg(found.expired));
        emit finished(QLatin1String(MessageStatus::Expired), {}, found.expired);
    }
    if (found.changed) {
        for (const RowChange &change : written) {
            committed(change);
        }
    } else if (!written.empty()) {
        written.insert(written.end(), std::make_move_iterator(m_unwritten.begin()),
                       std::make_move_iterator(m_unwritten.end()));
        m_unwritten = std::move(written);
        LogEvent(QStringLiteral("the store did not take a change; trying again"));
    }
    const bool sent = found.claimed && !m_stopping && sendClaimed(*found.claimed);
    if (found.claimed && !sent) {
        const qint64 now = m_clock.nowMs();
        m_unwritten.push_back({[id = found.claimed->id, claimer = m_settings.claimer,
                                now](Outbox &outbox) { return outbox.release(id, claimer, now); },
                               {},
                               {}});
        LogEvent(QStringLiteral("%1: the link did not take the request; it waits")
                     .arg(MessageText(found.claimed->id)));
    }
    if (m_stopping) {
        if (!m_unwritten.empty() && found.answered) {
            look(false);
        } else {
            stopWhenIdle();
        }
    } else if (!found.answered) {
        storeTrouble();
    } else if (found.claimed && !sent) {
        m_due.start(m_settings.sendRetry);
    } else if (again) {
        m_due.start(0ms);
    } else {
        scheduleNext(HeldBack(found));
    }
}

bool MessageSender::sendClaimed(const ClaimedMessage &message)
{
    if (!m_link.send(EncodeWireText(BuildSendRequest(message.to, message.text)))) {
        return false;
    }
    m_inFlight = message;
    m_sentFor.start();
    m_answerTimer.start(m_settings.answerTimeout);
    LogEvent(QStringLiteral("%1 to %2: sending through %3, attempt %4")
                 .arg(MessageText(message.id), message.to, m_link.name())
                 .arg(message.attempts));
    return true;
}

// Wakes up when the next message is due (and the quiet after a timeout is over), or, while
// the link is down or an answer is awaited, when the next one expires.
void MessageSender::scheduleNext(const Outbox::NextTimes &next)
{
    std::optional<qint64> at = next.expiryMs;
    if (m_link.isUp() && !m_inFlight && next.dueMs) {
        const qint64 due = m_quietUntilMs ? qMax(*next.dueMs, *m_quietUntilMs) : *next.dueMs;
        at = at ? qMin(*at, due) : due;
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
    m_stopGrace.stop();
    emit answered(double(m_sentFor.nsecsElapsed()) / 1e9);
    m_unwritten.push_back(changeForAnswer(message, JudgeAnswer(report)));
    look(false);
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
        return {[id = message.id, claimer = m_settings.claimer, reason = verdict.reason,
                 next = now + delay.count(),
                 now](Outbox &outbox) { return outbox.retryAt(id, claimer, reason, next, now); },
                {},
                {}};
    }
    LogEvent(QStringLiteral("%1: failed, %2").arg(MessageText(message.id), verdict.reason));
    return finalChange(message.id, MessageStatus::Failed, verdict.reason);
}

// Nothing goes out for the quiet time after it: its look claims nothing.
void MessageSender::answerTimedOut()
{
    m_quietUntilMs = m_clock.nowMs() + m_settings.quietAfterTimeout.count();
    endInFlight(QStringLiteral("no answer within %1 s")
                    .arg(double(m_settings.answerTimeout.count()) / 1000));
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
    m_unwritten.push_back(finalChange(id, MessageStatus::Unknown, {}));
    LogEvent(QStringLiteral("%1: unknown, %2").arg(MessageText(id), why));
    look(false);
}

void MessageSender::stop()
{
    m_stopping = true;
    m_due.stop();
    if (m_inFlight) {
        m_stopGrace.start(m_settings.stopGrace);
    }
    // A change waiting for its retry (a release the link made necessary, say) is written now:
    // a claim left in the store would say that its request went out.
    if (!m_unwritten.empty()) {
        look(false);
    }
    stopWhenIdle();
}

// Once no answer is awaited and the store has answered the last look: what the sender had to
// write is written, or the store did not take it.
void MessageSender::stopWhenIdle()
{
    if (!m_stopping || m_stopped || m_looking || m_inFlight) {
        return;
    }
    m_stopped = true;
    m_stopGrace.stop();
    QMetaObject::invokeMethod(this, &MessageSender::stopped, Qt::QueuedConnection);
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
    return {[id, claimer = m_settings.claimer, status, reason, now](Outbox &outbox) {
                return outbox.finish(id, claimer, status, reason, now);
            },
            QLatin1String(status), reason};
}

// Nothing is tried until the store answers again: the store watch, told by storeFailed(),
// asks it with a growing delay and wakes every sender once it does.
void MessageSender::storeTrouble()
{
    m_due.stop();
    emit storeFailed();
}
