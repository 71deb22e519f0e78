#pragma once

#include "gateway/api/gatewaymetrics.h"
#include "gateway/api/tokens.h"
#include "gateway/clock.h"
#include "gateway/gatewayoptions.h"
#include "gateway/incoming/webhookposter.h"
#include "gateway/storethread.h"
#include "process/terminationsignals.h"
#include "sms/devicereport.h"

#include <QNetworkAccessManager>
#include <QObject>

#include <memory>

class ExecRunner;
class HttpServer;
class IncomingKeeper;
class KnownModules;
class LeaseKeeper;
class GatewayModule;
class ModulePool;
class PushScheduler;
class Routes;
class StoreWatch;
class TlsPair;

// The whole gateway: the store (on a thread of its own), the modules (each its link and its
// sender), the status callbacks, the incoming messages (stored, pushed, handed to --exec) and
// the HTTP API.
// SIGTERM or SIGINT stops it: no new requests, the answers in flight waited for (at most 5 s)
// and written, the rest left queued, then finished(0). SIGHUP reads the TLS certificate and
// key again, for the connections to come.
class Gateway : public QObject
{
    Q_OBJECT
public:
    explicit Gateway(const GatewayOptions &options, QObject *parent = nullptr);
    ~Gateway() override;

    // Reads the secrets and opens the store; once it is open, starts the sending (what was in
    // flight at the last end, the senders, the leases), the incoming messages and the HTTP
    // API, then connects the module links. 0 when the start goes on, or 2 for a bad setting,
    // its reason logged in one line; a store, port or link that cannot be used ends it later
    // with finished(1), the reason logged in one line.
    int start();
    // Whether the store still has jobs it has not finished (it hangs): its thread cannot be
    // waited for.
    bool storeStillBusy() const;

signals:
    void finished(int exitStatus);

private:
    int readSecrets();
    int readPushSettings();
    int readAuthorities(QList<QSslCertificate> *authorities);
    void reloadTls();
    void storeOpened(const StoreThread::Opened &opened);
    void startRunning(int unknownAtStart);
    void startSending(int unknownAtStart);
    void countModule(const GatewayModule &module);
    void startStatusCallbacks();
    void startIncoming();
    bool startHttp();
    bool connectModules();
    void startSharedPoll();
    void keepIncoming(const QString &module, const DeviceReport &report);
    void storeBack();
    void wakePushes();
    void wakeStatusCallbacks();
    void stop();
    void senderStopped();
    void fail(const QString &line);
    void finish();

    GatewayOptions m_options;
    // Every part reads the time and waits on this one.
    Clock m_clock;
    std::optional<TokenList> m_tokens;
    // Read at start, before the store opens.
    WebhookPoster::Settings m_pushSettings;
    WebhookPoster::Settings m_statusSettings;
    // The certificate and key served now; none without --tls-cert.
    std::shared_ptr<TlsPair> m_tls;
    // Made first and gone last: every part gives it jobs.
    std::unique_ptr<StoreThread> m_store;
    std::unique_ptr<StoreWatch> m_storeWatch;
    std::unique_ptr<IncomingKeeper> m_incoming;
    std::unique_ptr<KnownModules> m_knownModules;
    std::unique_ptr<LeaseKeeper> m_leases;
    std::unique_ptr<ModulePool> m_modules;
    TotalsCounter m_totals;
    QNetworkAccessManager m_network;
    std::unique_ptr<WebhookPoster> m_poster;
    std::unique_ptr<PushScheduler> m_pushes;
    std::unique_ptr<WebhookPoster> m_statusPoster;
    std::unique_ptr<PushScheduler> m_statusCallbacks;
    std::unique_ptr<ExecRunner> m_runner;
    std::unique_ptr<Routes> m_routes;
    std::unique_ptr<HttpServer> m_server;
    // On a database other gateways share: the senders and the pushes look now and then.
    ClockTimer m_sharedPoll{m_clock};
    ClockTimer m_statusPoll{m_clock};
    // A stop does not wait for a store that does not answer longer than this.
    ClockTimer m_stopDeadline{m_clock};
    TerminationSignals m_signals;
    bool m_stopping = false;
    bool m_finished = false;
};
