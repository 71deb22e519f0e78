// kill -9 of the real telvor-gateway while it sends, through one module or through four whose
// outcomes and claims share commits: after a restart on the same store (a SQLite file, and a
// database on a PostgreSQL server, once the killed gateway's name is free there) every accepted
// message was sent exactly once by the simulators' transcripts, or, for the one in flight at
// each module, is unknown; none is lost and none goes out twice.
#include "tests/gateway/gatewayprocess.h"
#include "tests/gateway/httpclient.h"
#include "tests/gateway/simulatorset.h"
#include "tests/gateway/teststore.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int Batches = 10;
constexpr int PerBatch = 100;
// Generous: a bound on a hang, not a speed target.
constexpr int DrainMs = 120000;
constexpr int LeaseSeconds = 3;

QString Number(int index)
{
    return QStringLiteral("139%1").arg(index, 8, 10, QLatin1Char('0'));
}

} // namespace

class TestGatewayFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void killedWhileSending_data();
    void killedWhileSending();

private:
    QStringList gatewayArguments(const SimulatorSet &sims) const;

    GatewayTestStore m_store;
};

void TestGatewayFaults::initTestCase_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

// A short lease, so that the name of the gateway killed on PostgreSQL is free again soon.
QStringList TestGatewayFaults::gatewayArguments(const SimulatorSet &sims) const
{
    return sims.moduleArguments() + QStringList{"--lease", QString::number(LeaseSeconds)} +
           m_store.arguments();
}

void TestGatewayFaults::killedWhileSending_data()
{
    QTest::addColumn<int>("modules");
    QTest::addColumn<int>("killAfterRequests");
    QTest::newRow("while the first batch goes out") << 1 << 20;
    QTest::newRow("halfway through sending") << 1 << 500;
    QTest::newRow("four modules, their claims committed together") << 4 << 500;
}

void TestGatewayFaults::killedWhileSending()
{
    QFETCH(int, modules);
    QFETCH(int, killAfterRequests);
    QFETCH_GLOBAL(bool, postgresql);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY2(m_store.prepare(postgresql, dir.path()), qPrintable(m_store.errorText()));
    SimulatorSet sims;
    QVERIFY(sims.start(modules, {"--gap", "0"}));
    const auto requested = [&] { return sims.requestsByNumber().size(); };
    GatewayProcess gateway;
    QVERIFY(gateway.start(gatewayArguments(sims)));
    HttpClient http(gateway.httpPort);

    // Every batch whose 202 came back was accepted; a batch cut off by the kill may or may not
    // have been, and is found in the store or not at all.
    int accepted = 0;
    for (int batch = 0; batch < Batches && gateway.running(); ++batch) {
        QJsonArray to;
        for (int i = 0; i < PerBatch; ++i) {
            to.append(Number(batch * PerBatch + i));
        }
        const QJsonObject body{{"to", to}, {"text", "fault test"}};
        if (http.post("/v1/messages", QJsonDocument(body).toJson()).status == 202) {
            accepted += PerBatch;
        }
        if (requested() >= killAfterRequests) {
            gateway.kill();
        }
    }
    QVERIFY(QTest::qWaitFor([&] { return requested() >= killAfterRequests; }, DrainMs));
    gateway.kill();

    GatewayProcess again;
    QVERIFY(
        again.startOnceFree(gatewayArguments(sims), LeaseSeconds * 1000 + GatewayProcess::WaitMs));
    http.port = again.httpPort;
    QJsonArray messages;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     messages =
                         http.get("/v1/messages?limit=1000").json().value("messages").toArray();
                     return std::none_of(messages.begin(), messages.end(), [](const QJsonValue &m) {
                         const QString status = m.toObject().value("status").toString();
                         return status == "queued" || status == "sending";
                     });
                 },
                 DrainMs),
             qPrintable(again.log()));

    QVERIFY(messages.size() >= accepted);
    const QHash<QString, int> requests = sims.requestsByNumber();
    QSet<QString> stored;
    int unknown = 0;
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        const QString to = message.value("to").toString();
        const QString status = message.value("status").toString();
        stored.insert(to);
        if (status == "unknown") {
            ++unknown;
            QVERIFY2(requests.value(to) <= 1, qPrintable(to));
        } else {
            QCOMPARE(status, "sent");
            QVERIFY2(requests.value(to) == 1, qPrintable(to));
        }
    }
    QVERIFY2(unknown <= modules, qPrintable(QString::number(unknown)));
    // Nothing went out that the store does not know of.
    for (auto request = requests.cbegin(); request != requests.cend(); ++request) {
        QVERIFY2(stored.contains(request.key()), qPrintable(request.key()));
    }
}

QTEST_GUILESS_MAIN(TestGatewayFaults)
#include "tst_gateway_faults.moc"
