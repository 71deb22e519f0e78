/*
 * Builds the parts of a running gateway, joins them by signals and callbacks, and ends them in
 * order. start() reads the secrets and opens the store; the rest follows in callbacks:
 * storeOpened() settles what was in flight, and startRunning() starts senders, callbacks, incoming
 * SMS, HTTP and the module links. Parts that find the store failing tell StoreWatch, and
 * storeBack() sets them going again. stop() ends listening, the modules, the --exec program and
 * the store in turn, and then calls finish(), which a deadline can also reach first.
 */
#include "gateway/gateway.h"

#include "base/programtext.h"
#include "base/secretfile.h"
#include "gateway/api/jsonviews.h"
#include "gateway/api/routes.h"
#include "gateway/eventlog.h"
#include "gateway/http/httpserver.h"
#include "gateway/http/tlspair.h"
#include "gateway/incoming/incomingkeeper.h"
#include "gateway/incoming/pushscheduler.h"
#include "gateway/incoming/webhookposter.h"
#include "gateway/logsummary.h"
#include "gateway/sending/knownmodules.h"
#include "gateway/sending/leasekeeper.h"
#include "gateway/sending/modulepool.h"
#include "gateway/storewatch.h"
#include "process/execrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <csignal>

namespace {

// The exit status of a failure after start() has returned 0; a settings file that cannot be used
// gives ExitUsage from start() itself.
constexpr int CannotRun = 1;
constexpr int PushTimeoutMs = 10000;
// A change that tells no part of this gateway (a cancel, another program's write to a SQLite
// file) has its callback posted within this.
constexpr std::chrono::seconds StatusPollPeriod{5};

// Logs the line and hands the status back, so that a caller can refuse in one return statement.
int Refuse(int status, const QString &line)
{
    LogEvent(line);
    return status;
}

QString ServedText(const TlsPair &pair)
{
    return QStringLiteral("the certificate of %1, valid until %2")
        .arg(pair.subject(), pair.expires().toString(Qt::ISODate));
}

} // namespace

Gateway::Gateway(const GatewayOptions &options, QObject *parent)
    : QObject(parent), m_options(options)
{
    m_signals.alsoCatch(SIGHUP);
    // SIGHUP reads the certificate again; any other signal caught here stops the gateway.
    connect(&m_signals, &TerminationSignals::received, this, [this](int signalNumber) {
        if (signalNumber == SIGHUP) {
            reloadTls();
        } else {
            stop();
        }
    });
}

Gateway::~Gateway() = default;

// Returns an exit status, or 0 once the opening of the store has been asked for. Whether it opened
// is known only in storeOpened(), and a failure from then on is told by finished().
int Gateway::start()
{
    if (const int status = readSecrets()) {
        return status;
    }
    const StoreLocation &where = m_options.database;
    // SQLite creates a missing database file but not the directories above it.
    if (where.dialect == Sql::Dialect::Sqlite) {
        QDir().mkpath(QFileInfo(where.path).absolutePath());
    }
    m_store = std::make_unique<StoreThread>(m_clock);
    m_store->open(where, {m_options.name, m_options.leaseMs}, m_options.maxQueued, this,
                  [this](const StoreThread::Opened &opened) { storeOpened(opened); });
    return 0;
}

bool Gateway::storeStillBusy() const
{
    // There is no store yet when start() refused the secrets.
    return m_store && m_store->isBusy();
}

// What was in flight when the gateway last ended is found before anything is sent.
void Gateway::storeOpened(const StoreThread::Opened &opened)
{
    const QString where = m_options.database.text();
    if (!opened.error.isEmpty()) {
        fail(QStringLiteral("the database %1 cannot be used: %2").arg(where, opened.error));
        return;
    }
    if (opened.created) {
        LogEvent(QStringLiteral("created a new, empty database: %1").arg(where));
    }
    // The job runs on the store thread, so it takes copies of the name and the flag, and of this
    // object only the clock, whose nowMs() may be read there.
    m_store->run(
        this,
        [gateway = m_options.name, clock = &m_clock,
         callbacks = !m_options.statusUrl.isEmpty()](Store &store) -> std::optional<int> {
            // Comes first, so that when it fails no message has been marked.
            if (!store.statusEvents->start(gateway, callbacks)) {
                return std::nullopt;
            }
            return store.outbox->markInFlightUnknown(gateway, clock->nowMs());
        },
        [this, where](std::optional<int> unknown) {
            // Tests whether there is an answer, not the count: 0 means that nothing was in flight,
            // and the start goes on.
            if (!unknown) {
                fail(QStringLiteral("the database %1 does not answer").arg(where));
                return;
            }
            startRunning(*unknown);
        });
}

void Gateway::startRunning(int unknownAtStart)
{
    // A stop may have come while the store was opening. stop() found no server then and has
    // already finished, so nothing more may be started.
    if (m_stopping) {
        return;
    }
    // Made before the other parts, which connect their storeFailed signals to it.
    m_storeWatch = std::make_unique<StoreWatch>(*m_store, m_options.database.text(),
                                                m_options.storeTimeout, m_clock);
    connect(m_storeWatch.get(), &StoreWatch::back, this, &Gateway::storeBack);
    // The order matters: the routes use the modules and their names, so sending starts before
    // HTTP. SMS can arrive once the links connect, so the incoming keeper must exist before
    // connectModules().
    startSending(unknownAtStart);
    startStatusCallbacks();
    startIncoming();
    // Whichever of the two returned false has already called fail(). HTTP goes first, since
    // connectModules() logs the port the server got.
    if (!startHttp() || !connectModules()) {
        return;
    }
    startSharedPoll();
    m_storeWatch->start();
}

// Other gateways on the database tell of what they add or leave for others through its
// notifications; the poll at the lease keeper's period is for one missed across a reconnect.
void Gateway::startSharedPoll()
{
    m_store->run(
        this,
        [](Store &store) {
            // Stops at the first channel that cannot be listened to; then neither the connection
            // nor the poll below is set up.
            return store.database->listen(QLatin1String(Sql::OutboxChannel)) &&
                   store.database->listen(QLatin1String(Sql::PushesChannel)) &&
                   store.database->listen(QLatin1String(Sql::StatusChannel));
        },
        [this](bool listening) {
            if (!listening) {
                return;
            }
            connect(m_store.get(), &StoreThread::notified, this, [this](const QString &channel) {
                if (channel == QLatin1String(Sql::OutboxChannel)) {
                    m_modules->wake();
                } else if (channel == QLatin1String(Sql::StatusChannel)) {
                    // Of the three channels listened to, the last branch is left with
                    // PushesChannel.
                    wakeStatusCallbacks();
                } else {
                    wakePushes();
                }
            });
            // With a lease of 60000 ms the poll comes every 20 seconds.
            const std::chrono::milliseconds period(m_options.leaseMs / 3);
            connect(&m_sharedPoll, &ClockTimer::timeout, this, [this, period] {
                if (!m_storeWatch->isAway()) {
                    // Status callbacks are left out here because startStatusCallbacks() has a poll
                    // of its own for them.
                    m_modules->wake();
                    wakePushes();
                }
                // The timer is single-shot, so it is started again on each turn, also while the
                // store is away; otherwise the poll would end with the first outage.
                m_sharedPoll.start(period);
            });
            m_sharedPoll.start(period);
        });
}

// Read before anything is opened, so that a bad file changes nothing.
int Gateway::readSecrets()
{
    if (!m_options.tokensFile.isEmpty()) {
        QString error;
        // Without a tokens file m_tokens stays empty, which the routes take to mean that no token
        // is needed.
        m_tokens = TokenList::load(m_options.tokensFile, &error);
        if (!m_tokens) {
            return Refuse(ExitUsage,
                          QStringLiteral("--tokens %1: %2").arg(m_options.tokensFile, error));
        }
    }
    QString error;
    if (!m_options.tlsCertificateFile.isEmpty()) {
        m_tls = TlsPair::load(m_options.tlsCertificateFile, m_options.tlsKeyFile, &error);
        if (!m_tls) {
            return Refuse(ExitUsage, error);
        }
    }
    // Puts the password into m_options.database, so it must run before start() passes that to the
    // store.
    if (!m_options.databasePasswordFile.isEmpty() &&
        !ReadStorePassword(m_options.databasePasswordFile, &m_options.database, &error)) {
        return Refuse(
            ExitUsage,
            QStringLiteral("--db-password-file %1: %2").arg(m_options.databasePasswordFile, error));
    }
    return readPushSettings();
}

namespace {

// The keys of a secret file, refused when others may read it; 0, or ExitUsage logged.
int ReadPushSecret(const QString &option, const QString &path, PushSecret *secret)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Refuse(ExitUsage,
                      QStringLiteral("--%1 %2: %3").arg(option, path, file.errorString()));
    }
    if (const QString problem = SecretFileProblem(file); !problem.isEmpty()) {
        return Refuse(ExitUsage, QStringLiteral("--%1 %2: it is %3").arg(option, path, problem));
    }
    QString error;
    // The caller's secret is written only after this has succeeded, so a refused file leaves it as
    // it was.
    const std::optional<PushSecret> read = ParsePushSecret(file.readAll(), &error);
    if (!read) {
        return Refuse(ExitUsage, QStringLiteral("--%1 %2 %3").arg(option, path, error));
    }
    *secret = *read;
    return 0;
}

} // namespace

// The secrets' keys and the authorities of an https:// receiver: of the pushes and of the
// status callbacks, which without a secret of their own are signed as the pushes are.
int Gateway::readPushSettings()
{
    // Read first, because both settings below take a copy of the list.
    QList<QSslCertificate> authorities;
    if (const int status = readAuthorities(&authorities)) {
        return status;
    }
    const QString pushSecret = QStringLiteral("incoming-secret-file");
    if (!m_options.incomingUrl.isEmpty()) {
        // The secret is left empty here and filled by the call that follows.
        m_pushSettings = {m_options.incomingUrl, {}, PushTimeoutMs, authorities};
        if (const int status =
                ReadPushSecret(pushSecret, m_options.incomingSecretFile, &m_pushSettings.secret)) {
            return status;
        }
    }
    if (m_options.statusUrl.isEmpty()) {
        return 0;
    }
    // Takes the pushes' secret as read just above, so this must come after it. A status secret
    // file then replaces this copy only; the pushes keep theirs.
    m_statusSettings = {m_options.statusUrl, m_pushSettings.secret, PushTimeoutMs, authorities};
    return m_options.statusSecretFile.isEmpty()
               ? 0
               : ReadPushSecret(QStringLiteral("status-secret-file"), m_options.statusSecretFile,
                                &m_statusSettings.secret);
}

int Gateway::readAuthorities(QList<QSslCertificate> *authorities)
{
    // No file leaves the list empty, which is no error.
    if (m_options.incomingCaFile.isEmpty()) {
        return 0;
    }
    QFile file(m_options.incomingCaFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return Refuse(ExitUsage, QStringLiteral("--incoming-ca-file %1: %2")
                                     .arg(m_options.incomingCaFile, file.errorString()));
    }
    *authorities = QSslCertificate::fromDevice(&file, QSsl::Pem);
    // fromDevice() reports a file without certificates by an empty list, not by an error.
    if (authorities->isEmpty()) {
        return Refuse(ExitUsage, QStringLiteral("--incoming-ca-file %1 holds no PEM certificate")
                                     .arg(m_options.incomingCaFile));
    }
    return 0;
}

// A pair that cannot be used changes nothing: the one served stays.
void Gateway::reloadTls()
{
    if (m_options.tlsCertificateFile.isEmpty()) {
        LogEvent(QStringLiteral("SIGHUP: nothing to read again without --tls-cert"));
        return;
    }
    QString error;
    // Loaded into a variable of its own, so that m_tls is untouched until the new pair is known to
    // be usable.
    std::shared_ptr<TlsPair> pair =
        TlsPair::load(m_options.tlsCertificateFile, m_options.tlsKeyFile, &error);
    if (!pair) {
        LogEvent(QStringLiteral("SIGHUP: %1; the certificate served stays").arg(error));
        return;
    }
    // Before startHttp() there is no server; then only m_tls changes, and startHttp() passes the
    // new pair to listen().
    if (m_server) {
        m_server->replaceTls(pair);
    }
    m_tls = std::move(pair);
    LogEvent(QStringLiteral("SIGHUP: the connections to come get %1").arg(ServedText(*m_tls)));
}

// The modules' senders and the leases; the links connect once the HTTP API listens.
void Gateway::startSending(int unknownAtStart)
{
    if (unknownAtStart > 0) {
        LogEvent(QStringLiteral("%1 message in flight when the gateway last ended: unknown")
                     .arg(unknownAtStart));
    }
    m_totals.setUnknownAtStart(unknownAtStart);
    MessageSender::Settings sending;
    sending.maxAttempts = m_options.maxAttempts;
    sending.answerTimeout = m_options.answerTimeout;
    sending.claimer = {m_options.name, {}, m_options.leaseMs};
    m_modules = std::make_unique<ModulePool>(m_options.modules, *m_store, sending, m_clock);
    for (const auto &module : m_modules->modules()) {
        if (const QString rules = SendingRulesText(module->sender.rules()); !rules.isEmpty()) {
            LogEvent(QStringLiteral("%1: %2").arg(module->link.name(), rules));
        }
        countModule(*module);
        // The report is passed on with the module's name, which the lambda keeps as a copy.
        connect(module.get(), &GatewayModule::incomingArrived, this,
                [this, name = module->link.name()](const DeviceReport &report) {
                    keepIncoming(name, report);
                });
        connect(&module->sender, &MessageSender::storeFailed, m_storeWatch.get(),
                &StoreWatch::troubled);
    }
    // The step from stopping the modules to closing the store: stop() starts the first, and
    // senderStopped() goes on with the second.
    connect(m_modules.get(), &ModulePool::allStopped, this, &Gateway::senderStopped);
    // Another gateway's messages whose lease ran out are anyone's to send again.
    m_knownModules = std::make_unique<KnownModules>(m_options.modules, m_options.knownModules);
    m_leases = std::make_unique<LeaseKeeper>(*m_store, *m_knownModules, m_options.name,
                                             m_options.leaseMs, m_clock);
    connect(m_leases.get(), &LeaseKeeper::storeFailed, m_storeWatch.get(), &StoreWatch::troubled);
    // Two gateways must not run under one name, so losing it ends this one with status 1.
    connect(m_leases.get(), &LeaseKeeper::nameLost, this, [this] {
        fail(QStringLiteral("another gateway took the name \"%1\" on %2 while this one could "
                            "not renew it: stopping")
                 .arg(m_options.name, m_options.database.text()));
    });
    // Messages queued again are work for the senders, and a changed status may have a callback to
    // post, so both are woken.
    connect(m_leases.get(), &LeaseKeeper::ended, this, [this](int requeued, int unknown) {
        m_totals.countLeasesEnded(requeued, unknown);
        m_modules->wake();
        wakeStatusCallbacks();
    });
    // At once, so that the other gateways know this one's modules from its start.
    m_leases->keepNow();
}

void Gateway::countModule(const GatewayModule &module)
{
    const QString name = module.link.name();
    // The module is made known to the totals before any signal can count something under its name.
    m_totals.addModule(name);
    connect(&module.link, &ModuleLink::unreadable, this,
            [this, name] { m_totals.countUnreadable(name); });
    connect(&module.sender, &MessageSender::answered, this,
            [this, name](double seconds) { m_totals.countAnswer(name, seconds); });
    connect(&module.sender, &MessageSender::finished, this,
            [this, name](const QString &status, const QString &reason, int count) {
                m_totals.countFinished(name, status, reason, count);
                // The store may hold a status event for what has just finished; waking the poster
                // saves waiting for the next poll.
                wakeStatusCallbacks();
            });
}

void Gateway::startIncoming()
{
    m_incoming = std::make_unique<IncomingKeeper>(*m_store);
    connect(m_incoming.get(), &IncomingKeeper::storeFailed, m_storeWatch.get(),
            &StoreWatch::troubled);
    // Connected also when nothing is pushed; wakePushes() does nothing then.
    connect(m_incoming.get(), &IncomingKeeper::stored, this, &Gateway::wakePushes);
    if (!m_options.execProgram.isEmpty()) {
        const auto log = [](const QString &line) { LogEvent(line); };
        // Both functions of the Console log, so whatever the runner writes there ends up in the
        // event log.
        m_runner = std::make_unique<ExecRunner>(m_options.execProgram, m_options.execArguments,
                                                m_options.execTimeout, Console{log, log});
    }
    // Without a URL m_pushes stays null, and keepIncoming() then gives messages no push deadline.
    // The --exec program above does not depend on this.
    if (m_options.incomingUrl.isEmpty()) {
        return;
    }
    m_poster = std::make_unique<WebhookPoster>(&m_network, m_pushSettings, m_clock);
    m_pushes = std::make_unique<PushScheduler>(
        *m_store, *m_poster, IncomingPushes([](const IncomingMessage &message) {
            return QJsonDocument(IncomingJson(message)).toJson(QJsonDocument::Compact);
        }),
        m_options.name, m_clock);
    connect(m_pushes.get(), &PushScheduler::storeFailed, m_storeWatch.get(), &StoreWatch::troubled);
    // A first look at once, for pushes the store already holds.
    m_pushes->wake();
}

// Every change the store made an event of is posted from the store, whichever part made it;
// the parts of this gateway and the other gateways on the database wake the poster at once.
void Gateway::startStatusCallbacks()
{
    // m_statusCallbacks stays null, and wakeStatusCallbacks() does nothing.
    if (m_options.statusUrl.isEmpty()) {
        return;
    }
    m_statusPoster = std::make_unique<WebhookPoster>(&m_network, m_statusSettings, m_clock);
    m_statusCallbacks = std::make_unique<PushScheduler>(
        *m_store, *m_statusPoster, StatusCallbacks([](const StatusEvent &event) {
            return QJsonDocument(StatusEventJson(event)).toJson(QJsonDocument::Compact);
        }),
        m_options.name, m_clock);
    connect(m_statusCallbacks.get(), &PushScheduler::storeFailed, m_storeWatch.get(),
            &StoreWatch::troubled);
    connect(m_statusCallbacks.get(), &PushScheduler::pushed, this,
            [this] { m_totals.countStatusCallbackDelivered(); });
    connect(m_statusCallbacks.get(), &PushScheduler::givenUp, this,
            [this](int count) { m_totals.countStatusCallbacksFailed(count); });
    connect(m_statusCallbacks.get(), &PushScheduler::waiting, this,
            [this](qint64 count) { m_totals.setStatusCallbacksWaiting(count); });
    connect(&m_statusPoll, &ClockTimer::timeout, this, [this] {
        // While the store is away only the look is left out. The timer starts again either way, so
        // polling goes on by itself once the store is back.
        if (!m_storeWatch->isAway()) {
            wakeStatusCallbacks();
        }
        m_statusPoll.start(StatusPollPeriod);
    });
    m_statusPoll.start(StatusPollPeriod);
    // The first look does not wait for the five seconds of the poll.
    m_statusCallbacks->wake();
}

bool Gateway::startHttp()
{
    RouteServices services;
    services.clock = &m_clock;
    services.store = m_store.get();
    services.storeTimeout = m_options.storeTimeout;
    services.storeHealth = [this] { return m_storeWatch->health(); };
    // Builds a new list on each call, so the routes get the links as they stand at that moment.
    services.moduleStates = [this] {
        QList<ModuleState> states;
        for (const auto &module : m_modules->modules()) {
            states.append({module->link.name(), module->link.isUp(), module->link.changedAtMs(),
                           module->link.notAModule()});
        }
        return states;
    };
    // Works in two steps: the outer function reads the modules and their senders, and the finder
    // it returns holds only the copied list, so it can be used on another thread.
    services.messageWaits = [this] {
        QList<ModuleHold> holds;
        for (const auto &module : m_modules->modules()) {
            holds.append(
                {module->link.name(), module->sender.rules(), module->sender.limitedUntil()});
        }
        return WaitFinder([holds](const QString &via, bool urgent, qint64 nowMs) {
            return WaitOf(holds, via, urgent, nowMs);
        });
    };
    services.knownModules = [this] { return m_knownModules->names(); };
    services.wakeSenders = [this] { m_modules->wake(); };
    services.storeTroubled = [this] { m_storeWatch->troubled(); };
    services.storeTimedOut = [this] { m_totals.countStoreTimeout(); };
    services.messageCancelled = [this] { m_totals.countCancelled(); };
    // A pointer to the running totals, not a copy, so the routes see each later count.
    services.totals = &m_totals.totals();
    services.gatewayName = m_options.name;
    services.tokens = m_tokens;
    services.maxTextLength = m_options.maxTextLength;
    services.alertMaxLength = m_options.alertMaxLength;
    m_routes = std::make_unique<Routes>(std::move(services));
    m_server = std::make_unique<HttpServer>(
        [this](const HttpRequest &request, const HttpResponder &responder) {
            m_routes->handle(request, responder);
        });
    // A child of the server, so it is deleted together with it.
    auto *notices = new LogSummary(m_clock, LogEvent, m_server.get());
    connect(m_server.get(), &HttpServer::noticed, notices, &LogSummary::note);
    connect(m_server.get(), &HttpServer::answered, notices,
            [this, notices](int status, const QHostAddress &client) {
                // Counts the answer and says whether it is to be logged as a refusal; a 401, if
                // so, is noted as "refused 401" with the client's address.
                if (m_totals.countRefused(status)) {
                    const QString address = client.toString();
                    notices->note(QStringLiteral("refused %1").arg(status), address,
                                  QStringLiteral("http: a request from %1 refused with %2")
                                      .arg(address)
                                      .arg(status));
                }
            });
    // Only the connections per client come from the options; the other limits keep their defaults.
    HttpServer::Limits limits;
    limits.maxConnectionsPerClient = m_options.maxConnectionsPerClient;
    // Last, after the routes and the connections are in place, because requests can come from here
    // on.
    if (!m_server->listen(m_options.listenAddress, m_options.listenPort, limits, m_tls)) {
        fail(m_server->errorString());
        return false;
    }
    // Only a warning: the server goes on listening.
    if (!m_tls && !m_options.listenAddress.isLoopback()) {
        LogEvent(QStringLiteral("warning: --listen %1 is no loopback address and there is no "
                                "--tls-cert: tokens and messages cross the network unencrypted")
                     .arg(m_options.listenAddress.toString()));
    }
    return true;
}

bool Gateway::connectModules()
{
    QString error;
    if (!m_modules->start(&error)) {
        fail(QStringLiteral("module link: %1").arg(error));
        return false;
    }
    QStringList modules;
    for (const auto &module : m_modules->modules()) {
        modules.append(module->link.text());
    }
    // The port is asked of the server rather than taken from the options, because with port 0 the
    // system chooses one.
    LogEvent(QStringLiteral("%1 listening on %2 port %3, store %4, modules %5%6")
                 .arg(m_options.name, m_options.listenAddress.toString())
                 .arg(m_server->serverPort())
                 .arg(m_options.database.text(), modules.join(QStringLiteral(", ")),
                      m_tls ? QStringLiteral("; HTTPS with ") + ServedText(*m_tls) : QString()));
    // Messages may have been queued before this start, so the senders look at once instead of
    // waiting for a new one.
    m_modules->wake();
    return true;
}

void Gateway::keepIncoming(const QString &module, const DeviceReport &report)
{
    // Read once, so that the time of arrival and the end of the push life are counted from the
    // same moment.
    const qint64 now = m_clock.nowMs();
    const std::optional<qint64> pushUntil =
        m_pushes ? std::optional(now + PushScheduler::PushLifeMs) : std::nullopt;
    m_totals.countIncoming(module);
    m_incoming->keep({0, report.PhoneNumber, report.TimeText, report.MessageText, now}, pushUntil);
    // Read after keep(), so that the total takes in anything this call dropped.
    m_totals.setIncomingDropped(m_incoming->dropped());
    // The program gets the SMS without waiting to hear whether the store has written it.
    if (m_runner) {
        m_runner->enqueue({report.PhoneNumber, report.TimeText, report.MessageText});
    }
}

// What waited for the store goes on: the incoming SMS kept in memory, the answers and claims.
void Gateway::storeBack()
{
    // Asked for first, ahead of the senders' own work, since a lease may have run out while the
    // store was away.
    m_leases->keepNow();
    m_incoming->retry();
    m_modules->wake();
    wakePushes();
    wakeStatusCallbacks();
}

void Gateway::wakeStatusCallbacks()
{
    // Null without a status URL, and also until startStatusCallbacks() has run, which is after the
    // senders and leases that can call this have started.
    if (m_statusCallbacks) {
        m_statusCallbacks->wake();
    }
}

void Gateway::wakePushes()
{
    // Null when no URL for incoming SMS is set.
    if (m_pushes) {
        m_pushes->wake();
    }
}

// A program run by --exec is ended (and waited for) before the gateway ends, and the store
// has written what it was given.
void Gateway::senderStopped()
{
    // finish() runs only when the store reports that it is closed, or when the deadline of stop()
    // comes before that.
    const auto closeStore = [this] { m_store->close(this, [this] { finish(); }); };
    if (!m_runner) {
        closeStore();
        return;
    }
    // Connected before stop() is called, so that a runner with nothing left to end is heard even
    // if it reports at once.
    connect(m_runner.get(), &ExecRunner::stopped, this, closeStore);
    m_runner->stop();
}

// A stop while the store is still opening ends at once. One whose answers or writes wait for
// a store that does not answer ends at the deadline, leaving them unwritten.
void Gateway::stop()
{
    // A second signal changes nothing: the first stop goes on with its own deadline.
    if (m_stopping) {
        return;
    }
    m_stopping = true;
    LogEvent(QStringLiteral("stopping: no new requests; the answer in flight is waited for"));
    // No server means that startRunning() has not got that far, so no module link is connected and
    // there is no answer to wait for.
    if (!m_server) {
        finish();
        return;
    }
    // New requests end first, so that callers add no more work while the modules finish.
    m_server->stopListening();
    connect(&m_stopDeadline, &ClockTimer::timeout, this, [this] {
        LogEvent(QStringLiteral("the store did not answer in time: what it was given last may "
                                "not be written"));
        finish();
    });
    // startSending() leaves stopGrace at its default, so the default read here is what the senders
    // use. The store's time limit is added for the writes that follow the last answer.
    m_stopDeadline.start(MessageSender::Settings().stopGrace + m_options.storeTimeout);
    // The rest follows from signals: allStopped() leads to senderStopped(), that to the closing of
    // the store, and that to finish().
    m_modules->stop();
}

// Ends with status 1 at once, without stopping the parts in turn. Because m_finished is set, a
// finish() that comes later does not report status 0 after it.
void Gateway::fail(const QString &line)
{
    LogEvent(line);
    m_finished = true;
    emit finished(CannotRun);
}

void Gateway::finish()
{
    // Both the closed store and the deadline can lead here. exchange() sets the flag and returns
    // its old value, so only the first caller goes on.
    if (std::exchange(m_finished, true)) {
        return;
    }
    // Otherwise the deadline could still fire and log that the store did not answer.
    m_stopDeadline.stop();
    LogEvent(QStringLiteral("stopped"));
    emit finished(0);
}
