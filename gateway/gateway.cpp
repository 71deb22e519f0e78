#include "gateway/gateway.h"

#include "base/escaping.h"
#include "cli/execrunner.h"
#include "gateway/eventlog.h"
#include "gateway/http/httpserver.h"
#include "gateway/messagesender.h"
#include "gateway/pushscheduler.h"
#include "gateway/routes.h"
#include "gateway/webhookposter.h"
#include "store/database.h"
#include "store/inbox.h"
#include "store/outbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace {

constexpr int BadSetting = 2;
constexpr int CannotRun = 1;
constexpr int PushTimeoutMs = 10000;

int Refuse(int status, const QString &line)
{
    LogEvent(line);
    return status;
}

} // namespace

Gateway::Gateway(const GatewayOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_link(options.module)
{
    connect(&m_link, &ModuleLink::reportArrived, this, &Gateway::reportArrived);
    connect(&m_signals, &TerminationSignals::received, this, &Gateway::stop);
}

Gateway::~Gateway() = default;

int Gateway::start()
{
    if (const int status = readSecrets()) {
        return status;
    }
    if (const int status = openStore()) {
        return status;
    }
    startIncoming();
    if (const int status = startHttp()) {
        return status;
    }
    QString error;
    if (!m_link.start(&error)) {
        return Refuse(CannotRun, QStringLiteral("module link: %1").arg(error));
    }
    LogEvent(QStringLiteral("listening on %1 port %2, store %3, module %4")
                 .arg(m_options.listenAddress.toString())
                 .arg(m_server->serverPort())
                 .arg(m_options.databasePath, m_link.text()));
    return 0;
}

// Read before anything is opened, so that a bad file changes nothing.
int Gateway::readSecrets()
{
    if (!m_options.tokensFile.isEmpty()) {
        QString error;
        m_tokens = TokenList::load(m_options.tokensFile, &error);
        if (!m_tokens) {
            return Refuse(BadSetting,
                          QStringLiteral("--tokens %1: %2").arg(m_options.tokensFile, error));
        }
    }
    if (m_options.incomingUrl.isEmpty()) {
        return 0;
    }
    QFile file(m_options.incomingSecretFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return Refuse(BadSetting, QStringLiteral("--incoming-secret-file %1: %2")
                                      .arg(m_options.incomingSecretFile, file.errorString()));
    }
    m_incomingSecret = file.readAll().trimmed();
    if (m_incomingSecret.isEmpty()) {
        return Refuse(
            BadSetting,
            QStringLiteral("--incoming-secret-file %1 is empty").arg(m_options.incomingSecretFile));
    }
    return 0;
}

int Gateway::openStore()
{
    const QString path = m_options.databasePath;
    QString error;
    const std::optional<StoreLocation> where = ParseStoreLocation(path, &error);
    if (!where) {
        return Refuse(BadSetting, QStringLiteral("--db: %1").arg(error));
    }
    if (where->dialect == Sql::Dialect::Sqlite) {
        QDir().mkpath(QFileInfo(path).absolutePath());
    }
    m_database = StoreDatabase::open(*where, &error);
    if (!m_database) {
        return Refuse(CannotRun,
                      QStringLiteral("the database %1 cannot be used: %2").arg(path, error));
    }
    m_outbox = std::make_unique<Outbox>(m_database->connection(), m_options.maxQueued);
    m_inbox = std::make_unique<Inbox>(m_database->connection());
    const Claimer claimer{QSysInfo::machineHostName(), QStringLiteral("module"), Claimer().leaseMs,
                          true};
    m_sender = std::make_unique<MessageSender>(
        *m_outbox, m_link,
        MessageSender::Settings{m_options.maxAttempts, m_options.answerTimeout, claimer});
    connect(m_sender.get(), &MessageSender::answered, this,
            [this](qint64 ms) { m_totals.answerTimes.observe(double(ms) / 1000); });
    connect(m_sender.get(), &MessageSender::finished, this,
            [this](const QString &status, const QString &reason, int count) {
                m_totals.outcomes[{status, reason}] += count;
            });
    connect(m_sender.get(), &MessageSender::stopped, this, &Gateway::senderStopped);
    if (!m_sender->start()) {
        return Refuse(CannotRun, QStringLiteral("the database %1 does not answer").arg(path));
    }
    return 0;
}

void Gateway::startIncoming()
{
    if (!m_options.execProgram.isEmpty()) {
        const auto log = [](const QString &line) { LogEvent(line); };
        m_runner = std::make_unique<ExecRunner>(m_options.execProgram, m_options.execArguments,
                                                m_options.execTimeout, Console{log, log});
    }
    if (m_options.incomingUrl.isEmpty()) {
        return;
    }
    m_poster = std::make_unique<WebhookPoster>(&m_network, m_options.incomingUrl, m_incomingSecret,
                                               PushTimeoutMs);
    m_pushes = std::make_unique<PushScheduler>(*m_inbox, *m_poster);
    m_pushes->wake();
}

int Gateway::startHttp()
{
    RouteServices services{
        m_database.get(), m_outbox.get(), m_inbox.get(), m_sender.get(),
        &m_link,          &m_totals,      m_tokens,      m_options.alertMaxLength};
    m_routes = std::make_unique<Routes>(std::move(services));
    m_server = std::make_unique<HttpServer>(
        [this](const HttpRequest &request, const HttpResponder &responder) {
            m_routes->handle(request, responder);
        });
    if (!m_server->listen(m_options.listenAddress, m_options.listenPort, HttpServer::Limits())) {
        return Refuse(CannotRun, m_server->errorString());
    }
    return 0;
}

void Gateway::reportArrived(const DeviceReport &report)
{
    switch (report.Kind) {
    case ReportKind::IncomingMessage:
        keepIncoming(report);
        break;
    case ReportKind::SendSucceeded:
    case ReportKind::SendFailed:
        m_sender->answer(report);
        break;
    case ReportKind::OtherReport:
        LogEvent(QStringLiteral("the module sent a report of no known kind; ignored"));
        break;
    }
}

void Gateway::keepIncoming(const DeviceReport &report)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::optional<qint64> pushUntil =
        m_pushes ? std::optional(now + PushScheduler::PushLifeMs) : std::nullopt;
    const std::optional<qint64> id =
        m_inbox->add({0, report.PhoneNumber, report.TimeText, report.MessageText, now}, pushUntil);
    ++m_totals.incoming;
    // The number is the module's text: written so that it cannot end the line or start another.
    const QString from = VisibleText(report.PhoneNumber);
    if (!id) {
        LogEvent(QStringLiteral("an incoming message from %1 could not be stored").arg(from));
    } else {
        LogEvent(QStringLiteral("incoming message %1 from %2 stored").arg(*id).arg(from));
    }
    if (id && m_pushes) {
        m_pushes->wake();
    }
    if (m_runner) {
        m_runner->enqueue({report.PhoneNumber, report.TimeText, report.MessageText});
    }
}

// A program run by --exec is ended (and waited for) before the gateway ends.
void Gateway::senderStopped()
{
    m_link.stop();
    const auto finish = [this] {
        LogEvent(QStringLiteral("stopped"));
        emit finished(0);
    };
    if (!m_runner) {
        finish();
        return;
    }
    connect(m_runner.get(), &ExecRunner::stopped, this, finish);
    m_runner->stop();
}

void Gateway::stop()
{
    if (m_stopping) {
        return;
    }
    m_stopping = true;
    LogEvent(QStringLiteral("stopping: no new requests; the answer in flight is waited for"));
    m_server->stopListening();
    m_sender->stop();
}
