#include "cli/gatewaysender.h"

#include "base/escaping.h"
#include "base/optionvalues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUuid>

#include <algorithm>

namespace {

// Errors a retry cannot mend: the peer's TLS or what it answered is wrong, not the way to it.
bool Lasting(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

SendOutcome RefusalOutcome(int status)
{
    if (status == 401 || status == 403) {
        return SendOutcome::Unauthorized;
    }
    return status == 429 || status >= 500 ? SendOutcome::GatewayBusy : SendOutcome::GatewayRefused;
}

QJsonObject JsonObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// {"code", "message"} of the gateway's error body.
QJsonObject ErrorObject(const QByteArray &body)
{
    return JsonObject(body).value(QStringLiteral("error")).toObject();
}

} // namespace

GatewaySender::GatewaySender(const SendOptions &options, const QString &text,
                             const Console &console, QObject *parent)
    : QObject(parent), m_options(options), m_gateway(*options.gateway), m_text(text),
      m_console(console), m_idempotencyKey(QUuid::createUuid().toByteArray(QUuid::WithoutBraces)),
      m_retriesLeft(options.retries)
{
    m_network.setAutoDeleteReplies(true);
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setTimerType(Qt::PreciseTimer);
    m_answerTimer.setInterval(m_options.timeout);
    m_retryTimer.setSingleShot(true);
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setInterval(PollPauseMs);
    m_waitTimer.setSingleShot(true);
    m_waitTimer.setTimerType(Qt::PreciseTimer);
    m_waitTimer.setInterval(m_gateway.waitTimeout);
    connect(&m_answerTimer, &QTimer::timeout, this, &GatewaySender::answerTimedOut);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { send(m_exchange); });
    connect(&m_pollTimer, &QTimer::timeout, this, &GatewaySender::askNext);
    connect(&m_waitTimer, &QTimer::timeout, this, &GatewaySender::waitTimedOut);
    for (const QString &number : std::as_const(m_options.numbers)) {
        m_results.append(GatewayResult{number, {}, {}, {}, {}, {}, 0, {}, 0});
    }
}

void GatewaySender::start()
{
    m_elapsed.start();
    QJsonObject body{{QStringLiteral("to"), QJsonArray::fromStringList(m_options.numbers)},
                     {QStringLiteral("text"), m_text}};
    if (m_gateway.validForSeconds > 0) {
        body.insert(QStringLiteral("valid_for"), m_gateway.validForSeconds);
    }
    send({"POST", apiUrl(QStringLiteral("/v1/messages")),
          QJsonDocument(body).toJson(QJsonDocument::Compact)});
}

QUrl GatewaySender::apiUrl(const QString &path) const
{
    QUrl url = m_gateway.url;
    QString base = url.path();
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    url.setPath(base + path);
    return url;
}

void GatewaySender::send(const Exchange &exchange)
{
    m_exchange = exchange;
    QNetworkRequest request(exchange.url);
    if (!m_gateway.token.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + m_gateway.token);
    }
    if (!m_gateway.authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_gateway.authorities);
        request.setSslConfiguration(tls);
    }
    if (exchange.method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("Idempotency-Key", m_idempotencyKey);
        m_reply = m_network.post(request, exchange.body);
    } else {
        m_reply = m_network.get(request);
    }
    m_timedOut = false;
    connect(m_reply, &QNetworkReply::finished, this, &GatewaySender::answered);
    m_answerTimer.start();
}

void GatewaySender::answerTimedOut()
{
    m_timedOut = true;
    if (m_reply) {
        m_reply->abort();
    }
}

void GatewaySender::answered()
{
    QNetworkReply *reply = m_reply;
    m_answerTimer.stop();
    if (!reply || m_done) {
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_timedOut) {
        retryOrGiveUp(QStringLiteral("no answer within %1 s").arg(SecondsText(m_options.timeout)),
                      SendOutcome::GatewayTimedOut);
        return;
    }
    if (!status.isValid()) {
        const QString error = WithoutFullStop(reply->errorString());
        if (Lasting(reply->error())) {
            m_console.err(QStringLiteral("%1: %2").arg(requestText(), error));
            endAll(SendOutcome::GatewayUnreachable, QString());
            return;
        }
        retryOrGiveUp(error, SendOutcome::GatewayUnreachable);
        return;
    }
    const QByteArray body = reply->readAll();
    const int code = status.toInt();
    // The last 503 is a refusal like any other, with the gateway's words for it.
    if (code == 503 && m_retriesLeft > 0) {
        retryOrGiveUp(QStringLiteral("503 ") +
                          ErrorObject(body).value(QStringLiteral("code")).toString(),
                      SendOutcome::GatewayBusy);
        return;
    }
    m_retriesLeft = m_options.retries;
    m_retryPauseMs = FirstRetryPauseMs;
    if (m_exchange.method == "POST" && code == 202) {
        posted(JsonObject(body));
    } else if (m_exchange.method == "GET" && code == 200) {
        polled(JsonObject(body));
    } else {
        refused(code, body);
    }
}

// The POST again only with the same key: the gateway may have queued it before the
// connection went, and then answers with what it queued.
void GatewaySender::retryOrGiveUp(const QString &what, SendOutcome outcome)
{
    const QString request = requestText();
    if (m_retriesLeft <= 0) {
        m_console.err(QStringLiteral("%1: %2; giving up").arg(request, what));
        endAll(outcome, QString());
        return;
    }
    --m_retriesLeft;
    m_console.err(QStringLiteral("%1: %2; trying again in %3 s%4 (%5 left)")
                      .arg(request, what, SecondsText(std::chrono::milliseconds(m_retryPauseMs)),
                           m_exchange.method == "POST"
                               ? QStringLiteral(" with the same Idempotency-Key")
                               : QString())
                      .arg(m_retriesLeft));
    m_retryTimer.start(m_retryPauseMs);
    m_retryPauseMs = std::min(m_retryPauseMs * 2, LongestRetryPauseMs);
}

QString GatewaySender::requestText() const
{
    return QString::fromLatin1(m_exchange.method) + u' ' +
           m_exchange.url.toDisplayString(QUrl::RemoveUserInfo);
}

void GatewaySender::posted(const QJsonObject &answer)
{
    const QJsonArray messages = answer.value(QStringLiteral("messages")).toArray();
    if (messages.size() != m_results.size()) {
        m_console.err(QStringLiteral("the gateway answered 202 without an id for each number"));
        endAll(SendOutcome::GatewayRefused, QStringLiteral("refused"));
        return;
    }
    for (qsizetype i = 0; i < m_results.size(); ++i) {
        GatewayResult &result = m_results[i];
        result.id = messages[i].toObject().value(QStringLiteral("id")).toString();
        result.status = QStringLiteral("queued");
        result.line = result.status;
        result.elapsedMs = m_elapsed.elapsed();
        m_console.out(m_options.link.json ? GatewayResultJson(result, m_gateway.url.toString())
                                          : GatewayResultLine(result));
    }
    if (!m_gateway.wait) {
        for (GatewayResult &result : m_results) {
            result.outcome = SendOutcome::Sent;
        }
        finishIfDone();
        return;
    }
    m_waitTimer.start();
    askNext();
}

// One question at a time, each message still on its way in turn, then a pause.
void GatewaySender::askNext()
{
    const auto pending = std::find_if(m_results.cbegin() + (m_asked + 1), m_results.cend(),
                                      [](const GatewayResult &result) { return !result.outcome; });
    if (pending == m_results.cend()) {
        m_asked = -1;
        m_pollTimer.start();
        return;
    }
    m_asked = pending - m_results.cbegin();
    send({"GET", apiUrl(QStringLiteral("/v1/messages/") + pending->id), {}});
}

void GatewaySender::polled(const QJsonObject &message)
{
    GatewayResult &result = m_results[m_asked];
    result.status = message.value(QStringLiteral("status")).toString();
    result.reason = message.value(QStringLiteral("reason")).toString();
    result.module = message.value(QStringLiteral("module")).toString();
    result.attempts = message.value(QStringLiteral("attempts")).toInt();
    if (const std::optional<SendOutcome> outcome =
            GatewayStatusOutcome(result.status, result.reason)) {
        record(result, *outcome,
               result.reason.isEmpty() ? result.status : result.status + u' ' + result.reason);
    }
    finishIfDone();
    if (!m_done) {
        askNext();
    }
}

void GatewaySender::refused(int status, const QByteArray &body)
{
    const QJsonObject error = ErrorObject(body);
    const QString code = error.value(QStringLiteral("code")).toString();
    m_console.err(QStringLiteral("the gateway refused %1: %2 %3: %4")
                      .arg(requestText())
                      .arg(status)
                      .arg(code.isEmpty() ? QStringLiteral("(no error code)") : VisibleText(code),
                           VisibleText(error.value(QStringLiteral("message")).toString())));
    endAll(RefusalOutcome(status), code.isEmpty() ? QString::number(status) : code);
}

void GatewaySender::waitTimedOut()
{
    m_console.err(QStringLiteral("no final status within --wait-timeout %1 s")
                      .arg(SecondsText(m_gateway.waitTimeout)));
    endAll(SendOutcome::WaitTimedOut, QString());
}

// Every message still on its way ends with outcome; line empty: with its last status.
void GatewaySender::endAll(SendOutcome outcome, const QString &line)
{
    m_pollTimer.stop();
    m_retryTimer.stop();
    for (GatewayResult &result : m_results) {
        if (!result.outcome) {
            const QString still =
                result.status.isEmpty()
                    ? OutcomeName(outcome)
                    : OutcomeName(outcome) + QStringLiteral(" (still ") + result.status + u')';
            record(result, outcome, line.isEmpty() ? still : line);
        }
    }
    finishIfDone();
}

void GatewaySender::record(GatewayResult &result, SendOutcome outcome, const QString &line)
{
    result.outcome = outcome;
    result.line = line;
    result.elapsedMs = m_elapsed.elapsed();
    m_console.out(m_options.link.json ? GatewayResultJson(result, m_gateway.url.toString())
                                      : GatewayResultLine(result));
}

void GatewaySender::finishIfDone()
{
    if (m_done || std::any_of(m_results.cbegin(), m_results.cend(),
                              [](const GatewayResult &result) { return !result.outcome; })) {
        return;
    }
    m_done = true;
    m_waitTimer.stop();
    m_answerTimer.stop();
    int worst = 0;
    for (const GatewayResult &result : std::as_const(m_results)) {
        worst = std::max(worst, ExitStatus(*result.outcome));
    }
    if (m_reply) {
        m_reply->abort();
    }
    emit finished(worst);
}
