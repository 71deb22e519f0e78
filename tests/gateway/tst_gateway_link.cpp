// The real telvor-gateway against the real telvor-sim, over TCP and over UDP, each on a real
// SQLite file and on a real PostgreSQL server: a message the module answers "try again" until
// its attempts are spent, one it does not answer, and incoming messages. What each answer makes
// of a message is the sender's own test (tst_messagesender.cpp).
#include "tests/gateway/gatewayprocess.h"
#include "tests/gateway/httpclient.h"
#include "tests/gateway/pushreceiver.h"
#include "tests/gateway/teststore.h"
#include "tests/sim/simprocess.h"

#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestGatewayLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void retriedThenGivenUp();
    void silentOnceThenSent();
    void incomingWhileWaiting();
    void answerAndIncomingInOneDelivery();
    void incomingStoredAndPushed();
    void incomingNumberLoggedOnItsLine();

private:
    QString moduleUrl(const SimProcess &sim) const;
    bool startGateway(const SimProcess &sim, const QStringList &arguments = {});
    QString postOne(const QString &to, const QString &text);
    // Waits until the message's status is no longer queued or sending; generous, since a
    // retry or a quiet time after a lost answer takes seconds of its own.
    QJsonObject finalState(const QString &id, int timeoutMs = 3 * GatewayProcess::WaitMs);
    // The inbox once it holds a message; empty when none came in time.
    QJsonArray storedIncoming();

    // Members are destroyed in reverse order, so the gateway goes before the directory even if
    // cleanup() has not run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<GatewayProcess> m_gateway;
    // Usable only after startGateway() has returned true; the port changes with each gateway.
    HttpClient m_http;
    GatewayTestStore m_store;
};

// Global data: each test function runs once per row here, and its own rows multiply with them. The
// eight rows of lifecycle_data() therefore make 4 * 8 = 32 runs.
void TestGatewayLink::initTestCase_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("TCP, sqlite") << false << false;
    QTest::newRow("UDP, sqlite") << true << false;
    QTest::newRow("TCP, postgresql") << false << true;
    QTest::newRow("UDP, postgresql") << true << true;
}

// Runs before every test function and every row, so no message or log line is carried over from
// one run to the next. The gateway is only created here, not started, since its arguments depend
// on the simulator that the test starts.
void TestGatewayLink::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QFETCH_GLOBAL(bool, postgresql);
    // Has to come before startGateway(), which takes the database arguments from the prepared
    // store.
    QVERIFY2(m_store.prepare(postgresql, m_dir->path()), qPrintable(m_store.errorText()));
    m_gateway = std::make_unique<GatewayProcess>();
}

// Runs after a failed test too. The gateway is dropped first, so that the directory is not removed
// under a running process.
void TestGatewayLink::cleanup()
{
    m_gateway.reset();
    m_dir.reset();
}

QString TestGatewayLink::moduleUrl(const SimProcess &sim) const
{
    // QFETCH_GLOBAL reads the row of initTestCase_data(), so a test gets the right transport
    // without passing it along. A UDP URL has to name a local port; 0 leaves the choice to the
    // system, which keeps runs from colliding on a fixed one.
    QFETCH_GLOBAL(bool, udp);
    return udp ? QStringLiteral("udp://127.0.0.1:%1?local-port=0").arg(sim.udpPort)
               : QStringLiteral("tcp://127.0.0.1:%1").arg(sim.tcpPort);
}

bool TestGatewayLink::startGateway(const SimProcess &sim, const QStringList &arguments)
{
    const QStringList common = QStringList{"--module", moduleUrl(sim)} + m_store.arguments();
    // The test's own arguments come after the common ones. On false the caller prints the
    // gateway's log, which tells why it did not start.
    if (!m_gateway->start(common + arguments)) {
        return false;
    }
    m_http.port = m_gateway->httpPort;
    return true;
}

// Posts one message and returns its id, or an empty string when the gateway did not accept it with
// 202; callers check for that before they wait. "to" is a single string here, yet the answer still
// lists its messages in an array, so the id is taken from the first entry.
QString TestGatewayLink::postOne(const QString &to, const QString &text)
{
    const QJsonObject body{{"to", to}, {"text", text}};
    const HttpAnswer answer = m_http.post("/v1/messages", QJsonDocument(body).toJson());
    if (answer.status != 202) {
        qWarning() << "POST answered" << answer.status << answer.body;
        return {};
    }
    return answer.json().value("messages").toArray().at(0).toObject().value("id").toString();
}

QJsonArray TestGatewayLink::storedIncoming()
{
    QJsonArray inbox;
    // What came, or nothing, is the answer either way.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            inbox = m_http.get("/v1/inbox").json().value("messages").toArray();
            return !inbox.isEmpty();
        },
        GatewayProcess::WaitMs));
    return inbox;
}

QJsonObject TestGatewayLink::finalState(const QString &id, int timeoutMs)
{
    QJsonObject message;
    // The result of the wait is dropped on purpose: after a timeout the last state seen is
    // returned, and the caller's comparison then shows the status the message was stuck in. A
    // missing status reads as an empty string, which also ends the wait.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            message = m_http.get("/v1/messages/" + id.toLatin1()).json();
            const QString status = message.value("status").toString();
            return status != "queued" && status != "sending";
        },
        timeoutMs));
    return message;
}

// Busy each time: tried again after the retry delay, then failed once --max-attempts are
// spent, with the module's reason.
void TestGatewayLink::retriedThenGivenUp()
{
    SimProcess sim;
    QVERIFY(sim.start({"--reply", "fail=3", "--gap", "0"}));
    QVERIFY2(startGateway(sim, {"--max-attempts", "2"}), qPrintable(m_gateway->log()));
    const QString id = postOne("13912345678", "你好");
    QVERIFY(!id.isEmpty());
    const QJsonObject message = finalState(id);
    QCOMPARE(message.value("status").toString(), "failed");
    QCOMPARE(message.value("reason").toString(), "module-busy");
    QCOMPARE(message.value("attempts").toInt(), 2);
    QCOMPARE(message.value("text").toString(), "你好");
    QCOMPARE(sim.countLines("request number=\"13912345678\""), 2);
}

// The next message goes out after one that got no answer.
void TestGatewayLink::silentOnceThenSent()
{
    SimProcess sim;
    QVERIFY(sim.start({"--reply", "none-first=1", "--gap", "0"}));
    QVERIFY2(startGateway(sim, {"--answer-timeout", "1"}), qPrintable(m_gateway->log()));
    // Both messages are posted before either is waited for, so the second is already there while
    // the first still lacks its answer.
    const QString first = postOne("1001", "first");
    const QString second = postOne("1002", "second");
    QCOMPARE(finalState(first).value("status").toString(), "unknown");
    QCOMPARE(finalState(second).value("status").toString(), "sent");
    // Still one request after the second message went through: the unanswered one was not repeated
    // in between.
    QCOMPARE(sim.countLines("request number=\"1001\""), 1);
}

// Incoming messages that come while an answer is awaited are stored; only the answer itself
// ends the wait.
void TestGatewayLink::incomingWhileWaiting()
{
    SimProcess sim;
    // The answer is held back for 1000 ms while incoming messages keep arriving, so several of
    // them fall into the wait.
    QVERIFY(sim.start({"--delay", "1000", "--incoming", "555,t,meanwhile", "--every", "0.2"}));
    QVERIFY2(startGateway(sim), qPrintable(m_gateway->log()));
    const QString id = postOne("1001", "waits");
    const QJsonObject message = finalState(id);
    QCOMPARE(message.value("status").toString(), "sent");
    QCOMPARE(message.value("attempts").toInt(), 1);
    const qint64 waitedMs =
        QDateTime::fromString(message.value("created_at").toString(), Qt::ISODateWithMs)
            .msecsTo(
                QDateTime::fromString(message.value("updated_at").toString(), Qt::ISODateWithMs));
    // Had an incoming message been taken for the answer, the status would have changed well before
    // the 1000 ms were over.
    QVERIFY2(waitedMs >= 1000, qPrintable(QString::number(waitedMs)));
    QVERIFY(m_http.get("/v1/inbox").json().value("messages").toArray().size() >= 2);
}

// The module wrote its answer and an incoming report at once: the message is sent and the SMS
// stored, each on its own.
void TestGatewayLink::answerAndIncomingInOneDelivery()
{
    SimProcess sim;
    QVERIFY(sim.start({"--gap", "0"}));
    QVERIFY2(startGateway(sim), qPrintable(m_gateway->log()));
    sim.type("answer-and-in 10086 came with the answer");
    QVERIFY2(sim.waitForLine("held \"00510086"), qPrintable(sim.transcript()));
    const QString id = postOne("1001", "hello");
    QCOMPARE(finalState(id).value("status").toString(), "sent");
    QVERIFY2(sim.hasLine("text=\"hello\" reply=\"1\" with \"00510086"),
             qPrintable(sim.transcript()));
    const QJsonArray inbox = storedIncoming();
    QVERIFY2(!inbox.isEmpty(), qPrintable(m_gateway->log()));
    QCOMPARE(inbox.size(), 1);
    QCOMPARE(inbox.at(0).toObject().value("from").toString(), "10086");
    QCOMPARE(inbox.at(0).toObject().value("text").toString(), "came with the answer");
}

void TestGatewayLink::incomingStoredAndPushed()
{
    PushReceiver receiver;
    QVERIFY(receiver.listen());
    const QString secretFile = m_dir->filePath("secret");
    QFile secret(secretFile);
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("s3cret\n") > 0);
    secret.close();
    QVERIFY(secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    SimProcess sim;
    QVERIFY(sim.start({"--incoming", "12345,18/08/01,10:20:30,你好, world", "--gap", "0"}));
    QVERIFY2(startGateway(sim, {"--incoming-url",
                                QStringLiteral("http://127.0.0.1:%1/hook").arg(receiver.port()),
                                "--incoming-secret-file", secretFile}),
             qPrintable(m_gateway->log()));
    // A UDP module hears of its peer only from a request.
    QVERIFY(!postOne("1001", "hello").isEmpty());

    const QJsonArray inbox = storedIncoming();
    QVERIFY2(!inbox.isEmpty(), qPrintable(m_gateway->log()));
    const QJsonObject stored = inbox.at(0).toObject();
    QCOMPARE(stored.value("from").toString(), "12345");
    QCOMPARE(stored.value("time").toString(), "18/08/01,10:20:30");
    QCOMPARE(stored.value("text").toString(), "你好, world");
    QVERIFY(
        QDateTime::fromString(stored.value("received_at").toString(), Qt::ISODateWithMs).isValid());

    QTRY_COMPARE_WITH_TIMEOUT(receiver.requests.size(), 1, GatewayProcess::WaitMs);
    const PushReceiver::Request &push = receiver.requests.first();
    const QByteArray expected =
        "sha256=" +
        QMessageAuthenticationCode::hash(push.body, "s3cret", QCryptographicHash::Sha256).toHex();
    QCOMPARE(push.headers.value("x-telvor-signature"), expected);
    QCOMPARE(QJsonDocument::fromJson(push.body).object(), stored);
}

// The log is one line per event: a number holding a line break cannot add a line of its own.
void TestGatewayLink::incomingNumberLoggedOnItsLine()
{
    SimProcess sim;
    // The number runs up to the first comma, so it contains a real line break followed by text
    // that looks like a log line of the gateway.
    QVERIFY(sim.start({"--incoming", "12\ntelvor-gateway: message 7: sent,t,x", "--gap", "0"}));
    QVERIFY2(startGateway(sim), qPrintable(m_gateway->log()));
    // A UDP module hears of its peer only from a request.
    QVERIFY(!postOne("1001", "hello").isEmpty());
    QVERIFY2(m_gateway->waitForLog(
                 "incoming message 1 from 12\\ntelvor-gateway: message 7: sent stored"),
             qPrintable(m_gateway->log()));
    // The forged text is found once, namely inside the line just waited for.
    QCOMPARE(m_gateway->countLog("message 7"), 1);
}

QTEST_GUILESS_MAIN(TestGatewayLink)
#include "tst_gateway_link.moc"
