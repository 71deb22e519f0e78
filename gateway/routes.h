#pragma once

#include "gateway/gatewaytotals.h"
#include "gateway/metricstext.h"
#include "gateway/tokens.h"
#include "store/outbox.h"

#include <QString>

#include <optional>

struct HttpReply;
struct HttpRequest;
struct RequestProblem;
class HttpResponder;
class Inbox;
class ModulePool;
class StoreDatabase;
class StoreWatch;

// What the routes work with; all of it outlives them.
struct RouteServices
{
    StoreDatabase *database = nullptr;
    Outbox *outbox = nullptr;
    Inbox *inbox = nullptr;
    ModulePool *modules = nullptr;
    // Told when the store did not take a message.
    StoreWatch *storeWatch = nullptr;
    const GatewayTotals *totals = nullptr;
    QString gatewayName;
    // nullopt: no tokens file (only on loopback): /v1 needs no token.
    std::optional<TokenList> tokens;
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
    void addModuleMetrics(MetricsText &text) const;
    HttpReply queue(const QList<NewMessage> &messages, const Outbox::RequestKey &requestKey);

    RouteServices m_services;
};
