#pragma once

// gateway/api: what a caller of the HTTP API sees: routes, checks, JSON, tokens, metrics, the page.

#include "gateway/api/gatewaymetrics.h"
#include "gateway/api/tokens.h"
#include "store/outbox.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct HttpReply;
struct HttpRequest;
struct RequestProblem;
class Clock;
class HttpResponder;
class Inbox;
class StoreDatabase;

// What the routes work with; all of it outlives them.
struct RouteServices
{
    const Clock *clock = nullptr;
    StoreDatabase *database = nullptr;
    Outbox *outbox = nullptr;
    Inbox *inbox = nullptr;
    // Every module, in the order of the command line.
    std::function<QList<ModuleState>()> moduleStates;
    // The names a message's "via" may give, sorted; never waits for the store.
    std::function<QStringList()> knownModules;
    // A message was queued: the senders look for it.
    std::function<void()> wakeSenders;
    // The store did not take a message: it may be away.
    std::function<void()> storeTroubled;
    const GatewayTotals *totals = nullptr;
    QString gatewayName;
    // nullopt: no tokens file (only on loopback): /v1 needs no token.
    std::optional<TokenList> tokens;
    // The longest text taken, in UTF-16 code units, and the length an alert's SMS is cut to.
    qsizetype maxTextLength = 1600;
    qsizetype alertMaxLength = 160;
};

// The HTTP API: one small function per route that reads the request, calls the store and
// writes JSON. Every answer is given before handle() returns; a message is answered 202 only
// once its row is committed.
class Routes
{
public:
    explicit Routes(RouteServices services) : m_services(std::move(services)) {}

    void handle(const HttpRequest &request, const HttpResponder &responder);

private:
    HttpReply route(const HttpRequest &request);
    HttpReply routeV1(const HttpRequest &request);
    HttpReply postMessages(const HttpRequest &request);
    HttpReply getMessage(const QString &idText);
    HttpReply listMessages(const HttpRequest &request);
    HttpReply listInbox(const HttpRequest &request);
    HttpReply outboxCounts();
    HttpReply postAlert(const HttpRequest &request);
    HttpReply health();
    HttpReply metrics();
    HttpReply queue(const QList<NewMessage> &messages, const Outbox::RequestKey &requestKey);

    RouteServices m_services;
};
