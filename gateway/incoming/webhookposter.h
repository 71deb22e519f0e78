#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// "sha256=" and the lower-case hex HMAC-SHA256 of the body under the secret: the value of the
// X-Telvor-Signature header, by which a receiver knows the body came from us unchanged.
QByteArray SignatureHeaderValue(const QByteArray &body, const QByteArray &secret);

// POSTs one JSON body at a time to a receiver, signed, and says whether it took it: delivered
// only on a 2xx answer that ends within the timeout with a body of at most MaxReplyBodyBytes.
// Of the body nothing more is read, so whatever a receiver sends costs no memory.
class WebhookPoster : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxReplyBodyBytes = 4096;

    WebhookPoster(QNetworkAccessManager *network, QUrl url, QByteArray secret, int timeoutMs,
                  QObject *parent = nullptr);

    bool isBusy() const { return m_reply != nullptr; }
    // Starts a post; call only when not busy.
    void post(const QByteArray &body);

signals:
    void finished(bool delivered, const QString &detail);

private:
    void onBodyArrived();
    void onDeadline();
    void giveUp(const QString &why);
    void onReplyFinished();
    int replyStatus() const;

    QNetworkAccessManager *m_network;
    QUrl m_url;
    QByteArray m_secret;
    int m_timeoutMs;
    QNetworkReply *m_reply = nullptr;
    QTimer m_deadline;
    qint64 m_bodyBytes = 0;
    QString m_givenUp; // why the post was aborted; empty while it runs its course
};
