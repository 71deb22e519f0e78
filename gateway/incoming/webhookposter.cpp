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
{}

void WebhookPoster::post(const QByteArray &body)
{
    Q_ASSERT(!isBusy());
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("X-Telvor-Signature", SignatureHeaderValue(body, m_secret));
    // A redirect is not a receipt: the receiver answers itself or the post is tried again.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_timeoutMs);
    m_reply = m_network->post(request, body);
    connect(m_reply, &QNetworkReply::finished, this, &WebhookPoster::onReplyFinished);
}

void WebhookPoster::onReplyFinished()
{
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300)
        emit finished(true, QStringLiteral("HTTP %1").arg(status));
    else if (status != 0)
        emit finished(false, QStringLiteral("HTTP %1").arg(status));
    else if (reply->error() == QNetworkReply::OperationCanceledError) // the transfer timeout
        emit finished(false, QStringLiteral("no answer within %1 ms").arg(m_timeoutMs));
    else
        emit finished(false, reply->errorString());
}
