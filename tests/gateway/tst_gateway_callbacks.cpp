// The status callbacks of a real telvor-gateway, on a SQLite file and on a PostgreSQL database,
// to a receiver on loopback. Two simulators are its modules: "good" sends every message, "bad"
// fails every one. Each final status is posted once, signed, a message's events in order; none
// is lost while the receiver is away or when the gateway is killed before it could post.
#include "tests/gateway/gatewaytest.h"
#include "tests/gateway/pushreceiver.h"

#include <QMessageAuthenticationCode>
#include <QtTest>

#include <algorithm>

namespace {

// What "whsec_czNjcmV0" decodes to.
constexpr char DecodedKey[] = "s3cret";

// Whether the request carries the webhook-signature of its id, timestamp and body under key.
bool SignedWith(const PushReceiver::Request &request, const QByteArray &key)
{
    const QByteArray mac = QMessageAuthenticationCode::hash(
        request.headers.value("webhook-id") + '.' + request.headers.value("webhook-timestamp") +
            '.' + request.body,
        key, QCryptographicHash::Sha256);
    return request.headers.value("webhook-signature") == "v1," + mac.toBase64();
}

QJsonObject BodyOf(const PushReceiver::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The event types of the requests, sorted: of two messages, either may be tried again first.
QStringList SortedTypes(const QList<PushReceiver::Request> &requests)
{
    QStringList types;
    for (const PushReceiver::Request &request : requests) {
        types.append(BodyOf(request).value("type").toString());
    }
    types.sort();
    return types;
}

} // namespace

class TestGatewayCallbacks : public GatewayTest
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void sentThenFailedInOrder();
    void receiverAwayForAWhile();
    void keptThroughAKill();
    void unknownFoundAtStart();

private:
    // The two simulators ("good" with the simulator arguments given), and the gateway with
    // them as its modules and the arguments.
    bool startModules(const QStringList &arguments, const QStringList &goodArguments = {});
    // The gateway again, on the store the last one left.
    bool restartModules(const QStringList &arguments);
    QStringList moduleArguments() const;
    // Posts a message through the module and waits for its final status; its id.
    QString sendThrough(const QString &module, const QString &to, const QString &status);
    QStringList callbackArguments(quint16 port, const QByteArray &secret);
    bool metricsShow(const QByteArray &line)
    {
        return m_http.get("/metrics").body.contains("\n" + line + "\n");
    }

    std::unique_ptr<SimProcess> m_failing;
};

void TestGatewayCallbacks::initTestCase_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestGatewayCallbacks::init()
{
    QFETCH_GLOBAL(bool, postgresql);
    prepare(postgresql);
    m_failing = std::make_unique<SimProcess>();
}

void TestGatewayCallbacks::cleanup()
{
    m_failing.reset();
    clear();
}

bool TestGatewayCallbacks::startModules(const QStringList &arguments,
                                        const QStringList &goodArguments)
{
    return m_sim->start(QStringList{"--gap", "0"} + goodArguments) &&
           m_failing->start({"--gap", "0", "--reply", "fail=1"}) &&
           startGateway(moduleArguments().constFirst(), moduleArguments().mid(1) + arguments);
}

bool TestGatewayCallbacks::restartModules(const QStringList &arguments)
{
    return restartGateway(moduleArguments().constFirst(), 20000,
                          moduleArguments().mid(1) + arguments);
}

QStringList TestGatewayCallbacks::moduleArguments() const
{
    return {QStringLiteral("good=tcp://127.0.0.1:%1").arg(m_sim->tcpPort), "--module",
            QStringLiteral("bad=tcp://127.0.0.1:%1").arg(m_failing->tcpPort)};
}

QString TestGatewayCallbacks::sendThrough(const QString &module, const QString &to,
                                          const QString &status)
{
    const QString id = postOne(to, "status " + status, {{"via", module}});
    return !id.isEmpty() && waitForStatus(id, status) ? id : QString();
}

// A secret file of the callbacks' own, and a lease short enough for a restart on PostgreSQL
// to find the name free soon.
QStringList TestGatewayCallbacks::callbackArguments(quint16 port, const QByteArray &secret)
{
    if (!WriteFile(path("status-secret"), secret)) {
        return {};
    }
    return {"--status-url",
            QStringLiteral("http://127.0.0.1:%1/status").arg(port),
            "--status-secret-file",
            path("status-secret"),
            "--lease",
            "3"};
}

void TestGatewayCallbacks::sentThenFailedInOrder()
{
    PushReceiver receiver;
    QVERIFY(receiver.listen());
    QVERIFY(startModules(callbackArguments(receiver.port(), "whsec_czNjcmV0\n")));
    const QString sent = sendThrough("good", "1001", "sent");
    QVERIFY2(!sent.isEmpty(), qPrintable(m_gateway->log()));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.requests.size(), 1, GatewayProcess::WaitMs);
    const QString failed = sendThrough("bad", "1002", "failed");
    QVERIFY2(!failed.isEmpty(), qPrintable(m_gateway->log()));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.requests.size(), 2, GatewayProcess::WaitMs);

    const QJsonObject first = BodyOf(receiver.requests[0]);
    QCOMPARE(first.value("type"), "message.sent");
    QCOMPARE(first.value("id"), sent);
    QCOMPARE(first.value("to"), "1001");
    QCOMPARE(first.value("status"), "sent");
    QCOMPARE(first.value("module"), "good");
    QCOMPARE(first.value("attempts"), 1);
    QVERIFY(first.value("reason").isNull());
    QVERIFY(first.value("client_ref").isNull());
    const QJsonObject second = BodyOf(receiver.requests[1]);
    QCOMPARE(second.value("type"), "message.failed");
    QCOMPARE(second.value("id"), failed);
    QCOMPARE(second.value("reason"), "module-failed");
    QCOMPARE(second.value("module"), "bad");
    QCOMPARE(second.value("updated_at"),
             m_http.get("/v1/messages/" + failed.toLatin1()).json().value("updated_at"));
    for (const PushReceiver::Request &request : receiver.requests) {
        QVERIFY2(SignedWith(request, DecodedKey), request.headers.value("webhook-signature"));
        QCOMPARE(request.headers.value("content-type"), "application/json");
    }
    QVERIFY(receiver.requests[0].headers.value("webhook-id") !=
            receiver.requests[1].headers.value("webhook-id"));
    QTRY_VERIFY(metricsShow("telvor_gateway_status_callbacks_delivered_total 2"));
    QVERIFY(metricsShow("telvor_gateway_status_callbacks_waiting 0"));
}

// Signed with the pushes' secret, which the callbacks have no other of; each event is tried
// again with the same webhook-id until the receiver takes it, and then never again.
void TestGatewayCallbacks::receiverAwayForAWhile()
{
    const quint16 port = ClosedPort();
    QVERIFY(WriteFile(path("secret"), "k"));
    QVERIFY(
        startModules({"--status-url", QStringLiteral("http://127.0.0.1:%1/status").arg(port),
                      "--incoming-url", QStringLiteral("http://127.0.0.1:%1/incoming").arg(port),
                      "--incoming-secret-file", path("secret")}));
    QVERIFY(!sendThrough("good", "1001", "sent").isEmpty());
    QVERIFY(!sendThrough("bad", "1002", "failed").isEmpty());
    QVERIFY2(m_gateway->waitForLog("status callback 1 not pushed"), qPrintable(m_gateway->log()));
    QTRY_VERIFY(metricsShow("telvor_gateway_status_callbacks_waiting 2"));
    PushReceiver receiver;
    QVERIFY(receiver.listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.requests.size(), 2, 30000);
    QTRY_VERIFY(metricsShow("telvor_gateway_status_callbacks_delivered_total 2"));
    QCOMPARE(receiver.requests.size(), 2);
    QCOMPARE(SortedTypes(receiver.requests), (QStringList{"message.failed", "message.sent"}));
    for (const PushReceiver::Request &request : receiver.requests) {
        QVERIFY(SignedWith(request, "k"));
    }
    QVERIFY(metricsShow("telvor_gateway_status_callbacks_waiting 0"));
}

// Killed after the message was sent and before its callback was taken: the gateway started
// again posts it.
void TestGatewayCallbacks::keptThroughAKill()
{
    const quint16 port = ClosedPort();
    const QStringList arguments = callbackArguments(port, "k");
    QVERIFY(startModules(arguments));
    const QString sent = sendThrough("good", "1001", "sent");
    QVERIFY(!sent.isEmpty());
    QVERIFY2(m_gateway->waitForLog("status callback 1 not pushed"), qPrintable(m_gateway->log()));
    m_gateway->kill();
    PushReceiver receiver;
    QVERIFY(receiver.listen(port));
    QVERIFY2(restartModules(arguments), qPrintable(m_gateway->log()));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.requests.size(), 1, 30000);
    QCOMPARE(BodyOf(receiver.requests[0]).value("type"), "message.sent");
    QCOMPARE(BodyOf(receiver.requests[0]).value("id"), sent);
    QVERIFY(m_gateway->waitForLog("status callback 1 pushed"));
    QCOMPARE(receiver.requests.size(), 1);
}

// Killed while its request waited for an answer: the next gateway finds the message unknown
// before anything else runs, and that change has its callback too.
void TestGatewayCallbacks::unknownFoundAtStart()
{
    PushReceiver receiver;
    QVERIFY(receiver.listen());
    const QStringList arguments = callbackArguments(receiver.port(), "k");
    QVERIFY(startModules(arguments, {"--reply", "none"}));
    const QString id = postOne("1001", "in flight", {{"via", "good"}});
    QVERIFY(m_sim->waitForLine("request number=\"1001\""));
    m_gateway->kill();
    QVERIFY2(restartModules(arguments), qPrintable(m_gateway->log()));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.requests.size(), 1, GatewayProcess::WaitMs);
    const QJsonObject event = BodyOf(receiver.requests[0]);
    QCOMPARE(event.value("type"), "message.unknown");
    QCOMPARE(event.value("id"), id);
    QCOMPARE(event.value("module"), "good");
    QVERIFY(SignedWith(receiver.requests[0], "k"));
}

QTEST_GUILESS_MAIN(TestGatewayCallbacks)
#include "tst_gateway_callbacks.moc"
