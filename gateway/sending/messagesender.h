#pragma once

#include "gateway/sending/messagelife.h"
#include "sms/devicereport.h"
#include "store/outbox.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class ModuleLink;

// Takes the messages through their life, one request at a time: claims the next one due
// (its row says sending, committed, before a byte goes out), sends it, and writes what the
// module's answer means. A request that went out and got no answer, in time or before the
// link went down, becomes unknown and is never sent again: the module may have sent it.
class MessageSender : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        int maxAttempts = 5;
        std::chrono::milliseconds answerTimeout{30000};
        // The gateway and module its claims are made for; a claim marks its request going
        // out, since the request goes out as soon as the claim is committed.
        Claimer claimer;
    };
    // How long stop() waits for the answer in flight.
    static constexpr int StopGraceMs = 5000;
    // After an answer that did not come in time nothing is sent for this long: the module's
    // answers carry no reference, and a late one must not be taken for the next request's.
    static constexpr int QuietAfterTimeoutMs = 5000;

    MessageSender(Outbox &outbox, ModuleLink &link, const Settings &settings,
                  QObject *parent = nullptr);

    // Something may be due now: looks at the outbox on the next turn of the event loop.
    void wake();
    // A SendSucceeded or SendFailed report of the module.
    void answer(const DeviceReport &report);
    // Sends nothing more; stopped() once no answer is awaited, at most StopGraceMs later.
    void stop();

signals:
    // The time from sending a request to its answer; on loopback often under a millisecond.
    void answered(double seconds);
    // count messages reached a final status (sent, failed, expired, unknown).
    void finished(const QString &status, const QString &reason, int count);
    void stopped();
    // The store did not take a claim or a change; wake() once it answers again.
    void storeFailed();

private:
    void tick();
    bool sendClaimed(const ClaimedMessage &message);
    void scheduleNext(qint64 nowMs);
    void answerTimedOut();
    void linkWentDown();
    void endInFlight(const QString &why);
    void write(const std::function<bool()> &change);
    std::function<bool()> recordAnswer(const ClaimedMessage &message, const AnswerVerdict &verdict);
    void changeThenSendNext(const std::function<bool()> &change);
    // The change that gives the message its final status (counted at once in finished()).
    std::function<bool()> finishChange(qint64 id, const char *status, const QString &reason,
                                       qint64 nowMs);
    void storeTrouble();

    Outbox &m_outbox;
    ModuleLink &m_link;
    Settings m_settings;
    QTimer m_due;
    QTimer m_answerTimer;
    QTimer m_stopGrace;
    QElapsedTimer m_sentFor;
    QElapsedTimer m_quietFor;
    std::optional<ClaimedMessage> m_inFlight;
    // A change the store did not take; tried again before anything else is sent.
    std::function<bool()> m_unwritten;
    bool m_stopping = false;
};
