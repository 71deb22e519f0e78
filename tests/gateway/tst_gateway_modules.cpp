// The real telvor-gateway with several modules, each a real telvor-sim on loopback: the
// messages spread over the free modules, each sent once; "via" picks one; /healthz and
// /metrics tell each module apart.
#include "tests/gateway/gatewayprocess.h"
#include "tests/gateway/httpclient.h"
#include "tests/gateway/simulatorset.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int DrainMs = 30000;

QString Number(int index)
{
    return QStringLiteral("137%1").arg(index, 8, 10, QLatin1Char('0'));
}

// The first count numbers, as "to" takes them.
QJsonArray Numbers(int count)
{
    QJsonArray numbers;
    for (int i = 0; i < count; ++i) {
        numbers.append(Number(i));
    }
    return numbers;
}

QByteArray Json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TestGatewayModules : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void messagesSpreadOverTheModules();
    void viaNamesTheModule();
    void healthWhileOneModuleIsDown();
    void modulesFromConfigFile();

private:
    bool startGateway(const QStringList &arguments);
    bool allFinished(int count);
    // "up" or "down" as /healthz says of the module at index.
    QString moduleLink(int index);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimulatorSet> m_sims;
    std::unique_ptr<GatewayProcess> m_gateway;
    HttpClient m_http;
};

void TestGatewayModules::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_sims = std::make_unique<SimulatorSet>();
    m_gateway = std::make_unique<GatewayProcess>();
}

void TestGatewayModules::cleanup()
{
    m_gateway.reset();
    m_sims.reset();
    m_dir.reset();
}

bool TestGatewayModules::startGateway(const QStringList &arguments)
{
    if (!m_gateway->start(QStringList{"--db", "sqlite:" + m_dir->filePath("telvor.db")} +
                          arguments)) {
        return false;
    }
    m_http.port = m_gateway->httpPort;
    return true;
}

// True once count messages are stored and none waits any more.
bool TestGatewayModules::allFinished(int count)
{
    return QTest::qWaitFor(
        [&] {
            const QJsonArray messages =
                m_http.get("/v1/messages?limit=1000").json().value("messages").toArray();
            return messages.size() == count &&
                   std::all_of(messages.begin(), messages.end(), [](const QJsonValue &m) {
                       const QString status = m.toObject().value("status").toString();
                       return status != "queued" && status != "sending";
                   });
        },
        DrainMs);
}

QString TestGatewayModules::moduleLink(int index)
{
    return m_http.get("/healthz")
        .json()
        .value("modules")
        .toArray()
        .at(index)
        .toObject()
        .value("link")
        .toString();
}

// A module's answer takes 50 ms, so a second module is free while the first waits.
void TestGatewayModules::messagesSpreadOverTheModules()
{
    QVERIFY(m_sims->start(3, {"--gap", "0", "--delay", "50"}));
    QVERIFY(startGateway(m_sims->moduleArguments()));
    constexpr int Count = 60;
    const QJsonArray to = Numbers(Count);
    QCOMPARE(m_http.post("/v1/messages", Json({{"to", to}, {"text", "spread"}})).status, 202);
    QVERIFY2(allFinished(Count), qPrintable(m_gateway->log()));
    const QHash<QString, int> requests = m_sims->requestsByNumber();
    QCOMPARE(requests.size(), Count);
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(requests.value(Number(i)), 1);
    }
    const QList<int> shares = m_sims->requestCounts();
    QVERIFY2(std::all_of(shares.begin(), shares.end(), [](int share) { return share > 0; }),
             qPrintable(QString::number(shares[0]) + ' ' + QString::number(shares[1]) + ' ' +
                        QString::number(shares[2])));
    const QByteArray metrics = m_http.get("/metrics").body;
    for (int i = 0; i < m_sims->size(); ++i) {
        const QByteArray line = "telvor_gateway_sent_total{module=\"" +
                                m_sims->names[i].toLatin1() + "\"} " +
                                QByteArray::number(shares[i]);
        QVERIFY2(metrics.contains(line), line.constData());
    }
}

// "via" sends through that module only, even while another is free; an unknown name is 400,
// and a name of --known-module waits for a gateway that runs it.
void TestGatewayModules::viaNamesTheModule()
{
    QVERIFY(m_sims->start(2, {"--gap", "0", "--delay", "20"}));
    QVERIFY(startGateway(m_sims->moduleArguments() + QStringList{"--known-module", "spare"}));
    constexpr int Count = 10;
    const QJsonArray to = Numbers(Count);
    QCOMPARE(m_http.post("/v1/messages", Json({{"to", to}, {"text", "via"}, {"via", "m1"}})).status,
             202);
    QVERIFY2(allFinished(Count), qPrintable(m_gateway->log()));
    QCOMPARE(m_sims->requestCounts(), QList<int>({0, Count}));
    const QJsonArray messages = m_http.get("/v1/messages").json().value("messages").toArray();
    for (const QJsonValue &message : messages) {
        QCOMPARE(message.toObject().value("module").toString(), "m1");
        QCOMPARE(message.toObject().value("status").toString(), "sent");
    }
    const HttpAnswer unknown =
        m_http.post("/v1/messages", Json({{"to", Number(99)}, {"text", "x"}, {"via", "m9"}}));
    QCOMPARE(unknown.status, 400);
    QCOMPARE(unknown.json().value("error").toObject().value("code").toString(), "unknown-module");
    QCOMPARE(
        m_http.post("/v1/messages", Json({{"to", Number(99)}, {"text", "x"}, {"via", 1}})).status,
        400);
    QCOMPARE(
        m_http.post("/v1/messages", Json({{"to", Number(98)}, {"text", "x"}, {"via", "spare"}}))
            .status,
        202);
    const QJsonArray all = m_http.get("/v1/messages").json().value("messages").toArray();
    QCOMPARE(all.size(), Count + 1);
    QCOMPARE(all.last().toObject().value("status").toString(), "queued");
}

// Up while one module is: the other waits for its link, and the messages go through the
// one that is up.
void TestGatewayModules::healthWhileOneModuleIsDown()
{
    QVERIFY(m_sims->start(2, {"--gap", "0"}));
    QVERIFY(startGateway(m_sims->moduleArguments()));
    QTRY_COMPARE_WITH_TIMEOUT(moduleLink(1), "up", GatewayProcess::WaitMs);
    QVERIFY(m_sims->sim(1).quit());
    QTRY_COMPARE_WITH_TIMEOUT(moduleLink(1), "down", GatewayProcess::WaitMs);
    const HttpAnswer health = m_http.get("/healthz");
    QCOMPARE(health.status, 200);
    QCOMPARE(health.json().value("module_link").toString(), "up");
    QCOMPARE(health.json().value("modules").toArray().at(0).toObject().value("name").toString(),
             "m0");
    QCOMPARE(m_http.post("/v1/messages", Json({{"to", Number(1)}, {"text", "x"}})).status, 202);
    QVERIFY(allFinished(1));
    QCOMPARE(m_sims->sim(0).countLines(" request number="), 1);
    QVERIFY(m_sims->sim(0).quit());
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 503, GatewayProcess::WaitMs);
    QCOMPARE(m_http.get("/healthz").json().value("module_link").toString(), "down");
}

// The file lists its modules in one line, separated by commas.
void TestGatewayModules::modulesFromConfigFile()
{
    QVERIFY(m_sims->start(2, {"--gap", "0", "--delay", "50"}));
    QFile file(m_dir->filePath("gateway.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("module = a=tcp://127.0.0.1:%1, b=tcp://127.0.0.1:%2\n")
                   .arg(m_sims->sim(0).tcpPort)
                   .arg(m_sims->sim(1).tcpPort)
                   .toUtf8());
    file.close();
    QVERIFY(startGateway({"--config", file.fileName()}));
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 200, GatewayProcess::WaitMs);
    const QJsonArray modules = m_http.get("/healthz").json().value("modules").toArray();
    QCOMPARE(modules.size(), 2);
    QCOMPARE(modules[0].toObject().value("name").toString(), "a");
    QCOMPARE(modules[1].toObject().value("name").toString(), "b");
}

QTEST_GUILESS_MAIN(TestGatewayModules)
#include "tst_gateway_modules.moc"
