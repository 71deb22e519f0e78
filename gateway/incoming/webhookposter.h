#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

class Clock;
class QNetworkAccessManager;
class QNetworkReply;

// The keys a push is signed with, both from the text of one secret file.
struct PushSecret
{
    // The HMAC key of webhook-signature: the bytes after "whsec_" decoded from base64, or, for
    // a secret without that prefix, the text itself.
    QByteArray key;
    // The key of X-Telvor-Signature, as receivers that check it have always had it: the text
    // with white space trimmed at both ends.
    QByteArray legacy;
};

// The keys from a secret file's text, which is taken as it is but for one final line break;
// nullopt, with what is wrong as the end of a sentence in error ("is empty"), when there is
// no key.
std::optional<PushSecret> ParsePushSecret(const QByteArray &text, QString *error);

// "v1," and the base64 HMAC-SHA256 of "ID.TIMESTAMP.BODY" under the key: the value of the
// webhook-signature header, as the Standard Webhooks libraries check it.
QByteArray WebhookSignature(const QByteArray &id, qint64 timestamp, const QByteArray &body,
                            const QByteArray &key);

// "sha256=" and the lower-case hex HMAC-SHA256 of the body under the secret: the value of the
// X-Telvor-Signature header, kept for the receivers that check it.
QByteArray SignatureHeaderValue(const QByteArray &body, const QByteArray &secret);

// POSTs one JSON body at a time to a receiver, signed, and says whether it took it: delivered
// only on a 2xx answer that ends within the timeout with a body of at most MaxReplyBodyBytes.
// Of the body nothing more is read, so whatever a receiver sends costs no memory.
class WebhookPoster : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxReplyBodyBytes = 4096;

    struct Settings
    {
        QUrl url;
        PushSecret secret;
        int timeoutMs = 10000;
        // The only certificate authorities an https:// receiver may be signed by; empty: the
        // system's.
        QList<QSslCertificate> authorities;
    };

    // Each attempt's webhook-timestamp is read from the clock.
    WebhookPoster(QNetworkAccessManager *network, Settings settings, const Clock &clock,
                  QObject *parent = nullptr);

    bool isBusy() const { return m_reply != nullptr; }
    // Starts a post of one push, id being the same on each of its attempts; call only when
    // not busy.
    void post(const QByteArray &id, const QByteArray &body);

signals:
    void finished(bool delivered, const QString &detail);

private:
    void onBodyArrived();
    void onDeadline();
    void giveUp(const QString &why);
    void onReplyFinished();
    int replyStatus() const;

    QNetworkAccessManager *m_network;
    Settings m_settings;
    const Clock &m_clock;
    QNetworkReply *m_reply = nullptr;
    QTimer m_deadline;
    qint64 m_bodyBytes = 0;
    QString m_givenUp; // why the post was aborted; empty while it runs its course
};
