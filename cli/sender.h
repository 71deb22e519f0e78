#pragma once

#include "cli/commandline.h"
#include "cli/output.h"
#include "link/hostresolver.h"
#include "link/winsock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// telvor send: opens the link, sends the request for each number in turn and waits for the
// module's answer before the next, retrying a busy answer. Prints a line per number and
// ends with the exit status of the worst outcome.
class Sender : public QObject
{
    Q_OBJECT
public:
    static constexpr int BusyPauseMs = 2000;

    Sender(const SendOptions &options, const QString &text, const Console &console,
           QObject *parent = nullptr);

    // Returns at once; finished() follows from the event loop.
    void start();

signals:
    void finished(int exitStatus);

private:
    void hostLookedUp();
    void openLink();
    void sendCurrent();
    void dataArrived();
    void answered(const ArrivedReport &arrived, SendOutcome outcome);
    void answerTimedOut();
    void lateAnswered(const ArrivedReport &arrived);
    // text: the error as the window's error box shows it.
    // hint, when not empty, follows it on standard error.
    void linkFailed(const QString &text, const QString &hint = QString());
    void failFromLastError();
    void record(const SendResult &result);
    void next();
    void finish();
    SendResult resultForCurrent(SendOutcome outcome, const QString &line) const;

    SendOptions m_options;
    QString m_text;
    Console m_console;
    Winsock m_winsock;
    // UDP: the host is looked up before the link opens, bounded by --timeout.
    HostResolver m_lookup;
    QTimer m_lookupTimer;
    QTimer m_answerTimer;
    // After an answer timed out and before the next number: the wait for the late answer,
    // which the module's reports do not tell from the next number's own.
    QTimer m_lateAnswerTimer;
    QTimer m_retryTimer;
    QElapsedTimer m_elapsed;
    qsizetype m_current = 0;
    int m_retriesLeft = 0;
    bool m_waiting = false;
    // Whether the module reported anything on this link.
    bool m_heard = false;
    bool m_done = false;
    int m_exitStatus = 0;
};
