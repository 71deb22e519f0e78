// The real telvor-gateway with several modules, each a real telvor-sim on loopback: the
// messages spread over the free modules, each sent once; "via" picks one; /healthz and
// /metrics tell each module apart, and what the gateway makes of an address that is not a
// module's, or of a module that serves another program.
#include "sms/devicereport.h"
#include "sms/wiretext.h"
#include "tests/gateway/gatewayprocess.h"
#include "tests/gateway/httpclient.h"
#include "tests/gateway/simulatorset.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A bound for a hang only; the wait ends as soon as the messages are finished.
constexpr int DrainMs = 30000;

// Gives each index a number of its own, padded to 11 digits: Number(5) is "13700000005". A test
// can thus look up in the simulators' transcripts what became of a given message.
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

// A web server where a module should be: it answers whatever comes with an HTTP error and
// ends the connection, as web servers do with a request they cannot read; or, once told,
// answers like a module that sent the SMS.
class WebServerPeer : public QObject
{
public:
    WebServerPeer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_server.serverPort()); }

    bool answerAsModule = false;

private:
    void answer(QTcpSocket *socket)
    {
        socket->readAll();
        if (answerAsModule) {
            socket->write(EncodeWireText(BuildSuccessReport()));
            return;
        }
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
};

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
    void addressOfNoModule();
    void moduleServingAnotherClient();

private:
    bool startGateway(const QStringList &arguments);
    bool allFinished(int count);
    // "up" or "down" as /healthz says of the module at index.
    // The index-th module of /healthz.
    QJsonObject moduleHealth(int index);

    // Declared first and thus destroyed last: the database and the config file live in this
    // directory while the gateway runs.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimulatorSet> m_sims;
    std::unique_ptr<GatewayProcess> m_gateway;
    HttpClient m_http;
};

// Gives every test an empty directory, and so an empty database; the counts of stored messages
// below rely on that. Neither the simulators nor the gateway run yet.
void TestGatewayModules::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_sims = std::make_unique<SimulatorSet>();
    m_gateway = std::make_unique<GatewayProcess>();
}

// The gateway stops first, so it does not see its modules vanish, and the directory goes last
// because the database is in it.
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
    // The count has to match as well, because all_of is true for an empty list and would end the
    // wait before anything is stored. The limit of 1000 makes room for all messages of a test in
    // one answer. Failed and unknown messages count as finished too, so callers check separately
    // that theirs were sent.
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

QJsonObject TestGatewayModules::moduleHealth(int index)
{
    return m_http.get("/healthz").json().value("modules").toArray().at(index).toObject();
}

// A module's answer takes 50 ms, so a second module is free while the first waits.
void TestGatewayModules::messagesSpreadOverTheModules()
{
    QVERIFY(m_sims->start(3, {"--gap", "0", "--delay", "50"}));
    QVERIFY(startGateway(m_sims->moduleArguments()));
    // Sixty answers of 50 ms would keep a single module busy for 3 s, long enough for the other
    // two to take their share.
    constexpr int Count = 60;
    const QJsonArray to = Numbers(Count);
    QCOMPARE(m_http.post("/v1/messages", Json({{"to", to}, {"text", "spread"}})).status, 202);
    QVERIFY2(allFinished(Count), qPrintable(m_gateway->log()));
    const QHash<QString, int> requests = m_sims->requestsByNumber();
    // Together with the loop below this rules out lost, repeated and unexpected numbers: 60
    // different ones, each requested once over all simulators.
    QCOMPARE(requests.size(), Count);
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(requests.value(Number(i)), 1);
    }
    // Only a share above zero is asked for. How evenly the messages spread depends on timing, so
    // equal shares of 20 would make the test unsteady.
    const QList<int> shares = m_sims->requestCounts();
    QVERIFY2(std::all_of(shares.begin(), shares.end(), [](int share) { return share > 0; }),
             qPrintable(QString::number(shares[0]) + ' ' + QString::number(shares[1]) + ' ' +
                        QString::number(shares[2])));
    const QByteArray metrics = m_http.get("/metrics").body;
    for (int i = 0; i < m_sims->size(); ++i) {
        // The gateway's counter for a module has to match what that simulator saw. With a share of
        // 20 the line for m0 reads telvor_gateway_sent_total{module="m0"} 20.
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
    QTRY_COMPARE_WITH_TIMEOUT(moduleHealth(1).value("link").toString(), "up",
                              GatewayProcess::WaitMs);
    QVERIFY(m_sims->sim(1).quit());
    QTRY_COMPARE_WITH_TIMEOUT(moduleHealth(1).value("link").toString(), "down",
                              GatewayProcess::WaitMs);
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
    // Each entry is name=URL. The names a and b differ from the m0 and m1 of moduleArguments(), so
    // finding them below proves that the modules came from the file.
    file.write(QStringLiteral("module = a=tcp://127.0.0.1:%1, b=tcp://127.0.0.1:%2\n")
                   .arg(m_sims->sim(0).tcpPort)
                   .arg(m_sims->sim(1).tcpPort)
                   .toUtf8());
    // The line has to be on disk before the gateway opens the file.
    file.close();
    QVERIFY(startGateway({"--config", file.fileName()}));
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 200, GatewayProcess::WaitMs);
    const QJsonArray modules = m_http.get("/healthz").json().value("modules").toArray();
    QCOMPARE(modules.size(), 2);
    // The modules are reported in the order in which the file lists them.
    QCOMPARE(modules[0].toObject().value("name").toString(), "a");
    QCOMPARE(modules[1].toObject().value("name").toString(), "b");
}

// m1's address is a web server's: its answers are no reports. The log says so once, /metrics
// counts each, /healthz shows m1 suspect (m0 not) until a report comes; it was no turn-away.
void TestGatewayModules::addressOfNoModule()
{
    QVERIFY(m_sims->start(1, {"--gap", "0"}));
    WebServerPeer web;
    QVERIFY(web.listen());
    QVERIFY(startGateway(m_sims->moduleArguments() + QStringList{"--module", "m1=" + web.url()}));
    const auto sendVia = [&](int index, const QString &status) {
        const HttpAnswer posted = m_http.post(
            "/v1/messages", Json({{"to", Number(index)}, {"text", "x"}, {"via", "m1"}}));
        const QString id =
            posted.json().value("messages").toArray().at(0).toObject().value("id").toString();
        return QTest::qWaitFor(
            [&] {
                return m_http.get("/v1/messages/" + id.toLatin1()).json().value("status") == status;
            },
            DrainMs);
    };
    const auto suspect = [&](int index) { return moduleHealth(index).value("suspect"); };
    QVERIFY2(sendVia(1, "unknown"), qPrintable(m_gateway->log()));
    QVERIFY2(suspect(1).toString() == "not-a-module", qPrintable(m_gateway->log()));
    QVERIFY(suspect(0).isUndefined());
    QVERIFY2(sendVia(2, "unknown"), qPrintable(m_gateway->log()));
    QCOMPARE(m_gateway->countLog("does not answer like a module"), 1);
    QVERIFY(m_gateway->log().contains(
        QStringLiteral("the peer at 127.0.0.1:%1 does not answer like a module")
            .arg(web.url().section(u':', -1))));
    QCOMPARE(m_gateway->countLog("serving another program"), 0);
    const QByteArray metrics = m_http.get("/metrics").body;
    QVERIFY(metrics.contains("telvor_gateway_module_unreadable_total{module=\"m1\"} 2\n"));
    QVERIFY(metrics.contains("telvor_gateway_module_unreadable_total{module=\"m0\"} 0\n"));
    web.answerAsModule = true;
    QVERIFY2(sendVia(3, "sent"), qPrintable(m_gateway->log()));
    QVERIFY(suspect(1).isUndefined());
}

// The module turns the gateway away while another client holds it: the log gives the hint
// once, and the ups and downs that follow are not written one by one; once the other client
// is gone, the up is written when the module's first answer proves the connection good.
void TestGatewayModules::moduleServingAnotherClient()
{
    QVERIFY(m_sims->start(1, {"--gap", "0"}));
    SimProcess &sim = m_sims->sim(0);
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, sim.tcpPort);
    QVERIFY2(sim.waitForLine("connected"), qPrintable(sim.transcript()));
    QVERIFY(startGateway(m_sims->moduleArguments()));
    const QString hint = QStringLiteral("the module may already be serving another program");
    QVERIFY2(m_gateway->waitForLog(hint), qPrintable(m_gateway->log()));
    QTRY_VERIFY_WITH_TIMEOUT(sim.countLines("refused: one client at a time") >= 3,
                             GatewayProcess::WaitMs);
    QCOMPARE(m_gateway->countLog(hint), 1);
    QCOMPARE(m_gateway->countLog("module link up"), 1);
    other.disconnectFromHost();
    QCOMPARE(m_http.post("/v1/messages", Json({{"to", Number(1)}, {"text", "x"}})).status, 202);
    QVERIFY2(allFinished(1), qPrintable(m_gateway->log()));
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway->countLog("module link up"), 2, GatewayProcess::WaitMs);
    QCOMPARE(m_gateway->countLog(hint), 1);
}

QTEST_GUILESS_MAIN(TestGatewayModules)
#include "tst_gateway_modules.moc"
