#pragma once

#include "gateway/clock.h"
#include "gateway/sending/messagelife.h"
#include "gateway/sending/sendingrules.h"
#include "sms/devicereport.h"
#include "store/outbox.h"

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class ModuleLink;
class StoreThread;
struct Store;

// Takes the messages through their life, one request at a time: claims the next one due
// (its row says sending, committed, before a byte goes out), sends it, and writes what the
// module's answer means. A request that went out and got no answer, in time or before the
// link went down, becomes unknown and is never sent again: the module may have sent it.
// Every look at the store is a job on the store thread, one at a time: while the store takes
// long, the sender waits for it (the link stays up, an answer that comes is kept and written
// when the store answers).
class MessageSender : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        int maxAttempts = 5;
        std::chrono::milliseconds answerTimeout{30000};
        // After an answer that did not come in time nothing is sent for this long: the
        // module's answers carry no reference, and a late one must not be taken for the next
        // request's.
        std::chrono::milliseconds quietAfterTimeout{5000};
        // How long stop() waits for the answer in flight.
        std::chrono::milliseconds stopGrace{5000};
        // A request the link did not take (it is going down, say) waits this long, or for
        // the link.
        std::chrono::milliseconds sendRetry{1000};
        // Between the attempts of a message the module answered "try again".
        RetryDelays retryDelays;
        // The gateway and module its claims are made for; a claim marks its request going
        // out, since the request goes out as soon as the claim is committed.
        Claimer claimer;
        // The module's limits and send window, consulted before each claim.
        SendingRules rules;
    };

    MessageSender(StoreThread &store, ModuleLink &link, const Settings &settings,
                  const Clock &clock, QObject *parent = nullptr);

    // Something may be due now: looks at the outbox on the next turn of the event loop.
    void wake();
    // A SendSucceeded or SendFailed report of the module.
    void answer(const DeviceReport &report);
    // Sends nothing more; stopped() once no answer is awaited (at most the stop grace later)
    // and what is left to write has been given to the store.
    void stop();
    // Until when the module's limits held its messages back when it last counted them; empty
    // when they did not.
    std::optional<qint64> limitedUntil() const { return m_limitedUntilMs; }
    const SendingRules &rules() const { return m_settings.rules; }

signals:
    // The time from sending a request to its answer, as it passed (not on the gateway's
    // clock): on loopback often under a millisecond.
    void answered(double seconds);
    // count messages reached a final status (sent, failed, expired, unknown), committed.
    void finished(const QString &status, const QString &reason, int count);
    void stopped();
    // The store did not take a claim or a change; wake() once it answers again.
    void storeFailed();

private:
    // A change of a claimed message's row, made on the store thread, and the final status it
    // gives the message, told in finished() once committed (none for a retry or a release).
    struct RowChange
    {
        std::function<bool(Outbox &)> apply;
        QString finalStatus;
        QString reason;
    };
    // What a look at the store is to do, and what it found.
    struct Look
    {
        // Made in order, in one transaction, or none of them.
        std::vector<std::function<bool(Outbox &)>> changes;
        bool expire = false;
        bool claim = false;
        Claimer claimer;
        SendingRules rules;
        // Read when the look runs, so that a lease starts when its claim is made.
        const Clock *clock = nullptr;
    };
    struct Found
    {
        // Every step the store was asked for was done.
        bool answered = false;
        bool changed = false;
        int expired = 0;
        std::optional<ClaimedMessage> claimed;
        Outbox::NextTimes next;
        // The limits were counted (a claim was wanted), and until when they hold messages
        // back.
        bool limitsCounted = false;
        std::optional<qint64> limitedUntil;
        // The send window is closed: only urgent messages were claimed.
        std::optional<qint64> windowOpensAt;
        std::optional<qint64> urgentDue;
    };

    void tick();
    void look(bool expire);
    static Found LookAtStore(Store &store, const Look &look);
    static bool Change(Store &store, const Look &look, const Claimer *claimer, qint64 nowMs,
                       std::optional<ClaimedMessage> *claimed);
    static std::optional<std::optional<qint64>> LimitedUntil(const Outbox &outbox, const Look &look,
                                                             qint64 nowMs);
    static Outbox::NextTimes HeldBack(const Found &found);
    void found(const Found &found, std::vector<RowChange> written);
    bool sendClaimed(const ClaimedMessage &message);
    void scheduleNext(const Outbox::NextTimes &next);
    bool quiet(qint64 nowMs) const { return m_quietUntilMs && nowMs < *m_quietUntilMs; }
    void answerTimedOut();
    void linkWentDown();
    void endInFlight(const QString &why);
    void committed(const RowChange &change);
    RowChange changeForAnswer(const ClaimedMessage &message, const AnswerVerdict &verdict);
    RowChange finalChange(qint64 id, const char *status, const QString &reason);
    void stopWhenIdle();
    void storeTrouble();

    StoreThread &m_store;
    ModuleLink &m_link;
    Settings m_settings;
    const Clock &m_clock;
    ClockTimer m_due;
    ClockTimer m_answerTimer;
    ClockTimer m_stopGrace;
    QElapsedTimer m_sentFor;
    std::optional<qint64> m_quietUntilMs;
    std::optional<qint64> m_limitedUntilMs;
    std::optional<ClaimedMessage> m_inFlight;
    // The changes to write next, in the order they were made: an answer's, written with the
    // claim of the next message, or ones the store did not take, tried again before anything
    // else is sent. Each of them is written once, none is dropped for another.
    std::vector<RowChange> m_unwritten;
    // A look at the store has not come back yet, and whether another is wanted after it.
    bool m_looking = false;
    bool m_lookAgain = false;
    bool m_stopping = false;
    bool m_stopped = false;
};
