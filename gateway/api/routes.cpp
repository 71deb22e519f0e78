#include "gateway/api/routes.h"

#include "gateway/api/alertmanager.h"
#include "gateway/api/jsonviews.h"
#include "gateway/api/pagefiles.h"
#include "gateway/api/requestchecks.h"
#include "gateway/clock.h"
#include "gateway/http/httpserver.h"
#include "store/database.h"
#include "store/inbox.h"

#include <QJsonDocument>

#include <variant>

namespace {

// A router retries a notification it could not deliver within minutes; the same alerts
// notified again later (its reminder of what still fires) are a new SMS.
constexpr qint64 AlertRepeatWindowMs = 3600 * 1000;
// What a caller told to wait by 429 waits before trying again.
constexpr char RetryAfterSeconds[] = "30";

const QString MessagesPath = QStringLiteral("/v1/messages");
// The page asks for the counts every few seconds: past this, "that many or more" is enough,
// and counting stays cheap however many messages the years have left in the table.
constexpr qint64 OutboxCountLimit = 100000;

HttpReply ErrorReply(const RequestProblem &problem)
{
    return JsonErrorReply(problem.status, problem.code, problem.message);
}

HttpReply StoreUnavailable()
{
    return JsonErrorReply(503, QStringLiteral("store-unavailable"),
                          QStringLiteral("the message store does not answer"));
}

HttpReply MethodNotAllowed(const QByteArray &allowed)
{
    HttpReply reply =
        JsonErrorReply(405, QStringLiteral("method-not-allowed"),
                       QStringLiteral("this path takes %1 only").arg(QString::fromLatin1(allowed)));
    reply.headers.append({QByteArray("Allow"), allowed});
    return reply;
}

HttpReply NotFound()
{
    return JsonErrorReply(404, QStringLiteral("not-found"), QStringLiteral("no such resource"));
}

HttpReply JsonReply(int status, const QByteArray &body)
{
    HttpReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

QJsonArray QueuedJson(const QList<NewMessage> &messages, const QList<qint64> &ids)
{
    QJsonArray queued;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        queued.append(QJsonObject{{QStringLiteral("id"), QString::number(ids[i])},
                                  {QStringLiteral("to"), messages[i].to},
                                  {QStringLiteral("status"), QStringLiteral("queued")}});
    }
    return queued;
}

const QStringList &MessageStatuses()
{
    static const QStringList statuses{
        QLatin1String(MessageStatus::Queued),  QLatin1String(MessageStatus::Sending),
        QLatin1String(MessageStatus::Sent),    QLatin1String(MessageStatus::Failed),
        QLatin1String(MessageStatus::Expired), QLatin1String(MessageStatus::Unknown)};
    return statuses;
}

} // namespace

void Routes::handle(const HttpRequest &request, const HttpResponder &responder)
{
    responder.reply(route(request));
}

HttpReply Routes::route(const HttpRequest &request)
{
    const bool get = request.method == "GET";
    if (std::optional<HttpReply> file = PageFile(request.path)) {
        return get ? *std::move(file) : MethodNotAllowed("GET");
    }
    if (request.path == u"/healthz") {
        return get ? health() : MethodNotAllowed("GET");
    }
    if (request.path == u"/metrics") {
        return get ? metrics() : MethodNotAllowed("GET");
    }
    if (request.path.startsWith(QStringLiteral("/v1/"))) {
        return routeV1(request);
    }
    return NotFound();
}

HttpReply Routes::routeV1(const HttpRequest &request)
{
    if (m_services.tokens &&
        !m_services.tokens->acceptsAuthorization(request.headers.value("authorization"))) {
        HttpReply reply = JsonErrorReply(401, QStringLiteral("unauthorized"),
                                         QStringLiteral("a valid bearer token is needed"));
        reply.headers.append({QByteArray("WWW-Authenticate"), QByteArray("Bearer")});
        return reply;
    }
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (request.path == MessagesPath) {
        return post  ? postMessages(request)
               : get ? listMessages(request)
                     : MethodNotAllowed("GET, POST");
    }
    if (request.path.startsWith(MessagesPath + u'/')) {
        return get ? getMessage(request.path.mid(MessagesPath.size() + 1))
                   : MethodNotAllowed("GET");
    }
    if (request.path == u"/v1/inbox") {
        return get ? listInbox(request) : MethodNotAllowed("GET");
    }
    if (request.path == u"/v1/outbox") {
        return get ? outboxCounts() : MethodNotAllowed("GET");
    }
    if (request.path == u"/v1/alertmanager") {
        return post ? postAlert(request) : MethodNotAllowed("POST");
    }
    return NotFound();
}

HttpReply Routes::postMessages(const HttpRequest &request)
{
    const auto body = ReadJsonObject(request);
    if (const auto *problem = std::get_if<RequestProblem>(&body)) {
        return ErrorReply(*problem);
    }
    const auto messages = ReadNewMessages(std::get<QJsonObject>(body), m_services.clock->nowMs(),
                                          m_services.knownModules(), m_services.maxTextLength);
    if (const auto *problem = std::get_if<RequestProblem>(&messages)) {
        return ErrorReply(*problem);
    }
    // Latin-1 keeps every byte its own character: as UTF-8, keys that differ only in bytes
    // that are not UTF-8 would all read as the same replacement character, and the second
    // request would be taken for a repeat of the first.
    const QByteArray key = request.headers.value("idempotency-key");
    return queue(
        std::get<QList<NewMessage>>(messages),
        {key.isEmpty() ? QString() : QStringLiteral("messages\n") + QString::fromLatin1(key),
         Outbox::MostRequestKeyLifeMs});
}

// Adds the messages in one transaction and answers once it is committed.
HttpReply Routes::queue(const QList<NewMessage> &messages, const Outbox::RequestKey &requestKey)
{
    const Outbox::AddResult added = m_services.outbox->add(
        messages, requestKey, m_services.clock->nowMs(),
        [&](const QList<qint64> &ids) { return MessagesBody(QueuedJson(messages, ids)); });
    switch (added.status) {
    case Outbox::AddStatus::Added:
        m_services.wakeSenders();
        return JsonReply(202, added.answer);
    case Outbox::AddStatus::Repeated:
        return JsonReply(202, added.answer);
    case Outbox::AddStatus::Full: {
        HttpReply reply = JsonErrorReply(429, QStringLiteral("outbox-full"),
                                         QStringLiteral("too many messages are waiting"));
        reply.headers.append({QByteArray("Retry-After"), QByteArray(RetryAfterSeconds)});
        return reply;
    }
    case Outbox::AddStatus::Failed:
        break;
    }
    m_services.storeTroubled();
    return StoreUnavailable();
}

HttpReply Routes::getMessage(const QString &idText)
{
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    if (!ok || id <= 0) {
        return NotFound();
    }
    std::optional<StoredMessage> found;
    if (!m_services.outbox->find(id, &found)) {
        return StoreUnavailable();
    }
    if (!found) {
        return NotFound();
    }
    return JsonReply(200, QJsonDocument(MessageJson(*found)).toJson(QJsonDocument::Compact));
}

HttpReply Routes::listMessages(const HttpRequest &request)
{
    const QStringList &statuses = MessageStatuses();
    const QString status =
        request.query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
    if (request.query.hasQueryItem(QStringLiteral("status")) && !statuses.contains(status)) {
        return ErrorReply({400, QStringLiteral("invalid-query"),
                           QStringLiteral("status must be one of ") + statuses.join(u", ")});
    }
    const auto page = ReadPage(request.query);
    if (const auto *problem = std::get_if<RequestProblem>(&page)) {
        return ErrorReply(*problem);
    }
    const Page &wanted = std::get<Page>(page);
    const auto messages = wanted.newestFirst
                              ? m_services.outbox->listNewest(status, wanted.limit)
                              : m_services.outbox->list(status, wanted.after, wanted.limit);
    if (!messages) {
        return StoreUnavailable();
    }
    QJsonArray json;
    for (const StoredMessage &message : *messages) {
        json.append(MessageJson(message));
    }
    return JsonReply(200, MessagesBody(json));
}

HttpReply Routes::listInbox(const HttpRequest &request)
{
    const auto page = ReadPage(request.query);
    if (const auto *problem = std::get_if<RequestProblem>(&page)) {
        return ErrorReply(*problem);
    }
    const Page &wanted = std::get<Page>(page);
    const auto messages = wanted.newestFirst ? m_services.inbox->listNewest(wanted.limit)
                                             : m_services.inbox->list(wanted.after, wanted.limit);
    if (!messages) {
        return StoreUnavailable();
    }
    QJsonArray json;
    for (const IncomingMessage &message : *messages) {
        json.append(IncomingJson(message));
    }
    return JsonReply(200, MessagesBody(json));
}

// One SMS per recipient per notification; the same notification posted again within
// AlertRepeatWindowMs (the router retries) gives the first answer and queues nothing.
HttpReply Routes::postAlert(const HttpRequest &request)
{
    // Fully decoded, so that "%2B86…", a "+" written as a URL should write it, is "+86…".
    const auto recipients =
        CheckRecipients(request.query.allQueryItemValues(QStringLiteral("to"), QUrl::FullyDecoded));
    if (const auto *problem = std::get_if<RequestProblem>(&recipients)) {
        return ErrorReply(*problem);
    }
    const auto body = ReadJsonObject(request);
    if (const auto *problem = std::get_if<RequestProblem>(&body)) {
        return ErrorReply(*problem);
    }
    QString error;
    const std::optional<AlertNotification> notification =
        ParseAlertWebhook(std::get<QJsonObject>(body), &error);
    if (!notification) {
        return ErrorReply({400, QStringLiteral("invalid-alert"), error});
    }
    const QString text = AlertSmsText(*notification, m_services.alertMaxLength);
    if (const auto problem = TextLengthProblem(text, m_services.maxTextLength)) {
        return ErrorReply(*problem);
    }
    QList<NewMessage> messages;
    for (const QString &number : std::get<QStringList>(recipients)) {
        messages.append({number, text, {}, {}, {}});
    }
    const QString key = QStringLiteral("alert\n%1\n%2")
                            .arg(QString::fromLatin1(notification->dedupeKey),
                                 std::get<QStringList>(recipients).join(u','));
    return queue(messages, {key, AlertRepeatWindowMs});
}

HttpReply Routes::health()
{
    const bool store = m_services.database->answers();
    bool link = false;
    QJsonArray modules;
    for (const ModuleState &module : m_services.moduleStates()) {
        link = link || module.linkUp;
        modules.append(ModuleJson(module));
    }
    const QJsonObject json{
        {QStringLiteral("store"), store ? QStringLiteral("ok") : QStringLiteral("failing")},
        {QStringLiteral("module_link"), link ? QStringLiteral("up") : QStringLiteral("down")},
        {QStringLiteral("gateway"), m_services.gatewayName},
        {QStringLiteral("modules"), modules}};
    return JsonReply(store && link ? 200 : 503, QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// The waiting messages from the store (at most the outbox's limit of rows), everything else
// from the totals kept since start.
HttpReply Routes::metrics()
{
    const std::optional<QList<StatusCount>> waiting = m_services.outbox->countWaiting();
    if (!waiting) {
        return StoreUnavailable();
    }
    HttpReply reply;
    reply.contentType = MetricsText::contentType;
    reply.body = GatewayMetricsText(*waiting, m_services.moduleStates(), *m_services.totals);
    return reply;
}

// Every status with its count; a count that reached count_limit means that many or more.
HttpReply Routes::outboxCounts()
{
    const std::optional<QList<StatusCount>> counts =
        m_services.outbox->countEach(MessageStatuses(), OutboxCountLimit);
    if (!counts) {
        return StoreUnavailable();
    }
    QJsonObject json;
    for (const StatusCount &count : *counts) {
        json.insert(count.status, count.count);
    }
    const QJsonObject body{{QStringLiteral("counts"), json},
                           {QStringLiteral("count_limit"), OutboxCountLimit}};
    return JsonReply(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}
