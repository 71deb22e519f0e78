/*
 * Turns a secret file's text into two signing keys and posts one signed body at a time over HTTP.
 * post() starts the request and the deadline timer, and then either the reply ends by itself or
 * giveUp() aborts it for being too slow or too long. Both ways lead through onReplyFinished(), the
 * one place that frees m_reply and emits finished. m_givenUp carries the reason across the abort,
 * and m_reply doubles as the busy flag.
 */
#include "gateway/incoming/webhookposter.h"

#include "gateway/clock.h"

#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace {

constexpr char KeyPrefix[] = "whsec_";

QByteArray HmacSha256(const QByteArray &message, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// An editor ends the file's last line; nothing else of the text is the editor's.
QByteArray WithoutFinalLineBreak(const QByteArray &text)
{
    // The two-byte ending is tested first, since a test for the line feed alone would leave the
    // carriage return in the key. Only one break goes: "abc\n\n" becomes "abc\n".
    if (text.endsWith("\r\n")) {
        return text.chopped(2);
    }
    return text.endsWith('\n') ? text.chopped(1) : text;
}

} // namespace

std::optional<PushSecret> ParsePushSecret(const QByteArray &text, QString *error)
{
    PushSecret secret;
    secret.legacy = text.trimmed();
    // Judged on the trimmed text, so a file of nothing but white space is refused too, although
    // the other key would not be empty.
    if (secret.legacy.isEmpty()) {
        *error = QStringLiteral("is empty");
        return std::nullopt;
    }
    secret.key = WithoutFinalLineBreak(text);
    // The prefix must be the very first bytes. With a space before it, the whole text, space
    // included, is used as the key.
    if (!secret.key.startsWith(KeyPrefix)) {
        return secret;
    }
    // sizeof counts the terminating zero, so 7 - 1 = 6 bytes are skipped. Without the abort option
    // Qt would pass over invalid characters and return a wrong key instead of an error.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        secret.key.mid(qsizetype(sizeof KeyPrefix) - 1), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        *error = QStringLiteral("starts with %1, but what follows is no key in base64")
                     .arg(QLatin1String(KeyPrefix));
        return std::nullopt;
    }
    secret.key = *decoded;
    return secret;
}

QByteArray WebhookSignature(const QByteArray &id, qint64 timestamp, const QByteArray &body,
                            const QByteArray &key)
{
    const QByteArray signedText = id + '.' + QByteArray::number(timestamp) + '.' + body;
    return "v1," + HmacSha256(signedText, key).toBase64();
}

QByteArray SignatureHeaderValue(const QByteArray &body, const QByteArray &secret)
{
    return "sha256=" + HmacSha256(body, secret).toHex();
}

WebhookPoster::WebhookPoster(QNetworkAccessManager *network, Settings settings, const Clock &clock,
                             QObject *parent)
    : QObject(parent), m_network(network), m_settings(std::move(settings)), m_clock(clock)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &WebhookPoster::onDeadline);
}

void WebhookPoster::post(const QByteArray &id, const QByteArray &body)
{
    Q_ASSERT(!isBusy());
    QNetworkRequest request(m_settings.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Whole seconds: 1700000000999 ms becomes 1700000000. The header and the signature must carry
    // this same value, or the receiver's check fails, so the clock is read once.
    const qint64 timestamp = m_clock.nowMs() / 1000;
    request.setRawHeader("webhook-id", id);
    request.setRawHeader("webhook-timestamp", QByteArray::number(timestamp));
    request.setRawHeader("webhook-signature",
                         WebhookSignature(id, timestamp, body, m_settings.secret.key));
    request.setRawHeader("X-Telvor-Signature",
                         SignatureHeaderValue(body, m_settings.secret.legacy));
    if (!m_settings.authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the system's authorities, and stops Qt from loading them when asked.
        tls.setCaCertificates(m_settings.authorities);
        request.setSslConfiguration(tls);
    }
    // A redirect is not a receipt: the receiver answers itself or the post is tried again.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    m_bodyBytes = 0;
    m_reply = m_network->post(request, body);
    // Past this much unread, the network stops reading from the receiver.
    m_reply->setReadBufferSize(MaxReplyBodyBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &WebhookPoster::onBodyArrived);
    connect(m_reply, &QNetworkReply::finished, this, &WebhookPoster::onReplyFinished);
    m_deadline.start(m_settings.timeoutMs);
}
// The body says nothing we use: it is counted and dropped.
void WebhookPoster::onBodyArrived()
{
    // Skipping also empties the read buffer, so the network goes on reading and the total can pass
    // the limit. A body of exactly 4096 bytes is still accepted; 4097 gives up. Nothing may use
    // m_reply after giveUp(), which has cleared it by the time it returns.
    m_bodyBytes += m_reply->skip(m_reply->bytesAvailable());
    if (m_bodyBytes > MaxReplyBodyBytes)
        giveUp(QStringLiteral("HTTP %1 with a body over %2 bytes")
                   .arg(replyStatus())
                   .arg(MaxReplyBodyBytes));
}

void WebhookPoster::onDeadline()
{
    // 0 means that no status line has come yet, which tells a silent receiver from one that
    // started to answer and did not end.
    const int status = replyStatus();
    giveUp(status == 0 ? QStringLiteral("no answer within %1 ms").arg(m_settings.timeoutMs)
                       : QStringLiteral("HTTP %1, its body not ended within %2 ms")
                             .arg(status)
                             .arg(m_settings.timeoutMs));
}

// Aborting finishes the reply at once, as a failure.
void WebhookPoster::giveUp(const QString &why)
{
    // Set before the abort, because abort() emits the reply's finished signal before it returns
    // and onReplyFinished() reads the reason there.
    m_givenUp = why;
    m_reply->abort();
}

void WebhookPoster::onReplyFinished()
{
    m_deadline.stop();
    const int status = replyStatus();
    // The status is read before this, while m_reply is still set. Clearing m_reply before emitting
    // lets a slot of finished start the next post at once. The reply is deleted later because this
    // runs inside its own signal.
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    reply->deleteLater();
    // Tested before the status, so that a 200 whose body was too long or too slow still counts as
    // not delivered. The exchange empties the reason for the next post.
    if (!m_givenUp.isEmpty())
        emit finished(false, std::exchange(m_givenUp, QString()));
    else if (status >= 200 && status < 300)
        emit finished(true, QStringLiteral("HTTP %1").arg(status));
    else if (status != 0)
        emit finished(false, QStringLiteral("HTTP %1").arg(status));
    else
        emit finished(false, reply->errorString());
}

int WebhookPoster::replyStatus() const
{
    // Without a status the attribute is an invalid QVariant, which toInt() turns into 0.
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
