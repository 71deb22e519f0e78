// Messages kept until their send_at, cancelled while they wait, and listed by number: the real
// telvor-gateway against the real telvor-sim over TCP, on SQLite and on PostgreSQL.
#include "tests/gateway/gatewaytest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTcpServer>
#include <QtTest>

namespace {

// The gateway runs on the system's clock, as the test does: a time so many seconds from now,
// written with an offset as a caller east of UTC would.
QString SecondsFromNow(int seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toOffsetFromUtc(8 * 3600).toString(
        Qt::ISODate);
}

} // namespace

class TestGatewaySchedule : public GatewayTest
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void sentAtItsTime();
    void validForCountedFromSendAt();
    void pastSendAtIsNow();
    void anotherGatewaySendsAtItsTime();
    void refusedSendAt_data();
    void refusedSendAt();
    void cancelledNeverSent();
    void notCancellable_data();
    void notCancellable();
    void cancelRefused_data();
    void cancelRefused();
    void cancelTakesNoIdempotencyKey();
    void listedByNumber_data();
    void listedByNumber();

private:
    HttpAnswer cancel(const QString &id, const HttpClient::Headers &headers = {})
    {
        return m_http.request("DELETE", "/v1/messages/" + id.toLatin1(), {}, headers);
    }
    QString errorCode(const HttpAnswer &answer) const
    {
        return answer.json().value("error").toObject().value("code").toString();
    }
};

void TestGatewaySchedule::initTestCase_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestGatewaySchedule::init()
{
    QFETCH_GLOBAL(bool, postgresql);
    prepare(postgresql);
}

void TestGatewaySchedule::cleanup()
{
    clear();
}

// The idle sender wakes at send_at by itself: nothing else happens meanwhile to wake it.
void TestGatewaySchedule::sentAtItsTime()
{
    QVERIFY(startWithSim());
    const QString sendAt = SecondsFromNow(2);
    const QString id = postOne("1001", "later", {{"send_at", sendAt}});
    QVERIFY(!id.isEmpty());
    const QJsonObject queued = m_http.get("/v1/messages/" + id.toLatin1()).json();
    QCOMPARE(queued.value("status").toString(), "queued");
    QCOMPARE(QDateTime::fromString(queued.value("send_at").toString(), Qt::ISODateWithMs),
             QDateTime::fromString(sendAt, Qt::ISODate));
    QCOMPARE(m_sim->countLines("request "), 0);
    QVERIFY2(waitForStatus(id, "sent"), qPrintable(m_gateway->log()));
    QCOMPARE(m_sim->countLines("number=\"1001\""), 1);
    const QJsonObject sent = m_http.get("/v1/messages/" + id.toLatin1()).json();
    QVERIFY(sent.value("updated_at").toString() >= sent.value("send_at").toString());
    const QString plain = postOne("1002", "now");
    QCOMPARE(m_http.get("/v1/messages/" + plain.toLatin1()).json().value("send_at"), QJsonValue());
}

// Counted from now, a valid_for shorter than the wait would end the message before it may go.
void TestGatewaySchedule::validForCountedFromSendAt()
{
    QVERIFY(startWithSim());
    const QString id = postOne("1001", "later", {{"send_at", SecondsFromNow(3)}, {"valid_for", 2}});
    QVERIFY2(waitForStatus(id, "sent"), qPrintable(m_gateway->log()));
    QCOMPARE(m_sim->countLines("number=\"1001\""), 1);
}

void TestGatewaySchedule::pastSendAtIsNow()
{
    QVERIFY(startWithSim());
    const QString sendAt = SecondsFromNow(-3600);
    const QString id = postOne("1001", "late", {{"send_at", sendAt}, {"valid_for", 60}});
    QVERIFY2(waitForStatus(id, "sent"), qPrintable(m_gateway->log()));
    QCOMPARE(QDateTime::fromString(
                 m_http.get("/v1/messages/" + id.toLatin1()).json().value("send_at").toString(),
                 Qt::ISODateWithMs),
             QDateTime::fromString(sendAt, Qt::ISODate));
}

// On a shared PostgreSQL, the gateway that took the message has no module up: the other one,
// told of the message when it was added, wakes at its send_at.
void TestGatewaySchedule::anotherGatewaySendsAtItsTime()
{
    QFETCH_GLOBAL(bool, postgresql);
    if (!postgresql) {
        QSKIP("a SQLite file has one gateway");
    }
    QVERIFY(m_sim->start({"--gap", "0"}));
    GatewayProcess sending;
    QVERIFY(sending.start(QStringList{"--module",
                                      QStringLiteral("tcp://127.0.0.1:%1").arg(m_sim->tcpPort),
                                      "--name", "sending", "--listen", "127.0.0.1:0"} +
                          storeArguments()));
    QVERIFY(
        startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort()), {"--name", "taking"}));
    const QString id = postOne("1001", "later", {{"send_at", SecondsFromNow(2)}});
    QCOMPARE(status(id), "queued");
    QVERIFY2(waitForStatus(id, "sent"), qPrintable(sending.log()));
    QCOMPARE(m_sim->countLines("number=\"1001\""), 1);
}

void TestGatewaySchedule::refusedSendAt_data()
{
    QTest::addColumn<QJsonValue>("sendAt");
    QTest::newRow("over a year ahead") << QJsonValue(SecondsFromNow(367 * 24 * 3600));
    QTest::newRow("no offset") << QJsonValue("2027-01-02T08:00:00");
    QTest::newRow("a number") << QJsonValue(1798790400);
}

void TestGatewaySchedule::refusedSendAt()
{
    QFETCH(QJsonValue, sendAt);
    QVERIFY(startWithSim());
    const HttpAnswer answer =
        m_http.post("/v1/messages", Json({{"to", "1001"}, {"text", "x"}, {"send_at", sendAt}}));
    QCOMPARE(answer.status, 400);
    QCOMPARE(errorCode(answer), "invalid-send-at");
    QCOMPARE(m_http.get("/v1/messages").json().value("messages").toArray().size(), 0);
}

// A message posted after the cancelled one, due no earlier, shows the sender went past it.
void TestGatewaySchedule::cancelledNeverSent()
{
    QVERIFY(WriteFile(path("tokens"), "ops " + Token + "\n"));
    QVERIFY(startWithSim());
    const QString sendAt = SecondsFromNow(2);
    const QString id = postOne("1001", "cancelled", {{"send_at", sendAt}});
    const QString after = postOne("1002", "after", {{"send_at", sendAt}});
    const HttpAnswer cancelled = cancel(id);
    QCOMPARE(cancelled.status, 200);
    QCOMPARE(cancelled.json().value("id").toString(), id);
    QCOMPARE(cancelled.json().value("status").toString(), "cancelled");
    QCOMPARE(cancelled.json().value("client").toString(), "ops");
    QVERIFY2(m_gateway->waitForLog("message " + id + ": cancelled by ops"),
             qPrintable(m_gateway->log()));
    QVERIFY2(waitForStatus(after, "sent"), qPrintable(m_gateway->log()));
    QCOMPARE(status(id), "cancelled");
    QCOMPARE(m_sim->countLines("number=\"1001\""), 0);
    const QJsonArray listed =
        m_http.get("/v1/messages?status=cancelled").json().value("messages").toArray();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0].toObject().value("id").toString(), id);
    QCOMPARE(m_http.get("/v1/outbox").json().value("counts").toObject().value("cancelled"), 1);
    m_http.token.clear();
    QVERIFY(m_http.get("/metrics").body.contains("\ntelvor_gateway_cancelled_total 1\n"));
}

void TestGatewaySchedule::notCancellable_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("status");
    QTest::newRow("sending") << QStringList{"--delay", "600000"} << "sending";
    QTest::newRow("sent") << QStringList() << "sent";
    QTest::newRow("failed") << QStringList{"--reply", "fail=0"} << "failed";
}

// Once claimed, a message's fate is the sender's: it stays as it is.
void TestGatewaySchedule::notCancellable()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, status);
    QVERIFY(startWithSim(simArguments));
    const QString id = postOne("1001", "x");
    QVERIFY2(waitForStatus(id, status), qPrintable(m_gateway->log()));
    const HttpAnswer refused = cancel(id);
    QCOMPARE(refused.status, 409);
    QCOMPARE(errorCode(refused), "not-cancellable");
    QVERIFY(refused.json().value("error").toObject().value("message").toString().contains(status));
    QCOMPARE(this->status(id), status);
}

void TestGatewaySchedule::cancelRefused_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QByteArray bearer = "Bearer " + Token;
    QTest::newRow("an unknown id")
        << QByteArray("/v1/messages/999") << bearer << 404 << "not-found";
    QTest::newRow("no id") << QByteArray("/v1/messages/abc") << bearer << 404 << "not-found";
    QTest::newRow("the list") << QByteArray("/v1/messages") << bearer << 405
                              << "method-not-allowed";
    QTest::newRow("no token") << QByteArray("/v1/messages/1") << QByteArray("Bearer x") << 401
                              << "unauthorized";
}

void TestGatewaySchedule::cancelRefused()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    QFETCH(QString, code);
    QVERIFY(startWithSim());
    const QString id = postOne("1001", "x", {{"send_at", SecondsFromNow(3600)}});
    m_http.token.clear();
    const HttpAnswer answer =
        m_http.request("DELETE", target, {}, {{"Authorization", authorization}});
    QCOMPARE(answer.status, status);
    QCOMPARE(errorCode(answer), code);
    m_http.token = Token;
    QCOMPARE(this->status(id), "queued");
}

// The key of a POST means nothing to a DELETE: each cancel is its own, with a key or without.
void TestGatewaySchedule::cancelTakesNoIdempotencyKey()
{
    QVERIFY(startWithSim());
    const QString first = postOne("1001", "x", {{"send_at", SecondsFromNow(3600)}});
    const QString second = postOne("1002", "x", {{"send_at", SecondsFromNow(3600)}});
    const HttpClient::Headers key{{"Idempotency-Key", "k-1"}};
    QCOMPARE(cancel(first, key).status, 200);
    QCOMPARE(cancel(second, key).status, 200);
    QCOMPARE(errorCode(cancel(first, key)), "not-cancellable");
    QCOMPARE(status(second), "cancelled");
    QTRY_COMPARE(m_gateway->countLog("cancelled by line-2"), 2);
    const HttpAnswer posted =
        m_http.post("/v1/messages", R"({"to": "1003", "text": "x"})", {{"Idempotency-Key", "k-1"}});
    QCOMPARE(posted.status, 202);
}

void TestGatewaySchedule::listedByNumber_data()
{
    QTest::addColumn<QByteArray>("query");
    // The texts of the messages listed, in order.
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("one number") << QByteArray("to=1001") << QStringList{"a", "c"};
    QTest::newRow("a plus written as a URL writes it")
        << QByteArray("to=%2B8613800000001") << QStringList{"b"};
    QTest::newRow("exact, not a prefix") << QByteArray("to=100") << QStringList();
    QTest::newRow("with a status") << QByteArray("to=1001&status=cancelled") << QStringList{"c"};
    QTest::newRow("with a client") << QByteArray("to=1001&client=line-2") << QStringList{"a", "c"};
    QTest::newRow("newest first") << QByteArray("to=1001&order=newest") << QStringList{"c", "a"};
}

void TestGatewaySchedule::listedByNumber()
{
    QFETCH(QByteArray, query);
    QFETCH(QStringList, texts);
    QVERIFY(startWithSim());
    const QJsonObject later{{"send_at", SecondsFromNow(3600)}};
    QVERIFY(!postOne("1001", "a", later).isEmpty());
    QVERIFY(!postOne("+8613800000001", "b", later).isEmpty());
    QCOMPARE(cancel(postOne("1001", "c", later)).status, 200);
    QVERIFY(!postOne("1002", "d", later).isEmpty());
    const HttpAnswer answer = m_http.get("/v1/messages?" + query);
    QCOMPARE(answer.status, 200);
    QStringList listed;
    for (const QJsonValue &message : answer.json().value("messages").toArray()) {
        listed.append(message.toObject().value("text").toString());
    }
    QCOMPARE(listed, texts);
}

QTEST_GUILESS_MAIN(TestGatewaySchedule)
#include "tst_gateway_schedule.moc"
