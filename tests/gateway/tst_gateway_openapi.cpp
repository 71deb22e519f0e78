// The real telvor-gateway's OpenAPI document against the routes it serves: the document is
// served as the source file has it, every operation it describes is served, every path takes
// exactly the methods it describes, and every route the gateway serves is described. What the
// answers hold is checked against the document by gateway_openapi_answers, from the answers this
// test and the other API tests read.
#include "tests/gateway/gatewaytest.h"

#include <QFile>
#include <QSet>
#include <QtTest>

namespace {

const QStringList Methods{"get", "put", "post", "delete", "options", "head", "patch", "trace"};

// Operations ("DELETE /v1/messages/{id}") the document describes before the gateway serves
// them: they must still answer 405, so that the list is emptied as they come.
QSet<QString> DescribedAhead()
{
    const QStringList ahead =
        QString::fromUtf8(TELVOR_API_DESCRIBED_AHEAD).split(u'|', Qt::SkipEmptyParts);
    return {ahead.cbegin(), ahead.cend()};
}

QStringList AllowHeader(const HttpAnswer &answer)
{
    QStringList methods;
    for (const QByteArray &method : answer.headers.value("allow").split(',')) {
        methods.append(QString::fromLatin1(method.trimmed()).toLower());
    }
    methods.sort();
    return methods;
}

} // namespace

class TestGatewayOpenApi : public GatewayTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void documentServed();
    void describedOperationsServed();
    void servedRoutesDescribed_data();
    void servedRoutesDescribed();

private:
    QJsonObject servedDocument();
    // The target of a path of the document, its parameters filled in with values it serves.
    QByteArray targetOf(QString path, const QString &messageId) const;
    // A request of the method ("get"), with the token; a POST's body is no message and no
    // notification, so that nothing is queued.
    HttpAnswer ask(const QString &method, const QByteArray &target) const;
};

void TestGatewayOpenApi::init()
{
    prepare(false);
    QVERIFY(startWithSim());
}

void TestGatewayOpenApi::cleanup()
{
    clear();
}

QJsonObject TestGatewayOpenApi::servedDocument()
{
    HttpClient anonymous(m_http.port);
    return anonymous.get("/v1/openapi.json").json();
}

QByteArray TestGatewayOpenApi::targetOf(QString path, const QString &messageId) const
{
    return path.replace(QStringLiteral("{id}"), messageId)
        .replace(QStringLiteral("{file}"), QStringLiteral("page.js"))
        .toUtf8();
}

HttpAnswer TestGatewayOpenApi::ask(const QString &method, const QByteArray &target) const
{
    const bool post = method == u"post";
    return m_http.request(method.toUpper().toLatin1(), target, post ? "{}" : QByteArray(),
                          post ? HttpClient::Headers{{"Content-Type", "application/json"}}
                               : HttpClient::Headers());
}

// No token: a client generator or a viewer reads it as it is, also from another origin.
void TestGatewayOpenApi::documentServed()
{
    QFile source(QStringLiteral(TELVOR_OPENAPI_SOURCE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    HttpClient anonymous(m_http.port);
    const HttpAnswer answer = anonymous.get("/v1/openapi.json");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.headers.value("content-type"), "application/json");
    QCOMPARE(answer.headers.value("cache-control"), "no-cache");
    QCOMPARE(answer.headers.value("access-control-allow-origin"), "*");
    QCOMPARE(answer.body, source.readAll());
    QCOMPARE(answer.json().value("openapi").toString(), "3.1.0");
    const HttpAnswer posted = anonymous.post("/v1/openapi.json", "{}");
    QCOMPARE(posted.status, 405);
    QCOMPARE(posted.headers.value("allow"), "GET");
}

// Each operation answers as served (neither 404 nor 405), one described ahead 405; a method
// the path lacks gets 405 with an Allow header of exactly the methods described and served.
void TestGatewayOpenApi::describedOperationsServed()
{
    const QString id = postOne("1001", "x");
    QVERIFY(!id.isEmpty());
    const QSet<QString> ahead = DescribedAhead();
    const QJsonObject paths = servedDocument().value("paths").toObject();
    QVERIFY(paths.contains("/v1/messages"));
    QStringList wrong;
    for (auto path = paths.constBegin(); path != paths.constEnd(); ++path) {
        const QByteArray target = targetOf(path.key(), id);
        QStringList served;
        for (const QString &method : Methods) {
            if (!path.value().toObject().contains(method)) {
                continue;
            }
            const QString operation = method.toUpper() + u' ' + path.key();
            const HttpAnswer answer = ask(method, target);
            const bool servedNow = answer.status != 404 && answer.status != 405;
            if (servedNow == ahead.contains(operation)) {
                wrong.append(QStringLiteral("%1 (as %2) answered %3%4")
                                 .arg(operation, QString::fromUtf8(target))
                                 .arg(answer.status)
                                 .arg(ahead.contains(operation)
                                          ? QStringLiteral(", described as ahead")
                                          : QString()));
            }
            if (servedNow) {
                served.append(method);
            }
        }
        served.sort();
        const HttpAnswer other = m_http.request("PATCH", target, {}, {});
        if (other.status != 405 || AllowHeader(other) != served) {
            wrong.append(
                QStringLiteral("PATCH %1 answered %2, Allow: %3; served: %4")
                    .arg(path.key())
                    .arg(other.status)
                    .arg(QString::fromLatin1(other.headers.value("allow")), served.join(u", ")));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
}

// The routes the gateway serves, one target each: a route added to the gateway is added here,
// and then must be in the document too.
void TestGatewayOpenApi::servedRoutesDescribed_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("target");
    const auto route = [](const char *method, const char *path, const char *target) {
        QTest::addRow("%s %s", method, target) << method << path << QByteArray(target);
    };
    route("get", "/", "/");
    route("get", "/ui/{file}", "/ui/page.js");
    route("get", "/ui/{file}", "/ui/page.css");
    route("get", "/healthz", "/healthz");
    route("get", "/metrics", "/metrics");
    route("get", "/v1/openapi.json", "/v1/openapi.json");
    route("post", "/v1/messages", "/v1/messages");
    route("get", "/v1/messages", "/v1/messages");
    route("get", "/v1/messages/{id}", "/v1/messages/1");
    route("get", "/v1/inbox", "/v1/inbox");
    route("get", "/v1/outbox", "/v1/outbox");
    route("post", "/v1/alertmanager", "/v1/alertmanager?to=1001");
}

void TestGatewayOpenApi::servedRoutesDescribed()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, target);
    QVERIFY(!postOne("1001", "x").isEmpty());
    const HttpAnswer answer = ask(method, target);
    QVERIFY2(answer.status != 404 && answer.status != 405,
             qPrintable(QString::number(answer.status)));
    const QJsonObject paths = servedDocument().value("paths").toObject();
    QVERIFY2(paths.value(path).toObject().contains(method),
             qPrintable(QStringLiteral("the document lacks %1 %2").arg(method.toUpper(), path)));
}

QTEST_GUILESS_MAIN(TestGatewayOpenApi)
#include "tst_gateway_openapi.moc"
