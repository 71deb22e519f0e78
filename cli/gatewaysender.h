#pragma once

#include "cli/commandline.h"
#include "cli/output.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

// telvor send --gateway: posts the text for every number in one request, prints each
// message's id and, with --wait, asks the gateway for each message until its final status.
// A request that timed out, lost its connection or got 503 is sent again after a growing
// pause, the POST with the same Idempotency-Key, so that the gateway queues it once.
class GatewaySender : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstRetryPauseMs = 1000;
    static constexpr int LongestRetryPauseMs = 16000;
    // Between two rounds of questions about the messages still on their way.
    static constexpr int PollPauseMs = 1000;

    GatewaySender(const SendOptions &options, const QString &text, const Console &console,
                  QObject *parent = nullptr);

    // Returns at once; finished() follows from the event loop.
    void start();

signals:
    void finished(int exitStatus);

private:
    // One request and its retries: the POST, or the question about one message.
    struct Exchange
    {
        QByteArray method;
        QUrl url;
        QByteArray body;
    };

    void send(const Exchange &exchange);
    void answered();
    void answerTimedOut();
    // The request again after a pause, or, with no retries left, every message still on its
    // way ends with outcome.
    void retryOrGiveUp(const QString &what, SendOutcome outcome);
    void posted(const QJsonObject &answer);
    void polled(const QJsonObject &message);
    void askNext();
    void refused(int status, const QByteArray &body);
    void waitTimedOut();
    void endAll(SendOutcome outcome, const QString &line);
    void record(GatewayResult &result, SendOutcome outcome, const QString &line);
    void finishIfDone();
    QUrl apiUrl(const QString &path) const;
    // "METHOD URL" for messages.
    QString requestText() const;

    SendOptions m_options;
    GatewayOptions m_gateway;
    QString m_text;
    Console m_console;
    QByteArray m_idempotencyKey;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    Exchange m_exchange;
    bool m_timedOut = false;
    int m_retriesLeft = 0;
    int m_retryPauseMs = FirstRetryPauseMs;
    QTimer m_answerTimer;
    QTimer m_retryTimer;
    QTimer m_pollTimer;
    QTimer m_waitTimer;
    QElapsedTimer m_elapsed;
    QList<GatewayResult> m_results;
    // The message asked about now, in m_results.
    qsizetype m_asked = -1;
    bool m_done = false;
};
