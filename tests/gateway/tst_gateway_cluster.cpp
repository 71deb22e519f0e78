// Two real telvor-gateway processes on one real PostgreSQL server of the test's own, each with
// two telvor-sim processes as its modules: the four modules share the one outbox, every
// message goes out exactly once, also when a gateway is killed or the database goes away.
#include "tests/common/postgresserver.h"
#include "tests/gateway/gatewayprocess.h"
#include "tests/gateway/httpclient.h"
#include "tests/gateway/pushreceiver.h"
#include "tests/gateway/simulatorset.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>

namespace {

constexpr int Messages = 2000;
constexpr int PerPost = 100;
// The simulators answer after this long, so that the modules, not the gateways, bound the rate.
constexpr int ModuleDelayMs = 20;
// Generous: a bound on a hang, not a speed target.
constexpr int DrainMs = 90000;
constexpr int OutageMs = 10000;

QString Number(int index)
{
    return QStringLiteral("135%1").arg(index, 8, 10, QLatin1Char('0'));
}

QByteArray Batch(int first, int count)
{
    QJsonArray to;
    for (int i = first; i < first + count; ++i) {
        to.append(Number(i));
    }
    return QJsonDocument(QJsonObject{{"to", to}, {"text", "cluster"}})
        .toJson(QJsonDocument::Compact);
}

struct Stored
{
    QString to;
    QString status;
    QString module;
};

} // namespace

class TestGatewayCluster : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void twoGatewaysShareTheOutbox();
    void oneGatewayKilledHalfway();
    void databaseAwayForTenSeconds();
    void eachPushMadeByOneGateway();
    void eachStatusCallbackMadeByOneGateway();
    void viaAModuleOfEitherGateway();
    void nameTakenOverFromAFrozenGateway();

private:
    bool startGateways(const QStringList &extra = {});
    // The gateways started with --KIND-url to the receiver, which refuses its first two
    // requests, and --KIND-secret-file in the folder.
    bool startPostingTo(PushReceiver &receiver, const QTemporaryDir &dir, const QString &kind);
    // Posts messages first to first + count, PerPost at a time, through the two gateways in
    // turn (or through the one at only); the ids of those answered 202.
    QStringList post(int first, int count, int only = -1);
    int requested() const;
    // Every stored message by id, read through the gateway at index; empty when it did not
    // answer.
    QHash<QString, Stored> stored(int index);
    // True once no stored message is queued or sending.
    bool settled(int index, QHash<QString, Stored> *messages);

    PostgresServer m_server;
    int m_databases = 0;
    // The database of the gateways last started.
    QString m_databaseUrl;
    std::unique_ptr<SimulatorSet> m_sims;
    std::unique_ptr<GatewayProcess> m_gateways[2];
};

void TestGatewayCluster::initTestCase()
{
    QVERIFY2(m_server.init(), qPrintable(m_server.errorText()));
}

void TestGatewayCluster::init()
{
    QVERIFY2(m_server.isRunning() || m_server.start(), qPrintable(m_server.errorText()));
    m_sims = std::make_unique<SimulatorSet>();
    QVERIFY(m_sims->start(4, {"--gap", "0", "--delay", QString::number(ModuleDelayMs)}));
}

void TestGatewayCluster::cleanup()
{
    for (auto &gateway : m_gateways) {
        gateway.reset();
    }
    m_sims.reset();
}

// g0 has the modules m0 and m1, g1 m2 and m3, on a new database.
bool TestGatewayCluster::startGateways(const QStringList &extra)
{
    const QString database = QStringLiteral("cluster%1").arg(++m_databases);
    if (!m_server.createDatabase(database)) {
        qWarning().noquote() << m_server.errorText();
        return false;
    }
    m_databaseUrl = m_server.url(database);
    for (int i = 0; i < 2; ++i) {
        m_gateways[i] = std::make_unique<GatewayProcess>();
        const QStringList arguments =
            QStringList{"--name",      QStringLiteral("g%1").arg(i), "--db",
                        m_databaseUrl, "--db-password-file",         m_server.passwordFile()} +
            m_sims->moduleArguments(2 * i, 2) + extra;
        if (!m_gateways[i]->start(arguments)) {
            return false;
        }
    }
    return true;
}

bool TestGatewayCluster::startPostingTo(PushReceiver &receiver, const QTemporaryDir &dir,
                                        const QString &kind)
{
    receiver.refuseFirst = 2;
    QFile secret(dir.filePath("secret"));
    if (!receiver.listen() || !dir.isValid() || !secret.open(QIODevice::WriteOnly) ||
        secret.write("k") != 1 ||
        !secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    secret.close();
    return startGateways({"--" + kind + "-url",
                          QStringLiteral("http://127.0.0.1:%1/%2").arg(receiver.port()).arg(kind),
                          "--" + kind + "-secret-file", secret.fileName()});
}

QStringList TestGatewayCluster::post(int first, int count, int only)
{
    QStringList ids;
    for (int batch = 0; batch * PerPost < count; ++batch) {
        const int index = only >= 0 ? only : batch % 2;
        if (!m_gateways[index] || !m_gateways[index]->running()) {
            continue;
        }
        const HttpAnswer answer =
            HttpClient(m_gateways[index]->httpPort)
                .post("/v1/messages",
                      Batch(first + batch * PerPost, qMin(PerPost, count - batch * PerPost)));
        if (answer.status == 202) {
            for (const QJsonValue &message : answer.json().value("messages").toArray()) {
                ids.append(message.toObject().value("id").toString());
            }
        }
    }
    return ids;
}

int TestGatewayCluster::requested() const
{
    const QList<int> counts = m_sims->requestCounts();
    return std::accumulate(counts.begin(), counts.end(), 0);
}

QHash<QString, Stored> TestGatewayCluster::stored(int index)
{
    QHash<QString, Stored> messages;
    const HttpClient http(m_gateways[index]->httpPort);
    QString after = "0";
    // Bounded: more pages than the messages could fill.
    for (int page = 0; page < 2 * Messages / 1000 + 2; ++page) {
        const HttpAnswer answer = http.get("/v1/messages?limit=1000&after=" + after.toLatin1());
        if (answer.status != 200) {
            return {};
        }
        const QJsonArray list = answer.json().value("messages").toArray();
        if (list.isEmpty()) {
            break;
        }
        for (const QJsonValue &value : list) {
            const QJsonObject message = value.toObject();
            after = message.value("id").toString();
            messages.insert(after,
                            {message.value("to").toString(), message.value("status").toString(),
                             message.value("module").toString()});
        }
    }
    return messages;
}

bool TestGatewayCluster::settled(int index, QHash<QString, Stored> *messages)
{
    return QTest::qWaitFor(
        [&] {
            *messages = stored(index);
            return !messages->isEmpty() &&
                   std::none_of(messages->cbegin(), messages->cend(), [](const Stored &m) {
                       return m.status == "queued" || m.status == "sending";
                   });
        },
        DrainMs);
}

// The first half of the messages through both gateways in turn; once they are all sent the
// second half through g1 alone, which g0's idle modules find too.
void TestGatewayCluster::twoGatewaysShareTheOutbox()
{
    QVERIFY(startGateways());
    QStringList ids = post(0, Messages / 2);
    QHash<QString, Stored> messages;
    QVERIFY2(settled(1, &messages), qPrintable(m_gateways[1]->log().right(2000)));
    const QList<int> firstShares = m_sims->requestCounts();
    ids += post(Messages / 2, Messages / 2, 1);
    QCOMPARE(ids.size(), Messages);
    QVERIFY2(QTest::qWaitFor([&] { return requested() >= Messages; }, DrainMs),
             qPrintable(m_gateways[1]->log().right(2000)));
    QVERIFY2(settled(1, &messages), qPrintable(m_gateways[1]->log().right(2000)));
    QCOMPARE(messages.size(), Messages);
    const QHash<QString, int> requests = m_sims->requestsByNumber();
    for (const Stored &message : messages) {
        QCOMPARE(message.status, "sent");
        QVERIFY2(requests.value(message.to) == 1, qPrintable(message.to));
    }
    QCOMPARE(requests.size(), Messages);
    const QList<int> shares = m_sims->requestCounts();
    for (int i = 0; i < shares.size(); ++i) {
        QVERIFY2(shares[i] > firstShares[i], qPrintable(m_sims->names[i]));
    }
}

// kill -9 of g0 halfway: its claims come back when their lease (3 s) runs out, and g1 sends
// them; what g0 had in flight (one per module at most) is unknown, never sent again.
void TestGatewayCluster::oneGatewayKilledHalfway()
{
    QVERIFY(startGateways({"--lease", "3"}));
    QCOMPARE(post(0, Messages).size(), Messages);
    QVERIFY(QTest::qWaitFor([&] { return requested() >= Messages / 2; }, DrainMs));
    m_gateways[0]->kill();
    QHash<QString, Stored> messages;
    QVERIFY2(settled(1, &messages), qPrintable(m_gateways[1]->log().right(2000)));
    QCOMPARE(messages.size(), Messages);
    const QHash<QString, int> requests = m_sims->requestsByNumber();
    int unknown = 0;
    for (const Stored &message : messages) {
        if (message.status == "unknown") {
            ++unknown;
            QVERIFY2(message.module == "m0" || message.module == "m1", qPrintable(message.module));
            QVERIFY2(requests.value(message.to) <= 1, qPrintable(message.to));
        } else {
            QCOMPARE(message.status, "sent");
            QVERIFY2(requests.value(message.to) == 1, qPrintable(message.to));
        }
    }
    QVERIFY2(unknown <= 2, qPrintable(QString::number(unknown)));
    // Nothing went out that the store does not know of.
    QSet<QString> numbers;
    for (const Stored &message : messages) {
        numbers.insert(message.to);
    }
    for (auto request = requests.cbegin(); request != requests.cend(); ++request) {
        QVERIFY2(numbers.contains(request.key()), qPrintable(request.key()));
    }
}

// The server stopped for 10 s while the messages go out: the gateways answer 503, never 202,
// keep an incoming SMS in memory, send nothing new, and carry on once it is back: every
// accepted message sent exactly once (the outage is shorter than the lease: none unknown).
void TestGatewayCluster::databaseAwayForTenSeconds()
{
    QVERIFY(startGateways({"--lease", "30"}));
    QStringList accepted = post(0, Messages / 2);
    QCOMPARE(accepted.size(), Messages / 2);
    QVERIFY(QTest::qWaitFor([&] { return requested() >= Messages / 8; }, DrainMs));
    const int beforeAway = requested();
    QVERIFY2(m_server.stop(), qPrintable(m_server.errorText()));
    QElapsedTimer away;
    away.start();
    m_sims->sim(0).type("in 5550001 while the database is away");
    int refused = 0;
    int tried = 0;
    QElapsedTimer lastPost;
    lastPost.start();
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (tried == 0 || lastPost.elapsed() >= 250) {
                const QStringList ids = post(Messages / 2 + tried * PerPost, PerPost);
                accepted += ids;
                refused += ids.isEmpty() ? 1 : 0;
                ++tried;
                lastPost.restart();
            }
            return away.elapsed() >= OutageMs;
        },
        OutageMs + 5000));
    // The module links stay up meanwhile.
    const HttpAnswer health = HttpClient(m_gateways[1]->httpPort).get("/healthz");
    QCOMPARE(health.status, 503);
    QCOMPARE(health.json().value("store").toString(), "failing");
    for (const QJsonValue &module : health.json().value("modules").toArray()) {
        QCOMPARE(module.toObject().value("link").toString(), "up");
    }
    // Nothing new went out: at most a request per module, marked going out just before.
    const int sentWhileAway = requested() - beforeAway;
    QVERIFY2(sentWhileAway <= m_sims->size(), qPrintable(QString::number(sentWhileAway)));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorText()));
    QVERIFY2(refused > 0, qPrintable(QString::number(refused)));
    QHash<QString, Stored> messages;
    QVERIFY2(settled(0, &messages), qPrintable(m_gateways[0]->log().right(3000)));
    const QHash<QString, int> requests = m_sims->requestsByNumber();
    for (const QString &id : accepted) {
        QVERIFY2(messages.contains(id), qPrintable(id));
    }
    for (const Stored &message : messages) {
        QCOMPARE(message.status, "sent");
        QVERIFY2(requests.value(message.to) == 1, qPrintable(message.to));
    }
    QCOMPARE(requests.size(), messages.size());
    const QJsonArray inbox =
        HttpClient(m_gateways[0]->httpPort).get("/v1/inbox").json().value("messages").toArray();
    QCOMPARE(inbox.size(), 1);
    QCOMPARE(inbox[0].toObject().value("from").toString(), "5550001");
}

// An incoming SMS of g0's module, its push refused twice: each attempt is claimed by one
// gateway (g1 too hears of the push and may take the next attempt), none made twice at once.
void TestGatewayCluster::eachPushMadeByOneGateway()
{
    PushReceiver receiver;
    QTemporaryDir dir;
    QVERIFY(startPostingTo(receiver, dir, "incoming"));
    QTRY_VERIFY_WITH_TIMEOUT(m_gateways[0]->countLog("module link up") == 2,
                             GatewayProcess::WaitMs);
    m_sims->sim(0).type("in 5550002 pushed once");
    const auto pushed = [&] {
        return m_gateways[0]->countLog("pushed") + m_gateways[1]->countLog("pushed") -
               m_gateways[0]->countLog("not pushed") - m_gateways[1]->countLog("not pushed");
    };
    QVERIFY2(QTest::qWaitFor([&] { return pushed() >= 1; }, DrainMs),
             qPrintable(m_gateways[0]->log().right(2000)));
    QCOMPARE(pushed(), 1);
    QCOMPARE(receiver.requests.size(), 3);
    for (const PushReceiver::Request &request : receiver.requests) {
        QCOMPARE(QJsonDocument::fromJson(request.body).object().value("text").toString(),
                 "pushed once");
    }
}

// The status callbacks of messages that both gateways send: each taken once, from whichever
// gateway claimed it, the two the receiver refused posted again.
void TestGatewayCluster::eachStatusCallbackMadeByOneGateway()
{
    constexpr int Count = 40;
    PushReceiver receiver;
    QTemporaryDir dir;
    QVERIFY(startPostingTo(receiver, dir, "status"));
    QCOMPARE(post(0, Count).size(), Count);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.requests.size() >= Count + 2, DrainMs);
    const auto delivered = [&](int index) {
        const QByteArray metrics = HttpClient(m_gateways[index]->httpPort).get("/metrics").body;
        const QByteArray name = "telvor_gateway_status_callbacks_delivered_total ";
        const qsizetype at = metrics.indexOf("\n" + name);
        return at < 0 ? -1 : metrics.mid(at + name.size() + 1).split('\n').value(0).toInt();
    };
    QTRY_COMPARE_WITH_TIMEOUT(delivered(0) + delivered(1), Count, DrainMs);
    QCOMPARE(receiver.requests.size(), Count + 2);
    QSet<QString> taken;
    for (const PushReceiver::Request &request : receiver.requests.mid(2)) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value("type").toString(), "message.sent");
        taken.insert(body.value("id").toString());
    }
    QCOMPARE(taken.size(), Count);
}

// g0 takes a message "via" a module of g1 once g1 said it runs it, and g1 sends it; a name
// that no gateway runs is refused unless --known-module lists it, and such a message waits.
void TestGatewayCluster::viaAModuleOfEitherGateway()
{
    QVERIFY(startGateways({"--lease", "3", "--known-module", "spare"}));
    const HttpClient http(m_gateways[0]->httpPort);
    const auto postVia = [&](const QString &to, const QString &via) {
        return http.post("/v1/messages",
                         QJsonDocument(QJsonObject{{"to", to}, {"text", "via"}, {"via", via}})
                             .toJson(QJsonDocument::Compact));
    };
    const HttpAnswer nobody = postVia("5551000", "m9");
    QCOMPARE(nobody.status, 400);
    QCOMPARE(nobody.json().value("error").toObject().value("code").toString(), "unknown-module");
    const HttpAnswer spare = postVia("5551001", "spare");
    QCOMPARE(spare.status, 202);
    HttpAnswer viaM2;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     viaM2 = postVia("5551002", "m2");
                     return viaM2.status == 202;
                 },
                 GatewayProcess::WaitMs),
             qPrintable(viaM2.body));
    const auto idOf = [](const HttpAnswer &answer) {
        return answer.json().value("messages").toArray().at(0).toObject().value("id").toString();
    };
    const auto message = [&](const HttpAnswer &answer) {
        return http.get("/v1/messages/" + idOf(answer).toLatin1()).json();
    };
    QTRY_COMPARE_WITH_TIMEOUT(message(viaM2).value("status").toString(), "sent", DrainMs);
    QCOMPARE(message(viaM2).value("module").toString(), "m2");
    QTRY_COMPARE_WITH_TIMEOUT(m_sims->requestCounts(), QList<int>({0, 0, 1, 0}),
                              GatewayProcess::WaitMs);
    QCOMPARE(message(spare).value("status").toString(), "queued");
}

// g0 frozen (SIGSTOP) past its heartbeat (the lease, 3 s): a new gateway of its name takes the
// name over, and g0, thawed, finds it taken at its next renewal and ends in one line with exit
// status 1, rather than share the outbox under one name.
void TestGatewayCluster::nameTakenOverFromAFrozenGateway()
{
    constexpr int LeaseMs = 3000;
    const QStringList lease{"--lease", QString::number(LeaseMs / 1000)};
    QVERIFY(startGateways(lease));
    const qint64 frozen = m_gateways[0]->processId();
    QCOMPARE(::kill(pid_t(frozen), SIGSTOP), 0);
    GatewayProcess newcomer;
    QVERIFY(newcomer.startOnceFree(QStringList{"--name", "g0", "--db", m_databaseUrl,
                                               "--db-password-file", m_server.passwordFile(),
                                               "--module", "tcp://127.0.0.1:1"} +
                                       lease,
                                   LeaseMs + GatewayProcess::WaitMs));
    QCOMPARE(::kill(pid_t(frozen), SIGCONT), 0);
    QCOMPARE(m_gateways[0]->waitForExit(), 1);
    QCOMPARE(m_gateways[0]->countLog("another gateway took the name \"g0\""), 1);
    QVERIFY(newcomer.running());
    QCOMPARE(newcomer.terminate(), 0);
}

QTEST_GUILESS_MAIN(TestGatewayCluster)
#include "tst_gateway_cluster.moc"
