#include "gateway/http/httpserver.h"
#include "gateway/incoming/webhookposter.h"
#include "tests/common/loopback.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

class TestWebhookPoster : public QObject
{
    Q_OBJECT
private slots:
    void knownSignature();
    void post_data();
    void post();
    void nobodyListening();
};

void TestWebhookPoster::knownSignature()
{
    // The published HMAC-SHA256 test vector with the key "Jefe".
    QCOMPARE(SignatureHeaderValue("what do ya want for nothing?", "Jefe"),
             QByteArray("sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

void TestWebhookPoster::post_data()
{
    QTest::addColumn<int>("status"); // 0: the receiver never answers
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("detail");
    QTest::newRow("200") << 200 << true << "HTTP 200";
    QTest::newRow("204") << 204 << true << "HTTP 204";
    QTest::newRow("redirect") << 302 << false << "HTTP 302";
    QTest::newRow("not found") << 404 << false << "HTTP 404";
    QTest::newRow("server error") << 503 << false << "HTTP 503";
    QTest::newRow("no answer in time") << 0 << false << "no answer within 300 ms";
}

void TestWebhookPoster::post()
{
    QFETCH(int, status);
    QFETCH(bool, delivered);
    QFETCH(QString, detail);
    QList<HttpRequest> received;
    QList<HttpResponder> unanswered;
    HttpServer receiver([&](const HttpRequest &request, const HttpResponder &responder) {
        received.append(request);
        HttpReply reply;
        reply.status = status;
        reply.headers.append(std::pair{QByteArray("Location"), QByteArray("/elsewhere")});
        if (status == 0)
            unanswered.append(responder);
        else
            responder.reply(reply);
    });
    QVERIFY2(receiver.listen(QHostAddress::LocalHost, 0, {}), qPrintable(receiver.errorString()));

    QNetworkAccessManager network;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/incoming").arg(receiver.serverPort()));
    WebhookPoster poster(&network, url, "the secret", 300);
    QSignalSpy finished(&poster, &WebhookPoster::finished);
    const QByteArray body = R"({"from":"10086","text":"你好"})";
    poster.post(body);
    QVERIFY(poster.isBusy());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toBool(), delivered);
    QVERIFY2(finished.first().at(1).toString().contains(detail, Qt::CaseInsensitive),
             qPrintable(finished.first().at(1).toString()));
    QVERIFY(!poster.isBusy());

    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().method, "POST");
    QCOMPARE(received.first().path, QStringLiteral("/incoming"));
    QCOMPARE(received.first().body, body);
    QCOMPARE(received.first().headers.value("content-type"), "application/json");
    QCOMPARE(received.first().headers.value("x-telvor-signature"),
             SignatureHeaderValue(body, "the secret"));
}

void TestWebhookPoster::nobodyListening()
{
    const UnlistenedTcpPort unlistened;
    QNetworkAccessManager network;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(unlistened.port()));
    WebhookPoster poster(&network, url, "s", 5000);
    QSignalSpy finished(&poster, &WebhookPoster::finished);
    poster.post("{}");
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QVERIFY(!finished.first().at(1).toString().isEmpty());
}

QTEST_GUILESS_MAIN(TestWebhookPoster)
#include "tst_webhookposter.moc"
