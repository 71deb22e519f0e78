#include "gateway/incoming/webhookposter.h"

#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

QByteArray SignatureHeaderValue(const QByteArray &body, const QByteArray &secret)
{
    return "sha256=" +
           QMessageAuthenticationCode::hash(body, secret, QCryptographicHash::Sha256).toHex();
}

WebhookPoster::WebhookPoster(QNetworkAccessManager *network, QUrl url, QByteArray secret,
                             int timeoutMs, QObject *parent)
    : QObject(parent), m_network(network), m_url(std::move(url)), m_secret(std::move(secret)),
      m_timeoutMs(timeoutMs)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &WebhookPoster::onDeadline);
}

void WebhookPoster::post(const QByteArray &body)
{
    Q_ASSERT(!isBusy());
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("X-Telvor-Signature", SignatureHeaderValue(body, m_secret));
    // A redirect is not a receipt: the receiver answers itself or the post is tried again.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    m_bodyBytes = 0;
    m_reply = m_network->post(request, body);
    // Past this much unread, the network stops reading from the receiver.
    m_reply->setReadBufferSize(MaxReplyBodyBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &WebhookPoster::onBodyArrived);
    connect(m_reply, &QNetworkReply::finished, this, &WebhookPoster::onReplyFinished);
    m_deadline.start(m_timeoutMs);
}

// The body says nothing we use: it is counted and dropped.
void WebhookPoster::onBodyArrived()
{
    m_bodyBytes += m_reply->skip(m_reply->bytesAvailable());
    if (m_bodyBytes > MaxReplyBodyBytes)
        giveUp(QStringLiteral("HTTP %1 with a body over %2 bytes")
                   .arg(replyStatus())
                   .arg(MaxReplyBodyBytes));
}

void WebhookPoster::onDeadline()
{
    const int status = replyStatus();
    giveUp(status == 0 ? QStringLiteral("no answer within %1 ms").arg(m_timeoutMs)
                       : QStringLiteral("HTTP %1, its body not ended within %2 ms")
                             .arg(status)
                             .arg(m_timeoutMs));
}

// Aborting finishes the reply at once, as a failure.
void WebhookPoster::giveUp(const QString &why)
{
    m_givenUp = why;
    m_reply->abort();
}

void WebhookPoster::onReplyFinished()
{
    m_deadline.stop();
    const int status = replyStatus();
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    reply->deleteLater();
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
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
