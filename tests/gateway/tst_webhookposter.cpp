/*
 * Checks how a WebhookPoster signs a body, posts it to a loopback receiver and reports the outcome
 * through finished, whose arguments are whether the body was delivered and a text that says why.
 * The signature and secret tests call free functions with fixed vectors; the others start a
 * receiver, post one message and let the event loop run until the signal comes. post() works out
 * its expected headers with the same signing functions, so the fixed vectors are what ties those
 * headers to known values. The certificates made in initTestCase() serve the https rows.
 */
#include "gateway/http/httpserver.h"
#include "gateway/incoming/webhookposter.h"
#include "tests/common/loopback.h"
#include "tests/gateway/privateauthority.h"
#include "tests/gateway/pushreceiver.h"
#include "tests/gateway/testclock.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A poster's settings for url with a raw secret, and the certificate authorities given.
WebhookPoster::Settings PosterSettings(const QUrl &url, const QByteArray &secret, int timeoutMs,
                                       const QList<QSslCertificate> &authorities = {})
{
    // One secret serves as both key and legacy secret, since the tests that use these settings
    // look at the outcome and not at the signatures.
    return {url, {secret, secret}, timeoutMs, authorities};
}

QUrl LoopbackUrl(const char *scheme, quint16 port)
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/incoming").arg(QLatin1String(scheme)).arg(port));
}

} // namespace

class TestWebhookPoster : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void knownSignature();
    void webhookSignature_data();
    void webhookSignature();
    void secretFile_data();
    void secretFile();
    void post_data();
    void post();
    void unendingReply_data();
    void unendingReply();
    void nobodyListening();
    void trustedAuthorities_data();
    void trustedAuthorities();

private:
    // Made once, before any data function runs: trustedAuthorities_data() already asks it for file
    // paths.
    PrivateAuthority m_authority;
    // The poster's source of time. post() reads it again after the delivery to work out the
    // timestamp sent, so it must still show the same second by then.
    TestClock m_clock;
};

void TestWebhookPoster::initTestCase()
{
    // Qt Test runs no test function after a failure here, so without certificates even the plain
    // HTTP tests are left out.
    QVERIFY2(m_authority.make(), qPrintable(m_authority.errorText()));
}

void TestWebhookPoster::knownSignature()
{
    // The published HMAC-SHA256 test vector with the key "Jefe".
    QCOMPARE(SignatureHeaderValue("what do ya want for nothing?", "Jefe"),
             QByteArray("sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

// Computed once with the sign() of the npm package standardwebhooks 1.4.2; the first is the
// example the scheme's own libraries test with.
void TestWebhookPoster::webhookSignature_data()
{
    QTest::addColumn<QByteArray>("secretFile");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("signature");
    // The secret is given as file text with its line feed, so this row also goes through the
    // stripping and base64 decoding in ParsePushSecret().
    QTest::newRow("whsec_ key") << QByteArray("whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw\n")
                                << QByteArray("msg_p5jXN8AQM9LWM0D4loKWxJek") << qint64(1614265330)
                                << QByteArray(R"({"test": 2432232314})")
                                << QByteArray("v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=");
    // Without the prefix the text itself is the key. The body holds characters of several bytes,
    // so the signature must cover its UTF-8 bytes.
    QTest::newRow("raw secret, UTF-8 body")
        << QByteArray("a raw secret") << QByteArray("msg_in-7") << qint64(1767225600)
        << QByteArray(R"({"from":"10086","text":"你好"})")
        << QByteArray("v1,374l23Hq11IROvxN8XXBSpw8jZ24j9uFdAlm8CYIOWw=");
}

void TestWebhookPoster::webhookSignature()
{
    QFETCH(QByteArray, secretFile);
    QFETCH(QByteArray, id);
    QFETCH(qint64, timestamp);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, signature);
    QString error;
    const std::optional<PushSecret> secret = ParsePushSecret(secretFile, &error);
    // Ends the test with the parser's own message, before the line below reads an optional that
    // may be empty.
    QVERIFY2(secret, qPrintable(error));
    QCOMPARE(WebhookSignature(id, timestamp, body, secret->key), signature);
}

// The file as it is, but for one final line break; the old header's secret trimmed, as always.
void TestWebhookPoster::secretFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key"); // empty: refused
    QTest::addColumn<QByteArray>("legacy");
    QTest::addColumn<QString>("error");
    const QByteArray whsec = "whsec_c2VjcmV0IGJ5dGVzAP8=";
    // The length must be given because the bytes hold a NUL: "secret bytes" is 12 long, and 0x00
    // and 0xff make it 14. Without it the array would end after 12.
    const QByteArray decoded("secret bytes\0\xff", 14);
    QTest::newRow("whsec_") << whsec << decoded << whsec << "";
    QTest::newRow("whsec_, line feed") << whsec + "\n" << decoded << whsec << "";
    QTest::newRow("whsec_, CR LF") << whsec + "\r\n" << decoded << whsec << "";
    QTest::newRow("raw") << QByteArray("s3cret") << QByteArray("s3cret") << QByteArray("s3cret")
                         << "";
    // Two line feeds at the end become one in the key, and the spaces stay, while the legacy
    // secret loses all of them.
    QTest::newRow("raw, spaces and two line breaks kept but one")
        << QByteArray(" s3cret \n\n") << QByteArray(" s3cret \n") << QByteArray("s3cret") << "";
    // A carriage return belongs to a line break only when a line feed follows; here it is part of
    // the key.
    QTest::newRow("raw, a lone CR kept")
        << QByteArray("s3cret\r") << QByteArray("s3cret\r") << QByteArray("s3cret") << "";
    // What the README's conversion makes of the old secret "my-push-secret\n": the same key.
    QTest::newRow("whsec_ form of a raw secret")
        << QByteArray("whhgm_dZxfeSAonY2nXZMdAFU=\n") << QByteArray("my-push-secret")
        << QByteArray("whsec_bXktcHVzaC1zZWNyZXQ=") << "";
    const QString notBase64 = "starts with whsec_, but what follows is no key in base64";
    QTest::newRow("whsec_, not base64")
        << QByteArray("whsec_not base64!\n") << QByteArray() << QByteArray() << notBase64;
    // Only the line feed is dropped, so the space reaches the base64 check and the secret is
    // refused. QByteArray's default decoding would skip the space and accept it.
    QTest::newRow("whsec_, a space after it") << whsec + " \n"
                                              << QByteArray() << QByteArray() << notBase64;
    // Nothing at all is valid base64 for zero bytes, yet an empty key must be refused.
    QTest::newRow("whsec_ alone") << QByteArray("whsec_\n") << QByteArray() << QByteArray()
                                  << notBase64;
    // Dropping the line break leaves one space, which would be a raw key of one byte; a text of
    // white space alone counts as empty instead.
    QTest::newRow("white space only")
        << QByteArray(" \r\n") << QByteArray() << QByteArray() << "is empty";
}

void TestWebhookPoster::secretFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, legacy);
    QFETCH(QString, error);
    QString refusal;
    const std::optional<PushSecret> secret = ParsePushSecret(text, &refusal);
    // Compared first, so that a row refused by mistake shows the parser's reason. Accepted rows
    // expect the text to stay empty.
    QCOMPARE(refusal, error);
    QCOMPARE(secret.has_value(), !key.isEmpty());
    if (secret) {
        QCOMPARE(secret->key, key);
        QCOMPARE(secret->legacy, legacy);
    }
}

void TestWebhookPoster::post_data()
{
    QTest::addColumn<int>("status"); // 0: the receiver never answers
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("detail");
    // The two body rows lie at the limit and one byte past it. The expected text spells out 4096,
    // so a change of the constant needs a change there too.
    const int most = int(WebhookPoster::MaxReplyBodyBytes);
    QTest::newRow("200") << 200 << 0 << true << "HTTP 200";
    QTest::newRow("204") << 204 << 0 << true << "HTTP 204";
    QTest::newRow("200, the longest body read") << 200 << most << true << "HTTP 200";
    QTest::newRow("200, a body too long to read")
        << 200 << most + 1 << false << "HTTP 200 with a body over 4096 bytes";
    QTest::newRow("redirect") << 302 << 0 << false << "HTTP 302";
    QTest::newRow("not found") << 404 << 0 << false << "HTTP 404";
    QTest::newRow("server error") << 503 << 0 << false << "HTTP 503";
    // The 300 in the text is the timeout that post() gives the poster; the two must change
    // together.
    QTest::newRow("no answer in time") << 0 << 0 << false << "no answer within 300 ms";
}

void TestWebhookPoster::post()
{
    QFETCH(int, status);
    QFETCH(int, bodyBytes);
    QFETCH(bool, delivered);
    QFETCH(QString, detail);
    // Both lists come before the receiver, whose handler refers to them, so they outlive it.
    QList<HttpRequest> received;
    // Keeps the responder of a request that gets no answer, so the request stays open until the
    // poster gives up.
    QList<HttpResponder> unanswered;
    HttpServer receiver([&](const HttpRequest &request, const HttpResponder &responder) {
        received.append(request);
        HttpReply reply;
        reply.status = status;
        reply.body = QByteArray(bodyBytes, 'x');
        // Gives the 302 row a target. A poster that followed it would send a second request, and
        // the test allows one.
        reply.headers.append(std::pair{QByteArray("Location"), QByteArray("/elsewhere")});
        if (status == 0)
            unanswered.append(responder);
        else
            responder.reply(reply);
    });
    QVERIFY2(receiver.listen(QHostAddress::LocalHost, 0, {}), qPrintable(receiver.errorString()));

    QNetworkAccessManager network;
    // Two different values, so a header signed with the wrong one of them fails its comparison.
    const PushSecret secret{"the key", "the secret"};
    WebhookPoster poster(&network, {LoopbackUrl("http", receiver.serverPort()), secret, 300, {}},
                         m_clock);
    QSignalSpy finished(&poster, &WebhookPoster::finished);
    const QByteArray body = R"({"from":"10086","text":"你好"})";
    poster.post("msg_in-1", body);
    // The outcome arrives through the event loop that wait() runs, so the poster must still be
    // busy here.
    QVERIFY(poster.isBusy());
    // Far longer than the poster's 300 ms, so in the unanswered row it is the poster that gives up
    // and not the spy.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toBool(), delivered);
    // Looks for the detail as a part of the text, in either case, so further words around it do no
    // harm.
    QVERIFY2(finished.first().at(1).toString().contains(detail, Qt::CaseInsensitive),
             qPrintable(finished.first().at(1).toString()));
    QVERIFY(!poster.isBusy());

    // Holds for the unanswered row too: its request arrived and was recorded.
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().method, "POST");
    QCOMPARE(received.first().path, QStringLiteral("/incoming"));
    QCOMPARE(received.first().body, body);
    QCOMPARE(received.first().headers.value("content-type"), "application/json");
    const QHash<QByteArray, QByteArray> &headers = received.first().headers;
    // The older header signs the body alone with the legacy secret; webhook-signature below signs
    // id, timestamp and body with the key.
    QCOMPARE(headers.value("x-telvor-signature"), SignatureHeaderValue(body, secret.legacy));
    QCOMPARE(headers.value("webhook-id"), "msg_in-1");
    // The header carries whole seconds: 1999 ms would give 1. The signature covers the same
    // number, so both must come from one reading.
    const qint64 timestamp = m_clock.nowMs() / 1000;
    QCOMPARE(headers.value("webhook-timestamp"), QByteArray::number(timestamp));
    QCOMPARE(headers.value("webhook-signature"),
             WebhookSignature("msg_in-1", timestamp, body, secret.key));
}

// A 200 whose body goes on for ever is no receipt: only an answer that ends is one.
void TestWebhookPoster::unendingReply_data()
{
    QTest::addColumn<PushReceiver::Reply>("reply");
    QTest::addColumn<QString>("detail");
    // The fast body passes the size limit before the time is up; the trickling one stays under it,
    // so the timeout has to end it.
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
    WebhookPoster poster(&network, PosterSettings(LoopbackUrl("http", receiver.port()), "s", 300),
                         m_clock);
    QSignalSpy finished(&poster, &WebhookPoster::finished);
    poster.post("msg_in-1", "{}");
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), detail);
    QVERIFY(!poster.isBusy());
}

void TestWebhookPoster::nobodyListening()
{
    const UnlistenedTcpPort unlistened;
    QNetworkAccessManager network;
    WebhookPoster poster(
        &network, PosterSettings(LoopbackUrl("http", unlistened.port()), "s", 5000), m_clock);
    QSignalSpy finished(&poster, &WebhookPoster::finished);
    poster.post("msg_in-1", "{}");
    QVERIFY(finished.wait(10000));
    // The wording is left open, as the attempt may end by a refusal or by the 5000 ms timeout;
    // either way some reason must be given.
    QCOMPARE(finished.first().at(0).toBool(), false);
    QVERIFY(!finished.first().at(1).toString().isEmpty());
}

// An https:// receiver whose certificate a private authority signed is trusted when that
// authority is given, and only then.
void TestWebhookPoster::trustedAuthorities_data()
{
    QTest::addColumn<QString>("authorities"); // "", the system's
    QTest::addColumn<bool>("delivered");
    QTest::newRow("the receiver's") << m_authority.authorityFile() << true;
    QTest::newRow("another") << m_authority.otherAuthorityFile() << false;
    QTest::newRow("the system's") << QString() << false;
}

void TestWebhookPoster::trustedAuthorities()
{
    QFETCH(QString, authorities);
    QFETCH(bool, delivered);
    const QSslConfiguration tls = m_authority.receiverTls();
    // Without a certificate or key every handshake would fail, and the rows that expect no
    // delivery would pass for the wrong reason.
    QVERIFY(!tls.localCertificate().isNull() && !tls.privateKey().isNull());
    PushReceiver receiver;
    QVERIFY(receiver.listenTls(tls));

    QNetworkAccessManager network;
    const QList<QSslCertificate> trusted =
        authorities.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(authorities);
    // fromPath() gives an empty list for a file it cannot read, and an empty list stands for the
    // system's authorities. Without this check the "another" row could turn into the system row
    // unnoticed.
    QCOMPARE(trusted.isEmpty(), authorities.isEmpty());
    WebhookPoster poster(&network,
                         PosterSettings(LoopbackUrl("https", receiver.port()), "s", 10000, trusted),
                         m_clock);
    QSignalSpy finished(&poster, &WebhookPoster::finished);
    poster.post("msg_in-1", "{}");
    QVERIFY(finished.wait(20000));
    QVERIFY2(finished.first().at(0).toBool() == delivered,
             qPrintable(finished.first().at(1).toString()));
    // An untrusted certificate must end the exchange in the handshake, before the body or its
    // signatures reach the receiver.
    QCOMPARE(receiver.requests.size(), delivered ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestWebhookPoster)
#include "tst_webhookposter.moc"
