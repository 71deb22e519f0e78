#pragma once

// gateway/api: what a caller of the HTTP API sees: routes, checks, JSON, tokens, metrics, the page.

#include "gateway/api/gatewaymetrics.h"
#include "gateway/api/tokens.h"
#include "gateway/http/httpserver.h"
#include "gateway/storewatch.h"
#include "store/outbox.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class Clock;
class StoreThread;
struct Store;

// Why a queued message waits, given its via, whether it is urgent and the time: a copy of how
// the modules stood, used on the store thread.
using WaitFinder =
    std::function<std::optional<MessageWait>(const QString &via, bool urgent, qint64 nowMs)>;

// What the routes work with; all of it outlives them.
struct RouteServices
{
    const Clock *clock = nullptr;
    StoreThread *store = nullptr;
    // How long a request waits for the store before it is answered 503 store-timeout.
    std::chrono::milliseconds storeTimeout{5000};
    // How the store stands, for /healthz, which never asks it.
    std::function<StoreHealth()> storeHealth;
    // Every module, in the order of the command line.
    std::function<QList<ModuleState>()> moduleStates;
    // How the senders last found their modules' limits and send windows; by default nothing
    // holds a message back.
    std::function<WaitFinder()> messageWaits = [] {
        return WaitFinder(
            [](const QString &, bool, qint64) { return std::optional<MessageWait>(); });
    };
    // The names a message's "via" may give, sorted; never waits for the store.
    std::function<QStringList()> knownModules;
    // A message was queued: the senders look for it.
    std::function<void()> wakeSenders;
    // The store did not take a message: it may be away.
    std::function<void()> storeTroubled;
    // A request was answered 503 store-timeout.
    std::function<void()> storeTimedOut;
    // A caller cancelled a queued message.
    std::function<void()> messageCancelled;
    const GatewayTotals *totals = nullptr;
    QString gatewayName;
    // nullopt: no tokens file (only on loopback): /v1 needs no token.
    std::optional<TokenList> tokens;
    // The longest text taken, in UTF-16 code units, and the length an alert's SMS is cut to.
    qsizetype maxTextLength = 1600;
    qsizetype alertMaxLength = 160;
};

// The HTTP API: one small function per route that reads the request and writes JSON. A route
// that needs the store asks it on the store thread and is answered when the store answers, or
// with 503 store-timeout once the time limit has passed; a message is answered 202 only once
// its row is committed.
class Routes : public QObject
{
    Q_OBJECT
public:
    explicit Routes(RouteServices services, QObject *parent = nullptr)
        : QObject(parent), m_services(std::move(services))
    {}

    void handle(const HttpRequest &request, const HttpResponder &responder);

private:
    // A reply that needs the store.
    struct StoreQuestion
    {
        // Run on the store thread; makes the reply. It holds copies, never the routes.
        std::function<HttpReply(Store &)> ask;
        // It changes the store: made also when it comes too late to be sent.
        bool changes = false;
        // The message of the 503 store-timeout when the store is late.
        QString lateMessage;
        // Run on the event loop with the store's reply, also one that came too late to be
        // sent.
        std::function<void(const HttpReply &)> heard;
    };
    using RouteResult = std::variant<HttpReply, StoreQuestion>;

    RouteResult route(const HttpRequest &request);
    RouteResult routeV1(const HttpRequest &request);
    // client: the name of the caller's token, empty without a tokens file.
    RouteResult postMessages(const HttpRequest &request, const QString &client);
    static std::optional<qint64> MessageId(const QString &idText);
    RouteResult getMessage(const QString &idText);
    // caller: the name of the caller's token, or its address without a tokens file; logged.
    RouteResult cancelMessage(const QString &idText, const QString &caller);
    RouteResult listMessages(const HttpRequest &request);
    RouteResult listInbox(const HttpRequest &request);
    RouteResult outboxCounts();
    RouteResult postAlert(const HttpRequest &request, const QString &client);
    HttpReply health();
    RouteResult metrics();
    StoreQuestion queue(const QList<NewMessage> &messages, const Outbox::RequestKey &requestKey,
                        const QString &retry);
    StoreQuestion read(std::function<HttpReply(Store &)> ask) const;
    void askStore(StoreQuestion question, const HttpResponder &responder);
    QString lateText() const;

    RouteServices m_services;
    int m_waitingForStore = 0;
};
