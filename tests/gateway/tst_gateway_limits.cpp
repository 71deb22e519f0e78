// The real telvor-gateway's limits and send windows against the real telvor-sim over TCP,
// once on a real SQLite file and once on a real PostgreSQL server: what is held back, why the
// API says it waits, /metrics, urgent messages and alerts, and a restart.
#include "tests/gateway/gatewaytest.h"

#include <QDateTime>
#include <QtTest>

namespace {

QString ModuleUrl(quint16 port)
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

// An alert router's webhook body (version 4) for one firing alert.
QByteArray FiringAlert()
{
    const QJsonObject alert{{"status", "firing"},
                            {"labels", QJsonObject{{"alertname", "DiskFull"}}},
                            {"annotations", QJsonObject{{"summary", "/var is 95% full"}}},
                            {"startsAt", "2026-12-24T10:00:00Z"},
                            {"fingerprint", "c0ffee"}};
    return Json({{"version", "4"},
                 {"groupKey", "{}:{alertname=\"DiskFull\"}"},
                 {"status", "firing"},
                 {"receiver", "sms"},
                 {"alerts", QJsonArray{alert}}});
}

QString Hhmm(const QDateTime &time)
{
    return time.toString("HH:mm");
}

} // namespace

class TestGatewayLimits : public GatewayTest
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void limitHoldsTheFourthAcrossARestart();
    void urgentPassesTheWindowNotTheLimit();
    void windowThatOpensSoon();

private:
    // The gateway in the time zone given (TZ), with the simulator as its module.
    bool startInZone(const QString &zone, const QStringList &arguments);
    QJsonObject message(const QString &id);
    QByteArray metrics();
};

void TestGatewayLimits::initTestCase_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestGatewayLimits::init()
{
    QFETCH_GLOBAL(bool, postgresql);
    prepare(postgresql);
}

void TestGatewayLimits::cleanup()
{
    clear();
}

bool TestGatewayLimits::startInZone(const QString &zone, const QStringList &arguments)
{
    if (!m_sim->start({"--gap", "0"})) {
        return false;
    }
    const QStringList all =
        QStringList{"--module", ModuleUrl(m_sim->tcpPort)} + storeArguments() + arguments;
    if (!m_gateway->start(all, {"env", "TZ=" + zone})) {
        return false;
    }
    m_http.port = m_gateway->httpPort;
    return true;
}

QJsonObject TestGatewayLimits::message(const QString &id)
{
    return m_http.get("/v1/messages/" + id.toLatin1()).json();
}

QByteArray TestGatewayLimits::metrics()
{
    return HttpClient(m_http.port).get("/metrics").body;
}

// Three requests a minute: the fourth waits for the first to leave the minute, and says so;
// the count is the store's, so a new gateway on it holds the fourth back too.
void TestGatewayLimits::limitHoldsTheFourthAcrossARestart()
{
    const QStringList limit{"--module-limit", "module=3/minute", "--lease", "3"};
    QVERIFY(startWithSim({}, limit));
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        ids.append(postOne(QStringLiteral("100%1").arg(i), "limited"));
        QVERIFY(!ids.last().isEmpty());
    }
    for (int i = 0; i < 3; ++i) {
        QVERIFY(waitForStatus(ids[i], "sent"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(message(ids[3]).value("waiting_for").toString(), "limit",
                              GatewayProcess::WaitMs);
    const QJsonObject fourth = message(ids[3]);
    QCOMPARE(fourth.value("status").toString(), "queued");
    const QDateTime until =
        QDateTime::fromString(fourth.value("waiting_until").toString(), Qt::ISODateWithMs);
    // The first went out after it was posted and before its answer was written: a minute
    // later the fourth may go.
    const QJsonObject first = message(ids[0]);
    const auto timeOf = [&](const char *field) {
        return QDateTime::fromString(first.value(field).toString(), Qt::ISODateWithMs);
    };
    QVERIFY2(until >= timeOf("created_at").addSecs(60) && until <= timeOf("updated_at").addSecs(60),
             qPrintable(fourth.value("waiting_until").toString()));
    QVERIFY2(
        metrics().contains("telvor_gateway_messages_waiting{module=\"module\",reason=\"limit\"} 1"),
        metrics().constData());
    QVERIFY(m_gateway->waitForLog("module: at most 3/minute\n"));
    QVERIFY(m_gateway->waitForLog("module: a limit is reached; the next message waits until "));
    QCOMPARE(m_gateway->terminate(), 0);

    QVERIFY(restartGateway(ModuleUrl(m_sim->tcpPort), 3000 + GatewayProcess::WaitMs, limit));
    const QString fifth = postOne("1005", "after the restart");
    QTRY_COMPARE_WITH_TIMEOUT(message(fifth).value("waiting_for").toString(), "limit",
                              GatewayProcess::WaitMs);
    QCOMPARE(message(ids[3]).value("waiting_for").toString(), "limit");
    QCOMPARE(message(ids[3]).value("waiting_until"), fourth.value("waiting_until"));
    QCOMPARE(m_sim->countLines("request "), 3);
}

// Outside the window a message waits for it to open; an urgent one and an alert go, until
// the limit holds the next urgent one back. Each reason has its count in /metrics.
void TestGatewayLimits::urgentPassesTheWindowNotTheLimit()
{
    const QDateTime opens = QDateTime::currentDateTimeUtc().addSecs(2 * 3600);
    const QString window = Hhmm(opens) + u'-' + Hhmm(opens.addSecs(3600));
    QVERIFY(startInZone("UTC0", {"--send-window", window, "--module-limit", "module=2/hour"}));
    const QString quiet = postOne("1001", "not urgent");
    QTRY_COMPARE_WITH_TIMEOUT(message(quiet).value("waiting_for").toString(), "send-window",
                              GatewayProcess::WaitMs);
    const QDateTime until =
        QDateTime::fromString(message(quiet).value("waiting_until").toString(), Qt::ISODateWithMs);
    QCOMPARE(Hhmm(until.toUTC()), Hhmm(opens));
    QVERIFY(until > QDateTime::currentDateTimeUtc());

    const QString urgent = postOne("1002", "urgent", {{"urgent", true}});
    QCOMPARE(message(urgent).value("urgent").toBool(), true);
    QVERIFY(waitForStatus(urgent, "sent"));
    const HttpAnswer alert = m_http.post("/v1/alertmanager?to=1003", FiringAlert());
    QCOMPARE(alert.status, 202);
    const QString alertId =
        alert.json().value("messages").toArray().at(0).toObject().value("id").toString();
    QVERIFY(waitForStatus(alertId, "sent"));
    QCOMPARE(message(alertId).value("urgent").toBool(), true);

    const QString third = postOne("1004", "urgent past the limit", {{"urgent", true}});
    QTRY_COMPARE_WITH_TIMEOUT(message(third).value("waiting_for").toString(), "limit",
                              GatewayProcess::WaitMs);
    QCOMPARE(message(quiet).value("waiting_for").toString(), "limit");
    QCOMPARE(message(urgent).value("waiting_for"), QJsonValue());
    const QByteArray text = metrics();
    QVERIFY2(text.contains("telvor_gateway_messages_waiting{module=\"module\",reason=\"limit\"} 2"),
             text.constData());
    QVERIFY2(text.contains(
                 "telvor_gateway_messages_waiting{module=\"module\",reason=\"send-window\"} 0"),
             text.constData());
    QCOMPARE(m_sim->countLines("request "), 2);
    QVERIFY(!m_sim->hasLine("number=\"1001\""));
}

// A window that opens a few seconds after the gateway starts, in a time zone whose offset
// puts the opening on a whole minute of the local clock then: the message waits until that
// very time, then goes.
void TestGatewayLimits::windowThatOpensSoon()
{
    const qint64 opensS = QDateTime::currentMSecsSinceEpoch() / 1000 + 5;
    const qint64 offsetS = (60 - opensS % 60) % 60;
    const QDateTime localOpening =
        QDateTime::fromSecsSinceEpoch(opensS + offsetS, Qt::UTC); // that zone's wall clock
    // POSIX writes the offset west of UTC: "-" for a zone ahead of it.
    const QString zone = QStringLiteral("LOC-00:00:%1").arg(offsetS, 2, 10, QLatin1Char('0'));
    const QString window = Hhmm(localOpening) + u'-' + Hhmm(localOpening.addSecs(3600));
    QVERIFY(startInZone(zone, {"--send-window", window}));
    const QString id = postOne("1001", "at the opening");
    QTRY_COMPARE_WITH_TIMEOUT(message(id).value("waiting_for").toString(), "send-window",
                              GatewayProcess::WaitMs);
    QCOMPARE(message(id).value("waiting_until").toString(),
             QDateTime::fromSecsSinceEpoch(opensS, Qt::UTC).toString(Qt::ISODateWithMs));
    QVERIFY(waitForStatus(id, "sent"));
    QCOMPARE(message(id).value("waiting_for"), QJsonValue());
}

QTEST_GUILESS_MAIN(TestGatewayLimits)
#include "tst_gateway_limits.moc"
