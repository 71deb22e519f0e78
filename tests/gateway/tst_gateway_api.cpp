// The real telvor-gateway's HTTP API, settings and life against the real telvor-sim over TCP,
// once on real SQLite files and once on a real PostgreSQL server.
#include "sms/devicereport.h"
#include "tests/gateway/gatewaytest.h"
#include "tests/gateway/privateauthority.h"
#include "tests/gateway/pushreceiver.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QTcpServer>
#include <QtTest>

namespace {

// An alert router's webhook body (version 4) for one alert.
QByteArray AlertBody(const QString &status)
{
    // The start and the fingerprint are fixed, so two calls with the same status give the same
    // notification. alertFiringAndResolved() relies on that for its retry; between firing and
    // resolved only the status and endsAt differ.
    const QJsonObject alert{
        {"status", status},
        {"labels", QJsonObject{{"alertname", "DiskFull"}, {"instance", "db1"}}},
        {"annotations", QJsonObject{{"summary", "/var is 95% full"}}},
        {"startsAt", "2026-12-24T10:00:00Z"},
        {"endsAt", status == "firing" ? "0001-01-01T00:00:00Z" : "2026-12-24T11:00:00Z"},
        {"generatorURL", "http://prometheus.invalid/graph"},
        {"fingerprint", "c0ffee"},
    };
    return Json({{"version", "4"},
                 {"groupKey", "{}:{alertname=\"DiskFull\"}"},
                 {"truncatedAlerts", 0},
                 {"status", status},
                 {"receiver", "sms"},
                 {"groupLabels", QJsonObject{{"alertname", "DiskFull"}}},
                 {"commonLabels", QJsonObject{{"alertname", "DiskFull"}}},
                 {"commonAnnotations", QJsonObject()},
                 {"externalURL", "http://alertmanager.invalid"},
                 {"alerts", QJsonArray{alert}}});
}

} // namespace

// Each test gets its store in init() and starts the processes it needs itself. A test that must
// keep its messages queued starts the gateway on a closed port in place of a simulator: posts are
// still accepted, but nothing can be sent, so the state it looks at stands still. Where a test
// checks what went out, it counts lines in the simulator's transcript.
class TestGatewayApi : public GatewayTest
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void errors_data();
    void errors();
    void bodyOverLimitRefusedAtOnce();
    void textLengthLimit_data();
    void textLengthLimit();
    void outboxFull();
    void refusalsCountedAndSummarised();
    void healthAndMetrics();
    void clientsNamedByTheirTokens();
    void idempotencyKey();
    void idempotencyKeysDifferingInBytes_data();
    void idempotencyKeysDifferingInBytes();
    void idempotencyKeyReused_data();
    void idempotencyKeyReused();
    void escapedPairRoundTrips();
    void listsPages();
    void newestFirstAndCounts();
    void pageFiles_data();
    void pageFiles();
    void alertFiringAndResolved();
    void queryValuesDecoded_data();
    void queryValuesDecoded();
    void moduleDownThenUp();
    void expiresWhileModuleDown();
    void expiresWhileAnAnswerIsAwaited();
    void pushTargetDownThenUp();
    void pushToAReceiverOfAPrivateAuthority();
    void execRunsPerIncoming();
    void execKilledAfterItsTimeout();
    void restartMakesInFlightUnknown();
    void secondGatewayOnTheStore_data();
    void secondGatewayOnTheStore();
    void sigtermWaitsForTheAnswer();
    void portInUse();
    void settingsFromConfigFile();
};

void TestGatewayApi::initTestCase_data()
{
    // Global data: Qt Test runs every test function, with each of its own rows, once for each row
    // here. A test with three rows therefore runs six times, and init() sees the value through
    // QFETCH_GLOBAL.
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestGatewayApi::init()
{
    QFETCH_GLOBAL(bool, postgresql);
    prepare(postgresql);
}

void TestGatewayApi::cleanup()
{
    clear();
}

void TestGatewayApi::errors_data()
{
    // A row is one request and the refusal expected for it. "-" as authorization asks for no such
    // header at all, which differs from a header with a wrong token; an empty content type leaves
    // that header out.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");

    const QByteArray json = "application/json";
    const QByteArray bearer = "Bearer " + Token;
    // The rows made here differ only in their body: method, path, media type and token are right,
    // and the status is 400, so the error code alone tells the cases apart.
    const auto post = [&](const char *name, const QByteArray &body, const char *code) {
        QTest::newRow(name) << QByteArray("POST") << QByteArray("/v1/messages") << json << bearer
                            << body << 400 << QString(code);
    };
    post("not JSON", "to=1&text=x", "invalid-json");
    post("a JSON list", "[]", "invalid-json");
    // The bytes FF and FE occur nowhere in valid UTF-8. The body is refused as a whole under a
    // code of its own, before the question of JSON comes up.
    post("not UTF-8", "{\"to\": \"1\", \"text\": \"\xff\xfe\"}", "invalid-utf8");
    post("no recipient", R"({"text": "x"})", "no-recipient");
    post("an empty list of recipients", R"({"to": [], "text": "x"})", "no-recipient");
    post("an empty text", R"({"to": "1", "text": ""})", "empty-text");
    post("no text", R"({"to": "1"})", "empty-text");
    post("letters in the number", R"({"to": "139abc", "text": "x"})", "invalid-recipient");
    post("21 digits", R"({"to": "123456789012345678901", "text": "x"})", "invalid-recipient");
    // One bad number refuses the whole list. errors() checks that nothing was sent, so the good
    // "1" must not have gone out by itself.
    post("a bad number in a list", R"({"to": ["1", "+"], "text": "x"})", "invalid-recipient");
    post("valid_for not a number", R"({"to": "1", "text": "x", "valid_for": "1h"})",
         "invalid-valid-for");
    // The name is misspelt on purpose. If unknown fields were ignored, the message would be
    // accepted without the expiry that the caller asked for.
    post("a mistyped field", R"({"to": "1", "text": "x", "valid_fro": 60})", "unknown-field");
    // JSON allows a character below U+0020 in a string only in its escaped form; here the byte 01
    // stands there as it is.
    post("a control character raw in the text", "{\"to\": \"1\", \"text\": \"a\x01\"}",
         "invalid-json");
    // A raw string literal, so the six characters of the escape reach the gateway unchanged. The
    // JSON is well formed, but a first half followed by "b" is no character, hence a code other
    // than invalid-json.
    post("half a surrogate pair", R"({"to": "1", "text": "a\ud800b"})", "invalid-text");
    // Many JSON readers keep the last of two equal names, which would send to "2" without a word.
    // The gateway has to refuse instead of choosing.
    post("a field given twice", R"({"to": "1", "text": "x", "to": "2"})", "duplicate-field");
    QTest::newRow("no token") << QByteArray("GET") << QByteArray("/v1/messages") << QByteArray()
                              << QByteArray("-") << QByteArray() << 401 << "unauthorized";
    QTest::newRow("a wrong token")
        << QByteArray("GET") << QByteArray("/v1/inbox") << QByteArray()
        << QByteArray("Bearer " + Token + "x") << QByteArray() << 401 << "unauthorized";
    QTest::newRow("an unknown path")
        << QByteArray("GET") << QByteArray("/v1/nothing") << QByteArray() << bearer << QByteArray()
        << 404 << "not-found";
    QTest::newRow("an unknown message")
        << QByteArray("GET") << QByteArray("/v1/messages/999") << QByteArray() << bearer
        << QByteArray() << 404 << "not-found";
    QTest::newRow("outside /v1") << QByteArray("GET") << QByteArray("/index.html") << QByteArray()
                                 << bearer << QByteArray() << 404 << "not-found";
    QTest::newRow("a page file that is not there")
        << QByteArray("GET") << QByteArray("/ui/none.js") << QByteArray() << QByteArray("-")
        << QByteArray() << 404 << "not-found";
    // %2E%2E is ".." percent-encoded. The script itself exists under /ui/, so a 404 here shows
    // that the encoded form does not lead out of that path to some other file.
    QTest::newRow("a path out of the page's files")
        << QByteArray("GET") << QByteArray("/ui/%2E%2E/page.js") << QByteArray() << QByteArray("-")
        << QByteArray() << 404 << "not-found";
    // The path exists, so the answer is 405 and not 404. No token is sent, and the answer is not
    // 401 either, as the page needs none.
    QTest::newRow("POST the page")
        << QByteArray("POST") << QByteArray("/") << json << QByteArray("-") << QByteArray("{}")
        << 405 << "method-not-allowed";
    QTest::newRow("POST the outbox's counts")
        << QByteArray("POST") << QByteArray("/v1/outbox") << json << bearer << QByteArray("{}")
        << 405 << "method-not-allowed";
    QTest::newRow("DELETE the inbox")
        << QByteArray("DELETE") << QByteArray("/v1/inbox") << QByteArray() << bearer << QByteArray()
        << 405 << "method-not-allowed";
    QTest::newRow("POST /healthz")
        << QByteArray("POST") << QByteArray("/healthz") << json << QByteArray("-")
        << QByteArray("{}") << 405 << "method-not-allowed";
    QTest::newRow("text/plain") << QByteArray("POST") << QByteArray("/v1/messages")
                                << QByteArray("text/plain") << bearer
                                << QByteArray(R"({"to": "1", "text": "x"})") << 415
                                << "unsupported-media-type";
    QTest::newRow("bad status filter")
        << QByteArray("GET") << QByteArray("/v1/messages?status=lost") << QByteArray() << bearer
        << QByteArray() << 400 << "invalid-query";
    // 1001 is the first value above the highest limit. It is refused rather than lowered to 1000,
    // so a caller does not take a shortened list for the whole.
    QTest::newRow("limit over 1000")
        << QByteArray("GET") << QByteArray("/v1/messages?limit=1001") << QByteArray() << bearer
        << QByteArray() << 400 << "invalid-query";
    QTest::newRow("an unknown order")
        << QByteArray("GET") << QByteArray("/v1/inbox?order=random") << QByteArray() << bearer
        << QByteArray() << 400 << "invalid-query";
    // Each parameter is valid alone; it is the combination that is refused.
    QTest::newRow("newest first after an id")
        << QByteArray("GET") << QByteArray("/v1/messages?order=newest&after=3") << QByteArray()
        << bearer << QByteArray() << 400 << "invalid-query";
    QTest::newRow("alert without recipient")
        << QByteArray("POST") << QByteArray("/v1/alertmanager") << json << bearer
        << AlertBody("firing") << 400 << "no-recipient";
    QTest::newRow("alert not of the format")
        << QByteArray("POST") << QByteArray("/v1/alertmanager?to=1") << json << bearer
        << QByteArray(R"({"alerts": 3})") << 400 << "invalid-alert";
    // A QJsonObject cannot hold a name twice, so the duplicate is made in the finished bytes:
    // renaming "instance" leaves two labels called "alertname".
    QTest::newRow("alert with a label twice")
        << QByteArray("POST") << QByteArray("/v1/alertmanager?to=1") << json << bearer
        << AlertBody("firing").replace("\"instance\"", "\"alertname\"") << 400 << "duplicate-field";
    QTest::newRow("alert not a JSON object")
        << QByteArray("POST") << QByteArray("/v1/alertmanager?to=1") << json << bearer
        << QByteArray("status=firing") << 400 << "invalid-json";
}

void TestGatewayApi::errors()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, code);

    // A simulator that answers is running, so a request wrongly accepted would show up in its
    // transcript, which is checked at the end.
    QVERIFY(startWithSim());
    HttpClient::Headers headers;
    if (!contentType.isEmpty()) {
        headers.append({"Content-Type", contentType});
    }
    // "-": no Authorization header at all.
    headers.append({"Authorization", authorization == "-" ? QByteArray() : authorization});
    // The pair just added is taken off again, and the client's own token is cleared as well, so
    // that no token goes out by either way.
    if (authorization == "-") {
        headers.removeLast();
        m_http.token.clear();
    }
    const HttpAnswer answer = m_http.request(method, target, body, headers);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.json().value("error").toObject().value("code").toString(), code);
    // The code is for programs and is compared exactly. The message is for people, so it only has
    // to be there, and its wording may change without touching the table.
    QVERIFY(!answer.json().value("error").toObject().value("message").toString().isEmpty());
    // Refusals carry the same type and protective headers on every path, the page's own paths
    // included.
    QCOMPARE(answer.headers.value("content-type"), "application/json");
    QCOMPARE(answer.headers.value("x-content-type-options"), "nosniff");
    QCOMPARE(answer.headers.value("referrer-policy"), "no-referrer");
    if (status == 401) {
        QCOMPARE(answer.headers.value("www-authenticate"), "Bearer");
    }
    // Whatever the reason for the refusal, nothing may have reached the module.
    QCOMPARE(m_sim->countLines("request "), 0);
}

// The limit is checked by the declared length before a byte of the body is sent.
void TestGatewayApi::bodyOverLimitRefusedAtOnce()
{
    // The request announces 70000 bytes and ends after its headers. A gateway that waited for the
    // body before it checked the size would leave this exchange without an answer.
    QVERIFY(startWithSim());
    const HttpAnswer answer = m_http.exchange(
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token +
        "\r\nContent-Type: application/json\r\nContent-Length: 70000\r\n\r\n");
    QCOMPARE(answer.status, 413);
    QCOMPARE(answer.json().value("error").toObject().value("code").toString(), "body-too-large");
}

// The limit counts UTF-16 code units, as the module does: a character above U+FFFF counts two.
void TestGatewayApi::textLengthLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    // 800 characters of two code units each are exactly 1,600. A limit counted in characters would
    // also accept the row with one more, and one counted in UTF-8 bytes would refuse this one at
    // 3,200.
    const QString pairs = QStringLiteral("\U0001F600").repeated(800);
    QTest::newRow("1,600 code units") << QString(1600, u'x') << 202;
    QTest::newRow("1,601 code units") << QString(1601, u'x') << 400;
    QTest::newRow("800 surrogate pairs") << pairs << 202;
    QTest::newRow("800 surrogate pairs and one more") << pairs + u'x' << 400;
    // Longer than the module reads at once: taken, it would come back as two answers.
    QTest::newRow("40,000 characters") << QString(40000, u'x') << 400;
}

// A text over the limit is refused before it is stored; the next message is sent and gets
// the module's answer to its own request.
void TestGatewayApi::textLengthLimit()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QVERIFY(startWithSim());
    const HttpAnswer answer = m_http.post("/v1/messages", Json({{"to", "1001"}, {"text", text}}));
    QCOMPARE(answer.status, status);
    if (status == 400) {
        QCOMPARE(answer.json().value("error").toObject().value("code").toString(), "text-too-long");
    }
    // A second message follows in every row, because an oversized text that got through could
    // upset the exchange after it and not its own.
    const QString after = postOne("1002", "after");
    QVERIFY2(waitForStatus(after, "sent"), qPrintable(m_gateway->log()));
    // One attempt: the message was not sent again because of an answer that belonged to something
    // else.
    QCOMPARE(m_http.get("/v1/messages/" + after.toLatin1()).json().value("attempts").toInt(), 1);
    // An accepted text makes two stored messages; a refused one leaves only "after", which shows
    // that it was not stored as failed.
    QCOMPARE(m_http.get("/v1/messages").json().value("messages").toArray().size(),
             status == 202 ? 2 : 1);
    QCOMPARE(m_sim->countLines("request number=\"1001\""), status == 202 ? 1 : 0);
}

void TestGatewayApi::outboxFull()
{
    // Nothing listens on the module's port, so messages stay queued and the limit of 2 is reached
    // without any race against sending.
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort()),
                         {"--max-queued", "2"}));
    QVERIFY(!postOne("1", "one").isEmpty());
    // One message is queued and two more would make three. The post is refused as a whole: had the
    // gateway kept the first recipient, the outbox would be full and the last post of this test
    // would fail.
    const HttpAnswer two = m_http.post("/v1/messages", R"({"to": ["2", "3"], "text": "x"})");
    QCOMPARE(two.status, 429);
    QCOMPARE(two.json().value("error").toObject().value("code").toString(), "outbox-full");
    QVERIFY(two.headers.value("retry-after").toInt() > 0);
    QVERIFY(!postOne("2", "two").isEmpty());
}

// Every refusal is counted, and logged with the caller's address: the first at once, those
// that follow within the minute summarised later. The token never reaches the log.
void TestGatewayApi::refusalsCountedAndSummarised()
{
    QVERIFY(startWithSim());
    // Reads one counter from /metrics: finds the line by its name and label, then takes what
    // stands between the space and the line's end, so a line ending in "} 2" gives 2. It returns
    // -1 when the line is missing, which keeps "not reported" apart from 0. The client is a
    // separate one, so the wrong token set on m_http further down plays no part in it.
    const auto metric = [this](const char *code) {
        const QByteArray line =
            "telvor_gateway_http_refused_total{code=\"" + QByteArray(code) + "\"} ";
        const QByteArray body = HttpClient(m_http.port).get("/metrics").body;
        const qsizetype at = body.indexOf(line);
        return at < 0
                   ? -1
                   : body.mid(at + line.size(), body.indexOf('\n', at) - at - line.size()).toInt();
    };
    // The counters have to be there at zero before the first refusal; a missing line would give -1
    // and fail.
    for (const char *code : {"401", "403", "413", "429"}) {
        QCOMPARE(metric(code), 0);
    }
    m_http.token = "wr0ng-token";
    QCOMPARE(m_http.get("/v1/messages").status, 401);
    QCOMPARE(m_http.get("/v1/messages").status, 401);
    m_http.token = Token;
    const HttpAnswer tooLarge = m_http.exchange(
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token +
        "\r\nContent-Type: application/json\r\nContent-Length: 70000\r\n\r\n");
    QCOMPARE(tooLarge.status, 413);
    QTRY_COMPARE(metric("401"), 2);
    // The refusals are counted by their own code: the two with a wrong token and the one too large
    // do not mix, and the codes that did not occur stay at 0.
    QCOMPARE(metric("413"), 1);
    QCOMPARE(metric("403"), 0);
    QCOMPARE(metric("429"), 0);
    QVERIFY2(m_gateway->waitForLog("http: a request from 127.0.0.1 refused with 413"),
             qPrintable(m_gateway->log()));
    // Two requests were refused with 401, but only the first has its own line; the second is held
    // for the summary.
    QCOMPARE(m_gateway->countLog("http: a request from 127.0.0.1 refused with 401"), 1);
    // Neither the wrong token nor the right one may be logged: a wrong one is often a right one
    // mistyped.
    QVERIFY(!m_gateway->log().contains("wr0ng-token"));
    QVERIFY(!m_gateway->log().contains(Token));
}

void TestGatewayApi::healthAndMetrics()
{
    QVERIFY(startWithSim({}, {"--name", "gw-1"}));
    // /healthz, and later /metrics, are read without a token, as a monitoring program would read
    // them.
    m_http.token.clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 200, GatewayProcess::WaitMs);
    QJsonObject health = m_http.get("/healthz").json();
    const QJsonObject module = health.value("modules").toArray().at(0).toObject();
    const QDateTime since =
        QDateTime::fromString(module.value("since").toString(), Qt::ISODateWithMs);
    QVERIFY2(since.isValid() && since <= QDateTime::currentDateTimeUtc(),
             qPrintable(module.value("since").toString()));
    const QDateTime storeSince =
        QDateTime::fromString(health.value("store_since").toString(), Qt::ISODateWithMs);
    QVERIFY2(storeSince.isValid() && storeSince <= QDateTime::currentDateTimeUtc(),
             qPrintable(health.value("store_since").toString()));
    // The whole object is compared, so a field added or lost fails the test. The two times cannot
    // be known beforehand; they are copied from the answer itself, having been checked above for
    // being valid and not in the future.
    QCOMPARE(health,
             QJsonObject({{"store", "ok"},
                          {"store_since", health.value("store_since")},
                          {"writes", "ok"},
                          {"module_link", "up"},
                          {"gateway", "gw-1"},
                          {"modules", QJsonArray{QJsonObject{{"name", "module"},
                                                             {"link", "up"},
                                                             {"since", module.value("since")}}}}}));
    m_http.token = Token;
    const QString id = postOne("13912345678", "x");
    QVERIFY(waitForStatus(id, "sent"));
    m_http.token.clear();
    const HttpAnswer metrics = m_http.get("/metrics");
    QCOMPARE(metrics.status, 200);
    QVERIFY(metrics.headers.value("content-type").startsWith("text/plain"));
    // One message was sent and nothing else happened. Several of these lines stand at 0: a series
    // has to exist before its first event, or a monitoring program could not see it rise.
    for (const char *line : {"telvor_gateway_messages{status=\"queued\"} 0",
                             "telvor_gateway_sent_total{module=\"module\"} 1",
                             "telvor_gateway_failed_total{module=\"module\",reason=\"too-long\"} 0",
                             "telvor_gateway_module_link_up{module=\"module\"} 1",
                             "telvor_gateway_answer_seconds_count{module=\"module\"} 1",
                             "telvor_gateway_incoming_total{module=\"module\"} 0",
                             "telvor_gateway_incoming_dropped_total 0"}) {
        QVERIFY2(metrics.body.contains(line), line);
    }
    // The simulator on loopback answers within a millisecond: the sum keeps that fraction.
    const QByteArray sumLine = "telvor_gateway_answer_seconds_sum{module=\"module\"} ";
    const qsizetype sumAt = metrics.body.indexOf(sumLine) + sumLine.size();
    QVERIFY2(metrics.body.mid(sumAt, metrics.body.indexOf('\n', sumAt) - sumAt).toDouble() > 0,
             metrics.body.constData());
    // Ending the simulator takes the link down. /healthz then answers 503 but still carries its
    // JSON, which names the module that is down.
    m_sim.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 503, GatewayProcess::WaitMs);
    health = m_http.get("/healthz").json();
    QCOMPARE(health.value("module_link").toString(), "down");
    const QJsonObject downModule = health.value("modules").toArray().at(0).toObject();
    QCOMPARE(downModule.value("link").toString(), "down");
    // ISO times with milliseconds in UTC sort as text.
    QVERIFY(downModule.value("since").toString() > module.value("since").toString());
}

// Each message records the name of the token that posted it, alerts too; a token alone in
// the file is named after its line.
void TestGatewayApi::clientsNamedByTheirTokens()
{
    QVERIFY(WriteFile(path("tokens"), "# callers\nops t-ops\nbilling t-billing\nt-bare\n"));
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    for (const char *token : {"t-ops", "t-billing", "t-bare", "t-ops"}) {
        m_http.token = token;
        QVERIFY(!postOne("1001", "x").isEmpty());
    }
    m_http.token = "t-billing";
    const HttpAnswer alert = m_http.post("/v1/alertmanager?to=1002", AlertBody("firing"));
    QCOMPARE(alert.status, 202);
    const QJsonArray all = m_http.get("/v1/messages").json().value("messages").toArray();
    QCOMPARE(all.size(), 5);
    // In the order of the posts, with the alert last; the listing is oldest first when no order is
    // asked for.
    const QStringList names{"ops", "billing", "line-4", "ops", "billing"};
    for (qsizetype i = 0; i < all.size(); ++i) {
        QCOMPARE(all[i].toObject().value("client").toString(), names[i]);
    }
    // "op" finds nothing although "ops" exists, so a name has to match as a whole. The last two
    // pairs combine the name with another parameter: the order leaves the number at 2, and the
    // status brings it to 0, as nothing can be sent on a closed port.
    for (const auto &[query, count] :
         {std::pair{"client=ops", 2}, std::pair{"client=billing", 2}, std::pair{"client=line-4", 1},
          std::pair{"client=op", 0}, std::pair{"client=ops&order=newest", 2},
          std::pair{"client=billing&status=sent", 0}}) {
        const QJsonArray listed =
            m_http.get("/v1/messages?" + QByteArray(query)).json().value("messages").toArray();
        QVERIFY2(listed.size() == count, query);
        // The count alone could be right with the wrong messages, so each listed client's name
        // also has to occur in the query.
        for (const QJsonValue &message : listed) {
            QVERIFY2(QByteArray(query).contains(
                         message.toObject().value("client").toString().toLatin1()),
                     query);
        }
    }
    QVERIFY(!m_gateway->log().contains("t-ops"));
}

void TestGatewayApi::idempotencyKey()
{
    QVERIFY(startWithSim());
    const QByteArray body = R"({"to": ["1001", "1002"], "text": "once", "client_ref": "r-7"})";
    const HttpAnswer first = m_http.post("/v1/messages", body, {{"Idempotency-Key", "k-1"}});
    QCOMPARE(first.status, 202);
    const QJsonArray queued = first.json().value("messages").toArray();
    QCOMPARE(queued.size(), 2);
    // The object is compared whole: an answer to a post holds the id, the recipient and the
    // status, and nothing more. client_ref is not repeated here; it is found in the message itself
    // below.
    QCOMPARE(queued[1].toObject(),
             QJsonObject(
                 {{"id", queued[1].toObject().value("id")}, {"to", "1002"}, {"status", "queued"}}));
    const HttpAnswer again = m_http.post("/v1/messages", body, {{"Idempotency-Key", "k-1"}});
    QCOMPARE(again.status, 202);
    // The bytes are equal, ids included, so a caller that lost the first answer can use the second
    // in its place.
    QCOMPARE(again.body, first.body);
    const QString id = queued[1].toObject().value("id").toString();
    QVERIFY(waitForStatus(id, "sent"));
    const QJsonObject message = m_http.get("/v1/messages/" + id.toLatin1()).json();
    QCOMPARE(message.value("client_ref").toString(), "r-7");
    // Two messages for the two recipients, not four, and the simulator was also asked only twice.
    // The repeat neither stored nor sent anything.
    QCOMPARE(m_http.get("/v1/messages").json().value("messages").toArray().size(), 2);
    QCOMPARE(m_sim->countLines("text=\"once\""), 2);
}

// Keys are compared byte for byte, also where they are not UTF-8.
void TestGatewayApi::idempotencyKeysDifferingInBytes_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    // If the keys were turned into text, both bytes would become the same replacement character,
    // the keys would be equal, and the second post would be taken for a repeat.
    QTest::newRow("two bytes that are not UTF-8") << QByteArray("k-\xff") << QByteArray("k-\xfe");
    // One byte and two bytes for the same letter. A gateway that guessed the encoding would treat
    // the keys as one.
    QTest::newRow("Latin-1 and its UTF-8") << QByteArray("k-\xe9") << QByteArray("k-\xc3\xa9");
    QTest::newRow("case") << QByteArray("k-a") << QByteArray("k-A");
}

void TestGatewayApi::idempotencyKeysDifferingInBytes()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    const HttpAnswer one = m_http.post("/v1/messages", R"({"to": "1001", "text": "one"})",
                                       {{"Idempotency-Key", first}});
    const HttpAnswer two = m_http.post("/v1/messages", R"({"to": "1002", "text": "two"})",
                                       {{"Idempotency-Key", second}});
    QCOMPARE(one.status, 202);
    QCOMPARE(two.status, 202);
    // The second answer has to name the second recipient; a copy of the first answer would also
    // have come with status 202.
    QCOMPARE(two.json().value("messages").toArray().at(0).toObject().value("to").toString(),
             "1002");
    QCOMPARE(m_http.get("/v1/messages").json().value("messages").toArray().size(), 2);
}

void TestGatewayApi::idempotencyKeyReused_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    // 202: the first answer again.
    QTest::addColumn<int>("status");
    const QByteArray body = R"({"to": "1001", "text": "one"})";
    QTest::newRow("the same request") << QByteArray("/v1/messages") << body << 202;
    QTest::newRow("another body") << QByteArray("/v1/messages")
                                  << QByteArray(R"({"to": "1002", "text": "two"})") << 422;
    // The body is the same and only the query differs, so the comparison has to cover the query
    // too. For alerts it is the query that names the recipients.
    QTest::newRow("another path") << QByteArray("/v1/messages?to=1002") << body << 422;
}

// A key that came with another request is no retry: the caller hears so, and not the first
// request's answer as if theirs had been taken.
void TestGatewayApi::idempotencyKeyReused()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    const HttpAnswer first = m_http.post("/v1/messages", R"({"to": "1001", "text": "one"})",
                                         {{"Idempotency-Key", "k-1"}});
    QCOMPARE(first.status, 202);
    const HttpAnswer again = m_http.post(target, body, {{"Idempotency-Key", "k-1"}});
    QCOMPARE(again.status, status);
    if (status == 202) {
        QCOMPARE(again.body, first.body);
    } else {
        QCOMPARE(again.json().value("error").toObject().value("code").toString(),
                 "idempotency-key-reused");
    }
    const QJsonArray messages = m_http.get("/v1/messages").json().value("messages").toArray();
    // Whichever way the second request was answered, the store holds the first message alone and
    // its text is unchanged.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].toObject().value("text").toString(), "one");
}

// A character above U+FFFF escaped as its two halves is the character, stored and sent.
void TestGatewayApi::escapedPairRoundTrips()
{
    QVERIFY(startWithSim());
    // The raw string literal sends the two escapes as plain ASCII, so it is the gateway that has
    // to join the halves into one character.
    const HttpAnswer posted =
        m_http.post("/v1/messages", R"({"to": "1001", "text": "a\ud83d\ude00b"})");
    QCOMPARE(posted.status, 202);
    const QString id =
        posted.json().value("messages").toArray().at(0).toObject().value("id").toString();
    QVERIFY(waitForStatus(id, "sent"));
    QCOMPARE(m_http.get("/v1/messages/" + id.toLatin1()).json().value("text").toString(),
             QStringLiteral("a\U0001F600b"));
    QCOMPARE(m_sim->countLines(QStringLiteral("text=\"a\U0001F600b\"")), 1);
}

void TestGatewayApi::listsPages()
{
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    QStringList ids;
    for (int i = 0; i < 5; ++i) {
        ids.append(postOne(QString::number(1000 + i), "x"));
    }
    // The message named by after is not part of the page: of the five, those behind ids[1] are
    // ids[2], ids[3] and ids[4], and the limit of 2 cuts off the last. The next page would start
    // after ids[3].
    const QJsonArray page =
        m_http.get("/v1/messages?status=queued&after=" + ids[1].toLatin1() + "&limit=2")
            .json()
            .value("messages")
            .toArray();
    QCOMPARE(page.size(), 2);
    QCOMPARE(page[0].toObject().value("id").toString(), ids[2]);
    QCOMPARE(page[1].toObject().value("id").toString(), ids[3]);
    QCOMPARE(m_http.get("/v1/messages?status=sent").json().value("messages").toArray().size(), 0);
}

// What the gateway's page reads: the latest messages and incoming SMS, and every status
// counted.
void TestGatewayApi::newestFirstAndCounts()
{
    // The simulator never answers, so the first message stays in flight and keeps the module busy,
    // and the three behind it stay queued. The counts further down depend on this standing still.
    QVERIFY(startWithSim({"--reply", "none"}));
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        ids.append(postOne(QString::number(1000 + i), "x"));
    }
    QVERIFY(waitForStatus(ids[0], "sending"));
    const QJsonArray newest =
        m_http.get("/v1/messages?order=newest&limit=2").json().value("messages").toArray();
    QCOMPARE(newest.size(), 2);
    QCOMPARE(newest[0].toObject().value("id").toString(), ids[3]);
    QCOMPARE(newest[1].toObject().value("id").toString(), ids[2]);
    // The one in flight names the module that took it, as in the oldest-first listing.
    const QJsonArray all =
        m_http.get("/v1/messages?order=newest").json().value("messages").toArray();
    // With the newest first, the last entry is ids[0], the message in flight.
    QCOMPARE(all.last().toObject().value("module").toString(), "module");
    // The oldest queued message is ids[1], as ids[0] has already moved on to sending.
    const QJsonArray queued = m_http.get("/v1/messages?order=oldest&status=queued&limit=1")
                                  .json()
                                  .value("messages")
                                  .toArray();
    QCOMPARE(queued.at(0).toObject().value("id").toString(), ids[1]);
    const QJsonObject outbox = m_http.get("/v1/outbox").json();
    // Every status is named, those with no message too, so the page need not treat a missing one
    // as zero.
    QCOMPARE(outbox.value("counts").toObject(), QJsonObject({{"queued", 3},
                                                             {"sending", 1},
                                                             {"sent", 0},
                                                             {"failed", 0},
                                                             {"expired", 0},
                                                             {"cancelled", 0},
                                                             {"unknown", 0}}));
    QCOMPARE(outbox.value("count_limit").toInteger(), 100000);
    // One at a time, so that the two reports do not arrive as one.
    for (const char *text : {"first", "second"}) {
        m_sim->type(QStringLiteral("in 10086 ") + QLatin1String(text));
        QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/v1/inbox?order=newest")
                                      .json()
                                      .value("messages")
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value("text")
                                      .toString(),
                                  QString::fromLatin1(text), GatewayProcess::WaitMs);
    }
    const QJsonArray inbox =
        m_http.get("/v1/inbox?order=newest&limit=1").json().value("messages").toArray();
    QCOMPARE(inbox.size(), 1);
    QCOMPARE(inbox[0].toObject().value("text").toString(), "second");
}

// The page's files need no token; each says what it is, and the page allows only its own
// scripts and styles.
void TestGatewayApi::pageFiles_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("contains");
    QTest::newRow("the page") << QByteArray("/") << QByteArray("text/html; charset=utf-8")
                              << QByteArray("<script src=\"/ui/page.js\" defer></script>");
    QTest::newRow("its script") << QByteArray("/ui/page.js")
                                << QByteArray("text/javascript; charset=utf-8")
                                << QByteArray("textContent");
    QTest::newRow("its styles") << QByteArray("/ui/page.css")
                                << QByteArray("text/css; charset=utf-8") << QByteArray("table");
}

void TestGatewayApi::pageFiles()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, contains);
    // No module can be reached here: the page has to load in that state too, as that is when
    // somebody looks at it.
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    m_http.token.clear();
    const HttpAnswer answer = m_http.get(target);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.headers.value("content-type"), contentType);
    QVERIFY(answer.body.contains(contains));
    const QByteArray policy = answer.headers.value("content-security-policy");
    // Everything is forbidden first, then the page's own scripts and styles are allowed. The last
    // test rejects exceptions such as 'unsafe-inline', which would let script written into the
    // page run.
    QVERIFY2(policy.contains("default-src 'none'") && policy.contains("script-src 'self'") &&
                 policy.contains("style-src 'self'") && !policy.contains("unsafe"),
             policy);
    QCOMPARE(answer.headers.value("x-content-type-options"), "nosniff");
    QCOMPARE(answer.headers.value("referrer-policy"), "no-referrer");
}

void TestGatewayApi::alertFiringAndResolved()
{
    QVERIFY(startWithSim());
    // "to" stands twice in the query, and each one is a recipient, so a notification makes two
    // messages.
    const QByteArray target = "/v1/alertmanager?to=13900000001&to=13900000002";
    const HttpAnswer firing = m_http.post(target, AlertBody("firing"));
    QCOMPARE(firing.status, 202);
    QCOMPARE(firing.json().value("messages").toArray().size(), 2);
    // The alert router posts again when it is unsure of the answer and sends no Idempotency-Key.
    // The gateway recognises the notification by its content and gives the first answer again.
    const HttpAnswer retried = m_http.post(target, AlertBody("firing"));
    QCOMPARE(retried.body, firing.body);
    const HttpAnswer resolved = m_http.post(target, AlertBody("resolved"));
    QCOMPARE(resolved.status, 202);
    // The last message stored is the one waited for, so that the others have gone out ahead of it
    // when the transcript is counted.
    const QString last =
        resolved.json().value("messages").toArray().at(1).toObject().value("id").toString();
    QVERIFY(waitForStatus(last, "sent"));
    // Two for firing, none for the retry and two for resolved.
    QCOMPARE(m_sim->countLines("request "), 4);
    QCOMPARE(m_sim->countLines("number=\"13900000001\" text=\"[FIRING:1] DiskFull"), 1);
    QCOMPARE(m_sim->countLines("number=\"13900000002\" text=\"[RESOLVED:1] DiskFull"), 1);
}

// A query's values are read percent-decoded, whether the caller encoded a character or not.
void TestGatewayApi::queryValuesDecoded_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("to");
    // In form data a plus stands for a space, but a phone number begins with one, so here it must
    // stay a plus.
    QTest::newRow("plus as it stands") << QByteArray("to=+8613900139000") << "+8613900139000";
    QTest::newRow("plus encoded") << QByteArray("to=%2B8613900139000") << "+8613900139000";
    QTest::newRow("digits encoded") << QByteArray("to=%31%33%38") << "138";
}

void TestGatewayApi::queryValuesDecoded()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, to);
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    const HttpAnswer alert = m_http.post("/v1/alertmanager?" + query, AlertBody("firing"));
    QCOMPARE(alert.status, 202);
    QCOMPARE(alert.json().value("messages").toArray().at(0).toObject().value("to").toString(), to);
    // The query reads status=queued&limit=1 once decoded. Were it left encoded, both values would
    // be invalid and the answer 400.
    const HttpAnswer listed = m_http.get("/v1/messages?status=%71ueued&limit=%31");
    QCOMPARE(listed.status, 200);
    QCOMPARE(listed.json().value("messages").toArray().size(), 1);
}

void TestGatewayApi::moduleDownThenUp()
{
    QVERIFY(startWithSim());
    QVERIFY(waitForStatus(postOne("1000", "before"), "sent"));
    // Kept before the simulator goes, because the new one has to listen on the same port: it is
    // the only address this gateway knows for its module.
    const quint16 port = m_sim->tcpPort;
    m_sim.reset();
    m_http.token.clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 503, GatewayProcess::WaitMs);
    m_http.token = Token;
    // The outage has been noticed by now, and posts are still accepted: the messages wait in the
    // outbox.
    const QStringList ids{postOne("1001", "a"), postOne("1002", "b"), postOne("1003", "c")};
    QCOMPARE(status(ids[2]), "queued");
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->start({"--tcp-port", QString::number(port), "--gap", "0"}));
    for (const QString &id : ids) {
        QVERIFY2(waitForStatus(id, "sent"), qPrintable(m_gateway->log()));
        // The time without a module does not count as an attempt; each message went out once,
        // after the link was back.
        QCOMPARE(m_http.get("/v1/messages/" + id.toLatin1()).json().value("attempts").toInt(), 1);
    }
    // This is the new simulator's transcript. Three requests mean that "before", sent ahead of the
    // outage, was not sent again.
    QCOMPARE(m_sim->countLines("request "), 3);
}

void TestGatewayApi::expiresWhileModuleDown()
{
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    // Only this message has a term. The second one has none and has to be queued still when the
    // first is found expired, so the outage alone expires nothing.
    const QString late = postOne("1001", "late", {{"valid_for", 1}});
    const QString timeless = postOne("1002", "whenever");
    QVERIFY(waitForStatus(late, "expired"));
    QCOMPARE(status(timeless), "queued");
}

void TestGatewayApi::expiresWhileAnAnswerIsAwaited()
{
    QVERIFY(startWithSim({"--reply", "none"}));
    // This message occupies the module without ever being answered, so the next one has to wait
    // behind it until its term is over.
    QVERIFY(!postOne("1001", "awaits an answer").isEmpty());
    QVERIFY(m_sim->waitForLine("number=\"1001\""));
    QVERIFY(waitForStatus(postOne("1002", "late", {{"valid_for", 1}}), "expired"));
    // An expired message must not go out late, so the simulator never sees its number.
    QCOMPARE(m_sim->countLines("number=\"1002\""), 0);
}

void TestGatewayApi::pushTargetDownThenUp()
{
    // The port is chosen now because the gateway needs the URL when it starts, but the receiver
    // starts to listen on it only after a first push has failed.
    const quint16 port = ClosedPort();
    QVERIFY(WriteFile(path("secret"), "k"));
    QVERIFY(startWithSim({"--incoming", "12345,t1,hello"},
                         {"--incoming-url", QStringLiteral("http://127.0.0.1:%1/").arg(port),
                          "--incoming-secret-file", path("secret")}));
    // Without this wait the receiver could be up in time for the first push, and the test would
    // pass without any retry.
    QVERIFY2(m_gateway->waitForLog("not pushed"), qPrintable(m_gateway->log()));
    PushReceiver receiver;
    QVERIFY(receiver.listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.requests.size(), 1, 20000);
    QCOMPARE(QJsonDocument::fromJson(receiver.requests[0].body).object().value("text"), "hello");
    QVERIFY(m_gateway->waitForLog("incoming message 1 pushed"));
}

// An https:// receiver whose certificate the test's own authority signed, trusted through
// --incoming-ca-file; the push is signed with the whsec_ key.
void TestGatewayApi::pushToAReceiverOfAPrivateAuthority()
{
    PrivateAuthority authority;
    QVERIFY2(authority.make(), qPrintable(authority.errorText()));
    PushReceiver receiver;
    // The receiver listens before the gateway starts, as its port is free to choose and has to be
    // known for the URL.
    QVERIFY(receiver.listenTls(authority.receiverTls()));
    QVERIFY(WriteFile(path("secret"), "whsec_czNjcmV0\n"));
    QVERIFY(startWithSim({"--incoming", "12345,t1,over TLS"},
                         {"--incoming-url",
                          QStringLiteral("https://127.0.0.1:%1/").arg(receiver.port()),
                          "--incoming-secret-file", path("secret"), "--incoming-ca-file",
                          authority.authorityFile()}));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.requests.size(), 1, GatewayProcess::WaitMs);
    const PushReceiver::Request &push = receiver.requests[0];
    QCOMPARE(QJsonDocument::fromJson(push.body).object().value("text"), "over TLS");
    const QByteArray id = push.headers.value("webhook-id");
    // The signature is computed here a second time and independently: HMAC-SHA-256 over the id,
    // the timestamp and the body, joined by dots. Using the body as received, and not parsed JSON
    // written out again, matters, because a single changed byte gives another result.
    const QByteArray mac = QMessageAuthenticationCode::hash(
        id + '.' + push.headers.value("webhook-timestamp") + '.' + push.body, "s3cret",
        QCryptographicHash::Sha256);
    QCOMPARE(push.headers.value("webhook-signature"), "v1," + mac.toBase64());
    QVERIFY(m_gateway->waitForLog("incoming message 1 pushed"));
}

// The program gets the message in its environment, never through a shell of ours.
void TestGatewayApi::execRunsPerIncoming()
{
    const QString out = path("exec.out");
    // The text holds a command substitution and a semicolon. The script expands the variable
    // inside quotes, and a shell does not evaluate the result again, so the text stays as it is
    // unless the gateway itself put it into a command line.
    QVERIFY(startWithSim({"--incoming", "12345,t1,$(touch pwned); hello"},
                         {"--exec", "/bin/sh", "-c",
                          "printf '%s|%s|%s' \"$TELVOR_NUMBER\" \"$TELVOR_TIME\" \"$TELVOR_TEXT\" "
                          "> \"$0\"",
                          out}));
    // The shell creates the output file before printf writes to it, so the test waits for content
    // and not just for the file.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && QFileInfo(out).size() > 0,
                             GatewayProcess::WaitMs);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The part in $(...) is still there word for word, so no shell has run it.
    QCOMPARE(file.readAll(), "12345|t1|$(touch pwned); hello");
    QVERIFY(!QFile::exists("pwned"));
}

void TestGatewayApi::execKilledAfterItsTimeout()
{
    // The program would run for 30 s; only the limit of half a second can end it, and the log line
    // has to say so.
    QVERIFY(startWithSim({"--incoming", "12345,t1,hello"},
                         {"--exec-timeout", "0.5", "--exec", "/bin/sleep", "30"}));
    QVERIFY2(m_gateway->waitForLog("/bin/sleep for the message from 12345: killed after 0.5 s"),
             qPrintable(m_gateway->log()));
}

// A request that went out before the gateway died may have been sent: unknown, never again.
// The store is free for the next gateway: a SQLite file's lock at once, the name on PostgreSQL
// once its heartbeat (the lease, 3 s) ran out.
void TestGatewayApi::restartMakesInFlightUnknown()
{
    QFETCH_GLOBAL(bool, postgresql);
    const QStringList lease{"--lease", "3"};
    QVERIFY(startWithSim({"--reply", "none"}, lease));
    const QString id = postOne("1001", "in flight");
    // The kill has to come after the request has reached the module. Earlier, the message might
    // still be queued, and the next gateway would rightly send it.
    QVERIFY(m_sim->waitForLine("request number=\"1001\""));
    m_gateway->kill();
    // The extra 3000 ms are the lease: on PostgreSQL the killed gateway's name stays taken until
    // then, and a new one may be refused meanwhile.
    QVERIFY(restartGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(m_sim->tcpPort),
                           3000 + GatewayProcess::WaitMs, lease));
    if (!postgresql) {
        // On SQLite the first try has to succeed, as the lock does not outlive the process.
        QCOMPARE(m_gateway->countLog(GatewayProcess::Refusal), 0);
    }
    QCOMPARE(status(id), "unknown");
    // A new message still goes out, so the one in flight did not block the outbox. It gets no
    // further than sending, because the simulator gives no answers.
    QVERIFY(waitForStatus(postOne("1002", "after"), "sending"));
    QCOMPARE(m_sim->countLines("number=\"1001\""), 1);
}

// A second gateway on the store while the first has a request out: any second one on a SQLite
// file, one of the same name on PostgreSQL, is refused in one line that names what holds the
// store and the first's PID, and changes nothing: the first's message ends sent. One of another
// name shares the PostgreSQL outbox.
void TestGatewayApi::secondGatewayOnTheStore_data()
{
    QTest::addColumn<bool>("sameName");
    QTest::newRow("the same name") << true;
    QTest::newRow("another name") << false;
}

void TestGatewayApi::secondGatewayOnTheStore()
{
    QFETCH_GLOBAL(bool, postgresql);
    QFETCH(bool, sameName);
    QVERIFY(startWithSim({"--reply", "none"}, {"--name", "first"}));
    const QString id = postOne("1001", "in flight");
    QVERIFY(m_sim->waitForLine("request number=\"1001\""));
    GatewayProcess second;
    // The second gateway's module is a closed port, so it could not send anything even if it took
    // the message, and port 0 lets it listen anywhere, so the store is the only thing the two can
    // quarrel over.
    const QStringList arguments =
        QStringList{"--module", QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort()),
                    "--name",   sameName ? "first" : "second",
                    "--listen", "127.0.0.1:0"} +
        storeArguments();
    // Sharing is possible in this one combination; in the other three the second gateway has to
    // end by itself with exit code 1.
    if (postgresql && !sameName) {
        QVERIFY(second.start(arguments));
        QCOMPARE(second.terminate(), 0);
    } else {
        QCOMPARE(second.run(arguments), 1);
        const QStringList lines = second.log().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(GatewayProcess::Refusal), qPrintable(lines[0]));
        // The space after the number is part of the search, so PID 12 is not found in "PID 123".
        QVERIFY2(lines[0].contains(QStringLiteral("PID %1 ").arg(m_gateway->processId())),
                 qPrintable(lines[0]));
        const QString held = postgresql ? "\"first\"" : path("telvor.db.lock");
        QVERIFY2(lines[0].contains(held), qPrintable(lines[0]));
    }
    // The simulator does not answer by itself here, so the success report is typed in by hand. The
    // first gateway is still connected and has to take it as the answer to its request.
    m_sim->type("raw " + BuildSuccessReport());
    QVERIFY(waitForStatus(id, "sent"));
    // On its start a gateway settles what its predecessor left in flight. This line in the first
    // one's log would mean it had counted a message as left over.
    QCOMPARE(m_gateway->countLog("in flight when the gateway last ended"), 0);
}

void TestGatewayApi::sigtermWaitsForTheAnswer()
{
    // With a delay of 1000 the first message is out but unanswered when the signal comes, and the
    // second has not started.
    QVERIFY(startWithSim({"--delay", "1000"}));
    const QString first = postOne("1001", "answered late");
    const QString second = postOne("1002", "left queued");
    QVERIFY(m_sim->waitForLine("number=\"1001\""));
    QCOMPARE(m_gateway->terminate(), 0);
    m_gateway = std::make_unique<GatewayProcess>();
    // The module is now unreachable, so this gateway cannot send or receive an answer. The two
    // states read below are those that the first one stored before it ended.
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    QCOMPARE(status(first), "sent");
    // Ending waits for the request that is out and starts no new one; the queued message is kept
    // for the next run.
    QCOMPARE(status(second), "queued");
}

void TestGatewayApi::portInUse()
{
    // Holds the port for the whole test, so the gateway's attempt to listen on it has to fail.
    QTcpServer occupant;
    QVERIFY2(occupant.listen(QHostAddress::LocalHost), qPrintable(occupant.errorString()));
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(occupant.serverPort());
    QCOMPARE(m_gateway->run(QStringList{"--module", "tcp://127.0.0.1:1", "--listen", listen} +
                            m_store.arguments()),
             1);
    // The new store is told of first, then why the gateway cannot run, in one line.
    const QStringList lines = m_gateway->log().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains("created a new, empty database"), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains("cannot listen"), qPrintable(lines[1]));
    QVERIFY2(lines[1].contains(QString::number(occupant.serverPort())), qPrintable(lines[1]));
}

// The file's settings count unless the command line gives its own.
void TestGatewayApi::settingsFromConfigFile()
{
    // The simulator has to run first, as its port goes on the gateway's command line.
    QVERIFY(m_sim->start({"--gap", "0"}));
    // The module named in the file does not answer, and max-queued is as low as it can usefully
    // be. The first must be overridden by the command line, the second must take effect.
    QVERIFY(WriteFile(path("gateway.conf"),
                      QStringLiteral("module=tcp://127.0.0.1:1\nmax-queued=1\ntokens=%1\n")
                          .arg(path("tokens"))
                          .toUtf8()));
    QVERIFY(m_gateway->start(QStringList{"--config", path("gateway.conf"), "--module",
                                         QStringLiteral("tcp://127.0.0.1:%1").arg(m_sim->tcpPort)} +
                             m_store.arguments()));
    m_http.port = m_gateway->httpPort;
    m_http.token.clear();
    // Being refused without a token shows that the tokens setting was read from the file.
    QCOMPARE(m_http.get("/v1/messages").status, 401);
    m_http.token = Token;
    // The message can be sent only if the command line's module replaced the one in the file.
    QVERIFY(waitForStatus(postOne("1001", "x"), "sent"));
    // Two recipients are more than the one message that the file allows, although the outbox is
    // empty again by now.
    QCOMPARE(m_http.post("/v1/messages", R"({"to": ["1", "2"], "text": "x"})").status, 429);
}

QTEST_GUILESS_MAIN(TestGatewayApi)
#include "tst_gateway_api.moc"
