#pragma once

#include "gateway/api/gatewaymetrics.h"
#include "gateway/api/tokens.h"
#include "gateway/clock.h"
#include "gateway/gatewayoptions.h"
#include "process/terminationsignals.h"
#include "sms/devicereport.h"

#include <QNetworkAccessManager>
#include <QObject>

#include <memory>

class ExecRunner;
class HttpServer;
class Inbox;
class IncomingKeeper;
class KnownModules;
class LeaseKeeper;
class GatewayModule;
class ModulePool;
class Outbox;
class PushScheduler;
class Routes;
class StoreDatabase;
class StoreWatch;
class WebhookPoster;

// The whole gateway: the store, the modules (each its link and its sender), the incoming
// messages (stored, pushed, handed to --exec) and the HTTP API. SIGTERM or SIGINT stops it: no
// new requests, the answers in flight waited for (at most 5 s), the rest left queued, then
// finished(0).
class Gateway : public QObject
{
    Q_OBJECT
public:
    explicit Gateway(const GatewayOptions &options, QObject *parent = nullptr);
    ~Gateway() override;

    // Reads the secrets, opens the store, starts the sending (what was in flight at the last
    // end, the senders, the leases), the incoming messages and the HTTP API, then connects
    // the module links. 0 once everything runs; otherwise the exit status, its reason logged
    // in one line: 2 for a bad setting, 1 for a store, port or link that cannot be used.
    int start();

signals:
    void finished(int exitStatus);

private:
    int readSecrets();
    int openStore();
    int startSending();
    void countModule(const GatewayModule &module);
    void startIncoming();
    int startHttp();
    int connectModules();
    void startSharedPoll();
    void keepIncoming(const QString &module, const DeviceReport &report);
    void storeBack();
    void wakePushes();
    void stop();
    void senderStopped();

    GatewayOptions m_options;
    // Every part reads the time and waits on this one.
    Clock m_clock;
    std::optional<TokenList> m_tokens;
    QByteArray m_incomingSecret;
    std::unique_ptr<StoreDatabase> m_database;
    std::unique_ptr<Outbox> m_outbox;
    std::unique_ptr<Inbox> m_inbox;
    std::unique_ptr<StoreWatch> m_storeWatch;
    std::unique_ptr<IncomingKeeper> m_incoming;
    std::unique_ptr<KnownModules> m_knownModules;
    std::unique_ptr<LeaseKeeper> m_leases;
    std::unique_ptr<ModulePool> m_modules;
    TotalsCounter m_totals;
    QNetworkAccessManager m_network;
    std::unique_ptr<WebhookPoster> m_poster;
    std::unique_ptr<PushScheduler> m_pushes;
    std::unique_ptr<ExecRunner> m_runner;
    std::unique_ptr<Routes> m_routes;
    std::unique_ptr<HttpServer> m_server;
    // On a database other gateways share: the senders and the pushes look now and then.
    ClockTimer m_sharedPoll{m_clock};
    TerminationSignals m_signals;
    bool m_stopping = false;
};
