#include "gateway/api/routes.h"

#include "gateway/api/alertmanager.h"
#include "gateway/api/jsonviews.h"
#include "gateway/api/pagefiles.h"
#include "gateway/api/requestchecks.h"
#include "gateway/clock.h"
#include "gateway/eventlog.h"
#include "gateway/storethread.h"
#include "store/inbox.h"

#include <QJsonDocument>

#include <atomic>
#include <memory>
#include <variant>

namespace {

// A router retries a notification it could not deliver within minutes; the same alerts
// notified again later (its reminder of what still fires) are a new SMS.
constexpr qint64 AlertRepeatWindowMs = 3600 * 1000;
// More requests than this waiting for the store (held, or answered 503 store-timeout and still
// in its queue) are refused at once, so that a store that hangs for long does not gather them
// without end.
constexpr int MostWaitingForStore = 1000;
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

HttpReply QueuedReply(const Outbox::AddResult &added)
{
    switch (added.status) {
    case Outbox::AddStatus::Added:
    case Outbox::AddStatus::Repeated:
        return JsonReply(202, added.answer);
    case Outbox::AddStatus::Reused:
        return JsonErrorReply(422, QStringLiteral("idempotency-key-reused"),
                              QStringLiteral("this Idempotency-Key came with another request "
                                             "before: a new request needs a key of its own"));
    case Outbox::AddStatus::Full: {
        HttpReply reply = JsonErrorReply(429, QStringLiteral("outbox-full"),
                                         QStringLiteral("too many messages are waiting"));
        reply.headers.append({QByteArray("Retry-After"), QByteArray(RetryAfterSeconds)});
        return reply;
    }
    case Outbox::AddStatus::Failed:
        break;
    }
    return StoreUnavailable();
}

QString StoreStateText(StoreHealth::State state)
{
    switch (state) {
    case StoreHealth::State::Ok:
        return QStringLiteral("ok");
    case StoreHealth::State::Failing:
        break;
    case StoreHealth::State::NotAnswering:
        return QStringLiteral("not-answering");
    }
    return QStringLiteral("failing");
}

// The messages of a request, each recording the client that posted it.
QList<NewMessage> Posted(QList<NewMessage> messages, const QString &client)
{
    for (NewMessage &message : messages) {
        message.client = client;
    }
    return messages;
}

// A queued message says why it waits.
QJsonObject ShownMessage(const StoredMessage &message, const WaitFinder &waits, qint64 nowMs)
{
    const bool queued = message.status == QLatin1String(MessageStatus::Queued);
    return MessageJson(message, queued ? waits(message.via, message.urgent, nowMs) : std::nullopt);
}

const QStringList &MessageStatuses()
{
    static const QStringList statuses{
        QLatin1String(MessageStatus::Queued),   QLatin1String(MessageStatus::Sending),
        QLatin1String(MessageStatus::Sent),     QLatin1String(MessageStatus::Failed),
        QLatin1String(MessageStatus::Expired),  QLatin1String(MessageStatus::Unknown),
        QLatin1String(MessageStatus::Cancelled)};
    return statuses;
}

} // namespace

void Routes::handle(const HttpRequest &request, const HttpResponder &responder)
{
    RouteResult result = route(request);
    if (auto *question = std::get_if<StoreQuestion>(&result)) {
        askStore(std::move(*question), responder);
        return;
    }
    responder.reply(std::get<HttpReply>(result));
}

// Whichever comes first answers the client: the store, or its time limit. The request is held
// meanwhile. A change the store makes after the limit still has its effects; a read nobody
// waits for any more is left out.
void Routes::askStore(StoreQuestion question, const HttpResponder &responder)
{
    if (m_waitingForStore >= MostWaitingForStore) {
        responder.reply(StoreUnavailable());
        return;
    }
    ++m_waitingForStore;
    auto late = std::make_shared<std::atomic<bool>>(false);
    auto limit = std::make_shared<ClockTimer>(*m_services.clock);
    connect(limit.get(), &ClockTimer::timeout, this,
            [this, responder, late, message = std::move(question.lateMessage)] {
                *late = true;
                m_services.storeTimedOut();
                responder.reply(JsonErrorReply(503, QStringLiteral("store-timeout"), message));
            });
    limit->start(m_services.storeTimeout);
    m_services.store->run(
        this,
        [ask = std::move(question.ask), late, changes = question.changes](Store &store) {
            return changes || !*late ? ask(store) : HttpReply();
        },
        [this, limit, responder, heard = std::move(question.heard)](const HttpReply &reply) {
            --m_waitingForStore;
            limit->stop();
            responder.reply(reply);
            if (heard) {
                heard(reply);
            }
        });
}

QString Routes::lateText() const
{
    return QStringLiteral("the message store did not answer within %1 s")
        .arg(std::chrono::duration<double>(m_services.storeTimeout).count());
}

Routes::StoreQuestion Routes::read(std::function<HttpReply(Store &)> ask) const
{
    return {std::move(ask), false, lateText(), {}};
}

Routes::RouteResult Routes::route(const HttpRequest &request)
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

Routes::RouteResult Routes::routeV1(const HttpRequest &request)
{
    // Without a tokens file every caller is the same one, of no name.
    const std::optional<QString> client =
        m_services.tokens ? m_services.tokens->clientOf(request.headers.value("authorization"))
                          : QString();
    if (!client) {
        HttpReply reply = JsonErrorReply(401, QStringLiteral("unauthorized"),
                                         QStringLiteral("a valid bearer token is needed"));
        reply.headers.append({QByteArray("WWW-Authenticate"), QByteArray("Bearer")});
        return reply;
    }
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (request.path == MessagesPath) {
        return post  ? postMessages(request, *client)
               : get ? listMessages(request)
                     : MethodNotAllowed("GET, POST");
    }
    if (request.path.startsWith(MessagesPath + u'/')) {
        const QString id = request.path.mid(MessagesPath.size() + 1);
        if (request.method == "DELETE") {
            return cancelMessage(id, client->isEmpty() ? request.peer.toString() : *client);
        }
        return get ? getMessage(id) : MethodNotAllowed("GET, DELETE");
    }
    if (request.path == u"/v1/inbox") {
        return get ? listInbox(request) : MethodNotAllowed("GET");
    }
    if (request.path == u"/v1/outbox") {
        return get ? outboxCounts() : MethodNotAllowed("GET");
    }
    if (request.path == u"/v1/alertmanager") {
        return post ? postAlert(request, *client) : MethodNotAllowed("POST");
    }
    return NotFound();
}

Routes::RouteResult Routes::postMessages(const HttpRequest &request, const QString &client)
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
        Posted(std::get<QList<NewMessage>>(messages), client),
        {key.isEmpty() ? QString() : QStringLiteral("messages\n") + QString::fromLatin1(key),
         Outbox::MostRequestKeyLifeMs, RequestFingerprint(request)},
        QStringLiteral("a retry with the same Idempotency-Key is safe"));
}

// Adds the messages in one transaction and answers once it is committed. A caller told that
// the store was late learns that they may have been added all the same, and how to retry.
Routes::StoreQuestion Routes::queue(const QList<NewMessage> &messages,
                                    const Outbox::RequestKey &requestKey, const QString &retry)
{
    StoreQuestion question;
    question.changes = true;
    question.ask = [messages, requestKey, clock = m_services.clock](Store &store) {
        return QueuedReply(
            store.outbox->add(messages, requestKey, clock->nowMs(), [&](const QList<qint64> &ids) {
                return MessagesBody(QueuedJson(messages, ids));
            }));
    };
    question.lateMessage =
        QStringLiteral("%1; the message may still have been stored: %2").arg(lateText(), retry);
    question.heard = [this](const HttpReply &reply) {
        if (reply.status == 202) {
            m_services.wakeSenders();
        } else if (reply.status == 503) {
            m_services.storeTroubled();
        }
    };
    return question;
}

// The id of a message's path; nullopt for one that no message can have.
std::optional<qint64> Routes::MessageId(const QString &idText)
{
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    return ok && id > 0 ? std::optional(id) : std::nullopt;
}

Routes::RouteResult Routes::getMessage(const QString &idText)
{
    const std::optional<qint64> id = MessageId(idText);
    if (!id) {
        return NotFound();
    }
    return read(
        [id = *id, waits = m_services.messageWaits(), clock = m_services.clock](Store &store) {
            std::optional<StoredMessage> found;
            if (!store.outbox->find(id, &found)) {
                return StoreUnavailable();
            }
            if (!found) {
                return NotFound();
            }
            return JsonReply(200, QJsonDocument(ShownMessage(*found, waits, clock->nowMs()))
                                      .toJson(QJsonDocument::Compact));
        });
}

// Ends a message that still waits. A retry after a lost answer is told not-cancellable, the
// message being cancelled already, and shows its status: so no Idempotency-Key is needed.
Routes::RouteResult Routes::cancelMessage(const QString &idText, const QString &caller)
{
    const std::optional<qint64> id = MessageId(idText);
    if (!id) {
        return NotFound();
    }
    StoreQuestion question;
    question.changes = true;
    question.ask = [id = *id, clock = m_services.clock](Store &store) {
        const Outbox::CancelResult result = store.outbox->cancel(id, clock->nowMs());
        switch (result.status) {
        case Outbox::CancelStatus::Cancelled:
            return JsonReply(
                200, QJsonDocument(MessageJson(*result.message)).toJson(QJsonDocument::Compact));
        case Outbox::CancelStatus::NotCancellable:
            return JsonErrorReply(409, QStringLiteral("not-cancellable"),
                                  QStringLiteral("the message is %1: only a queued message can "
                                                 "be cancelled")
                                      .arg(result.message->status));
        case Outbox::CancelStatus::Missing:
            return NotFound();
        case Outbox::CancelStatus::Failed:
            break;
        }
        return StoreUnavailable();
    };
    question.lateMessage =
        lateText() + QStringLiteral("; the message may still have been cancelled: look at it, "
                                    "or cancel it again");
    question.heard = [this, id = *id, caller](const HttpReply &reply) {
        if (reply.status == 200) {
            m_services.messageCancelled();
            LogEvent(QStringLiteral("message %1: cancelled by %2").arg(id).arg(caller));
        } else if (reply.status == 503) {
            m_services.storeTroubled();
        }
    };
    return question;
}

Routes::RouteResult Routes::listMessages(const HttpRequest &request)
{
    const QStringList &statuses = MessageStatuses();
    const QString status =
        request.query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
    if (request.query.hasQueryItem(QStringLiteral("status")) && !statuses.contains(status)) {
        return ErrorReply({400, QStringLiteral("invalid-query"),
                           QStringLiteral("status must be one of ") + statuses.join(u", ")});
    }
    const QString client =
        request.query.queryItemValue(QStringLiteral("client"), QUrl::FullyDecoded);
    const QString to = request.query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
    const auto page = ReadPage(request.query);
    if (const auto *problem = std::get_if<RequestProblem>(&page)) {
        return ErrorReply(*problem);
    }
    return read([status, client, to, wanted = std::get<Page>(page),
                 waits = m_services.messageWaits(), clock = m_services.clock](Store &store) {
        const auto messages =
            wanted.newestFirst
                ? store.outbox->listNewest({status, client, to}, wanted.limit)
                : store.outbox->list({status, client, to}, wanted.after, wanted.limit);
        if (!messages) {
            return StoreUnavailable();
        }
        QJsonArray json;
        const qint64 now = clock->nowMs();
        for (const StoredMessage &message : *messages) {
            json.append(ShownMessage(message, waits, now));
        }
        return JsonReply(200, MessagesBody(json));
    });
}

Routes::RouteResult Routes::listInbox(const HttpRequest &request)
{
    const auto page = ReadPage(request.query);
    if (const auto *problem = std::get_if<RequestProblem>(&page)) {
        return ErrorReply(*problem);
    }
    return read([wanted = std::get<Page>(page)](Store &store) {
        const auto messages = wanted.newestFirst ? store.inbox->listNewest(wanted.limit)
                                                 : store.inbox->list(wanted.after, wanted.limit);
        if (!messages) {
            return StoreUnavailable();
        }
        QJsonArray json;
        for (const IncomingMessage &message : *messages) {
            json.append(IncomingJson(message));
        }
        return JsonReply(200, MessagesBody(json));
    });
}

// One SMS per recipient per notification; the same notification posted again within
// AlertRepeatWindowMs (the router retries) gives the first answer and queues nothing.
Routes::RouteResult Routes::postAlert(const HttpRequest &request, const QString &client)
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
        NewMessage message{number, text, {}, {}, {}, client};
        // An alert must reach whoever is on call at any hour: it passes the send windows.
        message.urgent = true;
        messages.append(message);
    }
    const QString key = QStringLiteral("alert\n%1\n%2")
                            .arg(QString::fromLatin1(notification->dedupeKey),
                                 std::get<QStringList>(recipients).join(u','));
    return queue(messages, {key, AlertRepeatWindowMs, {}},
                 QStringLiteral("the same notification posted again within an hour is taken "
                                "once"));
}

// From what the gateway knows: the store is not asked.
HttpReply Routes::health()
{
    const StoreHealth store = m_services.storeHealth();
    const bool storeOk = store.state == StoreHealth::State::Ok && store.writes;
    bool link = false;
    QJsonArray modules;
    for (const ModuleState &module : m_services.moduleStates()) {
        link = link || module.linkUp;
        modules.append(ModuleJson(module));
    }
    const QJsonObject json{
        {QStringLiteral("store"), StoreStateText(store.state)},
        {QStringLiteral("store_since"), IsoTime(store.sinceMs)},
        {QStringLiteral("writes"), store.writes ? QStringLiteral("ok") : QStringLiteral("failing")},
        {QStringLiteral("module_link"), link ? QStringLiteral("up") : QStringLiteral("down")},
        {QStringLiteral("gateway"), m_services.gatewayName},
        {QStringLiteral("modules"), modules}};
    return JsonReply(storeOk && link ? 200 : 503,
                     QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// The waiting messages from the store (at most the outbox's limit of rows), those held back
// counted under the module they wait for, everything else from the totals kept since start,
// as they stood when the request came.
Routes::RouteResult Routes::metrics()
{
    return read([modules = m_services.moduleStates(), totals = *m_services.totals,
                 waits = m_services.messageWaits(), clock = m_services.clock](Store &store) {
        const std::optional<QList<StatusCount>> waiting = store.outbox->countWaiting();
        const std::optional<QList<RouteCount>> routes =
            waiting ? store.outbox->countQueuedByRoute() : std::nullopt;
        if (!routes) {
            return StoreUnavailable();
        }
        HeldCounts held;
        const qint64 now = clock->nowMs();
        for (const RouteCount &route : *routes) {
            if (const std::optional<MessageWait> wait = waits(route.via, route.urgent, now)) {
                held[{wait->module, wait->reason}] += route.count;
            }
        }
        HttpReply reply;
        reply.contentType = MetricsText::contentType;
        reply.body = GatewayMetricsText(*waiting, modules, totals, held);
        return reply;
    });
}

// Every status with its count; a count that reached count_limit means that many or more.
Routes::RouteResult Routes::outboxCounts()
{
    return read([](Store &store) {
        const std::optional<QList<StatusCount>> counts =
            store.outbox->countEach(MessageStatuses(), OutboxCountLimit);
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
    });
}
