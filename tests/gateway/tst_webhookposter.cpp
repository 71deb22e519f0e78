#include "gateway/http/httpserver.h"
#include "gateway/incoming/webhookposter.h"
#include "tests/common/loopback.h"
#include "tests/gateway/pushreceiver.h"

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
    void unendingReply_data();
    void unendingReply();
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
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("detail");
    const int most = int(WebhookPoster::MaxReplyBodyBytes);
    QTest::newRow("200") << 200 << 0 << true << "HTTP 200";
    QTest::newRow("204") << 204 << 0 << true << "HTTP 204";
    QTest::newRow("200, the longest body read") << 200 << most << true << "HTTP 200";
    QTest::newRow("200, a body too long to read")
        << 200 << most + 1 << false << "HTTP 200 with a body over 4096 bytes";
    QTest::newRow("redirect") << 302 << 0 << false << "HTTP 302";
    QTest::newRow("not found") << 404 << 0 << false << "HTTP 404";
    QTest::newRow("server error") << 503 << 0 << false << "HTTP 503";
    QTest::newRow("no answer in time") << 0 << 0 << false << "no answer within 300 ms";
}

void TestWebhookPoster::post()
{
    QFETCH(int, status);
    QFETCH(int, bodyBytes);
    QFETCH(bool, delivered);
    QFETCH(QString, detail);
    QList<HttpRequest> received;
    QList<HttpResponder> unanswered;
    HttpServer receiver([&](const HttpRequest &request, const HttpResponder &responder) {
        received.append(request);
        HttpReply reply;
        reply.status = status;
        reply.body = QByteArray(bodyBytes, 'x');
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

// A 200 whose body goes on for ever is no receipt: only an answer that ends is one.
void TestWebhookPoster::unendingReply_data()
{
    QTest::addColumn<PushReceiver::Reply>("reply");
    QTest::addColumn<QString>("detail");
    QTest::newRow("endless body, fast")
        << PushReceiver::Reply::EndlessBody << "HTTP 200 with a body over 4096 bytes";
    QTest::newRow("endless body, trickling")
        << PushReceiver::Reply::TricklingBody << "HTTP 200, its body not ended within 300 ms";
}

void TestWebhookPoster::unendingReply()
{
    QFETCH(PushReceiver::Reply, reply);
    QFETCH(QString, detail);
    PushReceiver receiver;
    receiver.reply = reply;
    QVERIFY(receiver.listen());
    QNetworkAccessManager network;
    WebhookPoster poster(
        &network, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(receiver.port())), "s", 300);
    QSignalSpy finished(&poster, &WebhookPoster::finished);
    poster.post("{}");
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), detail);
    QVERIFY(!poster.isBusy());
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
