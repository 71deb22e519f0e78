// The real telvor-gateway's OpenAPI document against the routes it serves: the document is
// served as the source file has it, every operation it describes is served, and every path
// takes exactly the methods it describes. What the answers hold is checked against the
// document by gateway_openapi_answers, from the answers this test and the other API tests read.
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

private:
    QJsonObject servedDocument();
    // The target of a path of the document, its parameters filled in with values it serves.
    QByteArray targetOf(QString path, const QString &messageId) const;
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
            // A body that is no message, no notification: nothing is queued.
            const bool post = method == u"post";
            const HttpAnswer answer =
                m_http.request(method.toUpper().toLatin1(), target, post ? "{}" : QByteArray(),
                               post ? HttpClient::Headers{{"Content-Type", "application/json"}}
                                    : HttpClient::Headers());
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

QTEST_GUILESS_MAIN(TestGatewayOpenApi)
#include "tst_gateway_openapi.moc"
