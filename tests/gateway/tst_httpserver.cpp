/*
 * Runs an HttpServer and raw socket clients against each other over loopback and checks what comes
 * out at both ends: the requests the handler gets, the bytes the client receives, and when
 * connections are closed. Server and clients share the test's one thread, so nothing moves unless
 * the event loop runs; the QTRY_ macros run it while they wait. Most tests go through TestServer,
 * which records requests and can keep responders so that a test picks the moment of the answer.
 * Timing tests shorten one limit to a second or so and wait up to 15 seconds for the close, which
 * leaves room for a slow machine.
 */
#include "gateway/http/httpserver.h"
#include "tests/gateway/rawclient.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

// Qt Test calls the private slots in the order they are declared. A slot whose name ends in _data
// is not a test: it fills the table for the slot of the same name without the suffix, which then
// runs once per row.
class TestHttpServer : public QObject
{
    Q_OBJECT
private slots:
    void requestReachesHandler();
    void listensOnIpv6Loopback();
    void runsOnTheCallersThreadAlone();
    void answerGivenLater();
    void answerAfterClientLeftDoesNothing();
    void bodyLimit_data();
    void bodyLimit();
    void hugeBodyRefusedWithFlatMemory_data();
    void hugeBodyRefusedWithFlatMemory();
    void headerSectionLimit_data();
    void headerSectionLimit();
    void idleClientClosed_data();
    void idleClientClosed();
    void tricklingRequestClosedAtDeadline_data();
    void tricklingRequestClosedAtDeadline();
    void slowSecondRequestClosedAtDeadline();
    void idleBetweenRequestsFollowsIdleTimeout();
    void heldAnswerOutlivesDeadline();
    void headerSectionDeadline_data();
    void headerSectionDeadline();
    void connectionCap();
    void connectionsPerClient();
    void stopListeningFinishesRequestsInProgress();
    void addressInUse();
    void errorBody();
};

namespace {

// A server on a port of loopback whose handler records each request and answers at once,
// or keeps the responder when holdAnswers is set.
struct TestServer
{
    // The handler captures this, so a TestServer must stay where it was built. Listening starts in
    // the constructor's body, when all members exist, so no request can reach the lists before
    // they are constructed. Port 0 lets the system pick a free port, which tests read back with
    // serverPort().
    explicit TestServer(const HttpServer::Limits &limits = {})
        : server([this](const HttpRequest &request, const HttpResponder &responder) {
              requests.append(request);
              if (holdAnswers) {
                  held.append(responder);
                  return;
              }
              HttpReply reply;
              // Echoes at most 16 bytes, so a request at the body limit still gets a short answer.
              reply.body = "handled " + request.body.left(16);
              reply.headers.append(std::pair{QByteArray("X-Test"), QByteArray("yes")});
              responder.reply(reply);
          })
    {
        listening = server.listen(QHostAddress::LocalHost, 0, limits);
    }

    // Declared before held and therefore destroyed after it: the responders kept in the list are
    // gone before the server is.
    HttpServer server;
    bool listening = false;
    // Read for each request as it arrives, so a test may flip it midway; responders already kept
    // stay unanswered until the test replies through them.
    bool holdAnswers = false;
    QList<HttpRequest> requests;
    QList<HttpResponder> held;
};

// Linux lists one directory per thread of the process under /proc/self/task, so counting the
// entries counts the threads.
int ThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// Physical memory the process holds now, or -1 if it can't be read. The kernel gives the figure in
// kB: a line "VmRSS:  1234 kB" is cut to "1234 kB", then to 1234, and returned as 1263616.
qint64 ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Only the head of a request; the caller sends the body itself, and may send less than declared.
// For a chunked body bodyBytes is not used, so the server can't learn the size in advance.
QByteArray Post(qint64 bodyBytes, RawClient::Body kind)
{
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (kind == RawClient::Body::Chunked
                ? QByteArray("Transfer-Encoding: chunked\r\n")
                : "Content-Length: " + QByteArray::number(bodyBytes) + "\r\n") +
           "\r\n";
}

// Sends one byte at a time, far more often than the idle timeout, for as long as it runs:
// an endless header line, or the rest of a body declared longer than it will ever be.
class Trickle
{
public:
    // The client's socket is the context object, so the connection goes away with it. The lambda
    // keeps a reference to the client, so the tests declare the Trickle after its client. One byte
    // goes out every 100 ms, about ten a second, and only while the event loop runs.
    explicit Trickle(RawClient &client)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &client.socket,
                         [&client] { client.send("a"); });
        m_timer.start(100);
    }

private:
    QTimer m_timer;
};

// A deadline well under the idle timeout, so that only the deadline can close a trickle.
HttpServer::Limits ShortDeadline()
{
    HttpServer::Limits limits;
    limits.requestDeadlineSeconds = 1;
    return limits;
}

} // namespace

void TestHttpServer::requestReachesHandler()
{
    TestServer test;
    QVERIFY(test.listening);
    RawClient client(test.server.serverPort());
    // Covers decoding in one request: the path holds the UTF-8 bytes of one character
    // percent-encoded, "to" occurs twice and once hides a plus sign as %2B, and X-Twice is sent as
    // two header lines.
    client.send("GET /v1/messages/%E4%BD%A0?to=%2B1&to=2&limit=5 HTTP/1.1\r\nHost: x\r\n"
                "Authorization: Bearer abc\r\nX-Twice: a\r\nX-Twice: b\r\n\r\n");
    QTRY_COMPARE(client.status(), 200);
    QTRY_VERIFY(client.replyBody().startsWith("handled"));
    QVERIFY(client.received.contains("X-Test: yes"));
    QVERIFY(client.received.contains("Content-Type: application/json"));
    QCOMPARE(test.requests.size(), 1);
    const HttpRequest &request = test.requests.first();
    QCOMPARE(request.method, "GET");
    QCOMPARE(request.path, QStringLiteral("/v1/messages/你"));
    // Full decoding is asked for because QUrlQuery's default form would leave %2B encoded, and the
    // first value would not compare equal to "+1".
    QCOMPARE(request.query.allQueryItemValues(QStringLiteral("to"), QUrl::FullyDecoded),
             QStringList({"+1", "2"}));
    QCOMPARE(request.query.queryItemValue(QStringLiteral("limit")), QStringLiteral("5"));
    // Headers are looked up by lower-case name, whatever case the client used; repeated lines
    // arrive as one value joined by a comma and a space, in the order sent.
    QCOMPARE(request.headers.value("authorization"), "Bearer abc");
    QCOMPARE(request.headers.value("x-twice"), "a, b");
    QCOMPARE(request.peer, QHostAddress(QHostAddress::LocalHost));
}

void TestHttpServer::listensOnIpv6Loopback()
{
    // Declared before the server, whose handler refers to it, so it outlives that handler.
    QList<QHostAddress> peers;
    HttpServer server([&](const HttpRequest &request, const HttpResponder &responder) {
        peers.append(request.peer);
        responder.reply(HttpReply());
    });
    QVERIFY2(server.listen(QHostAddress::LocalHostIPv6, 0, {}), qPrintable(server.errorString()));
    RawClient client(server.serverPort(), QHostAddress::LocalHostIPv6);
    client.send("GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n");
    QTRY_COMPARE(client.status(), 200);
    QCOMPARE(peers, QList<QHostAddress>{QHostAddress(QHostAddress::LocalHostIPv6)});
}

void TestHttpServer::runsOnTheCallersThreadAlone()
{
    // Counted before the server exists, so a thread started by constructing it, listening or
    // serving, and still running after the answer, would show as a difference at the end.
    const int threads = ThreadCount();
    QThread *handlerThread = nullptr;
    HttpServer server([&](const HttpRequest &, const HttpResponder &responder) {
        handlerThread = QThread::currentThread();
        responder.reply(HttpReply());
    });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0, {}));
    RawClient client(server.serverPort());
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE(client.status(), 200);
    QCOMPARE(handlerThread, QThread::currentThread());
    QCOMPARE(ThreadCount(), threads);
}

void TestHttpServer::answerGivenLater()
{
    TestServer test;
    test.holdAnswers = true;
    RawClient client(test.server.serverPort());
    // The body is exactly the five bytes declared, so the request is complete and reaches the
    // handler although no answer is given yet.
    client.send(Post(5, RawClient::Body::Sized) + "hello");
    QTRY_COMPARE(test.held.size(), 1);
    QCOMPARE(test.requests.first().body, "hello");
    HttpReply reply;
    reply.status = 202;
    reply.body = "later";
    test.held.first().reply(reply);
    // Only the first reply through a responder counts. The second is made before the event loop
    // runs again, and the client must still see 202 and "later".
    test.held.first().reply(JsonErrorReply(500, QStringLiteral("twice"), QString()));
    QTRY_COMPARE(client.status(), 202);
    QTRY_COMPARE(client.replyBody(), "later");

    // The connection goes on with its next request.
    client.received.clear();
    client.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
    // The second request brings a responder of its own; the first one, already used, stays in the
    // list, so the new one is the last.
    QTRY_COMPARE(test.held.size(), 2);
    test.held.last().reply(reply);
    QTRY_COMPARE(client.status(), 202);
}

void TestHttpServer::answerAfterClientLeftDoesNothing()
{
    TestServer test;
    test.holdAnswers = true;
    {
        // The inner scope destroys the client while its request is still held, so the reply below
        // goes to a connection whose other end has left.
        RawClient client(test.server.serverPort());
        client.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_COMPARE(test.held.size(), 1);
    }
    test.held.first().reply(HttpReply());
    test.holdAnswers = false;
    // A fresh connection that gets its answer shows that the late reply did not disturb the
    // server.
    RawClient next(test.server.serverPort());
    next.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE(next.status(), 200);
}

void TestHttpServer::bodyLimit_data()
{
    QTest::addColumn<RawClient::Body>("kind");
    QTest::addColumn<qint64>("bodyBytes");
    QTest::addColumn<int>("status");
    // Taken from the default limits, which the TestServer in bodyLimit() also uses, so the rows
    // move along if the default changes. The limit is inclusive: exactly maxBodyBytes passes, one
    // byte more gives 413.
    const qint64 limit = HttpServer::Limits().maxBodyBytes;
    for (const auto &[kind, name] : {std::pair{RawClient::Body::Sized, "sized"},
                                     std::pair{RawClient::Body::Chunked, "chunked"}}) {
        QTest::addRow("%s, empty", name) << kind << qint64(0) << 200;
        QTest::addRow("%s, at the limit", name) << kind << limit << 200;
        QTest::addRow("%s, one byte over", name) << kind << limit + 1 << 413;
    }
}

void TestHttpServer::bodyLimit()
{
    QFETCH(RawClient::Body, kind);
    QFETCH(qint64, bodyBytes);
    QFETCH(int, status);
    TestServer test;
    RawClient client(test.server.serverPort());
    client.send(Post(bodyBytes, kind));
    client.sendBody(kind, bodyBytes);
    QTRY_COMPARE(client.status(), status);
    if (status == 200) {
        QTRY_COMPARE(test.requests.size(), 1);
        QCOMPARE(test.requests.first().body.size(), bodyBytes);
        return;
    }
    // Retried, because the status line can arrive before the JSON body is complete.
    QTRY_COMPARE(QJsonDocument::fromJson(client.replyBody())["error"]["code"].toString(),
                 QStringLiteral("body-too-large"));
    // A refused body ends the connection, and the handler never hears of the request.
    QTRY_VERIFY(client.closed);
    QVERIFY(test.requests.isEmpty());
    // Also a refusal written while the body is still arriving has the headers of every answer.
    for (const char *header :
         {"\r\nX-Content-Type-Options: nosniff\r\n", "\r\nReferrer-Policy: no-referrer\r\n"}) {
        QVERIFY2(client.received.contains(header), client.received.constData());
    }
}

void TestHttpServer::hugeBodyRefusedWithFlatMemory_data()
{
    QTest::addColumn<RawClient::Body>("kind");
    QTest::newRow("by Content-Length") << RawClient::Body::Sized;
    QTest::newRow("chunked") << RawClient::Body::Chunked;
}

void TestHttpServer::hugeBodyRefusedWithFlatMemory()
{
    QFETCH(RawClient::Body, kind);
    // 1073741824 bytes, sent by a client in this same process, so the memory measured below
    // includes whatever the client buffers.
    constexpr qint64 gibibyte = qint64(1) << 30;
    TestServer test;
    const qint64 before = ResidentBytes();
    RawClient client(test.server.serverPort());
    client.send(Post(gibibyte, kind));
    client.sendBody(kind, gibibyte);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 60000);
    QCOMPARE(client.status(), 413);
    // The refusal has to come while the body is still under way; a server that read everything
    // first and then answered 413 would fail here.
    QVERIFY2(client.bodySent < gibibyte, "the server took the whole body");
    const qint64 growth = ResidentBytes() - before;
    // 64 MiB is a sixteenth of the body: enough for ordinary buffers on both sides, too little for
    // a server that gathers the body before refusing it.
    QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QStringLiteral("grew %1 bytes").arg(growth)));
    QVERIFY(test.requests.isEmpty());
}

void TestHttpServer::headerSectionLimit_data()
{
    QTest::addColumn<int>("headerBytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code"); // of the JSON error body; empty: any body
    const int limit = HttpServer::Limits().maxHeaderBytes;
    // The number is the length of the filler value alone; the rest of the header section adds 39
    // bytes. This row thus totals 985 bytes under the limit, and a filler as long as the limit
    // ends up 39 bytes over it.
    QTest::newRow("well under the limit") << limit - 1024 << 200 << QString();
    QTest::newRow("just over the limit") << limit << 431 << "headers-too-large";
    QTest::newRow("far over the limit") << 4 * limit << 431 << QString();
}

void TestHttpServer::headerSectionLimit()
{
    QFETCH(int, headerBytes);
    QFETCH(int, status);
    QFETCH(QString, code);
    TestServer test;
    RawClient client(test.server.serverPort());
    client.send("GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + QByteArray(headerBytes, 'h') +
                "\r\n\r\n");
    QTRY_COMPARE(client.status(), status);
    // An oversized header section is answered without the handler being called.
    QCOMPARE(test.requests.size(), status == 200 ? 1 : 0);
    if (!code.isEmpty())
        QTRY_COMPARE(QJsonDocument::fromJson(client.replyBody())["error"]["code"].toString(), code);
}

void TestHttpServer::idleClientClosed_data()
{
    // One row for each stage at which a client can fall silent: before the first byte, inside the
    // header section, and inside the body, with 9 of 100 declared bytes sent.
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("half a header section") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n");
    QTest::newRow("part of a body") << Post(100, RawClient::Body::Sized) + "only this";
}

void TestHttpServer::idleClientClosed()
{
    QFETCH(QByteArray, sent);
    HttpServer::Limits limits;
    limits.idleTimeoutSeconds = 1;
    TestServer test(limits);
    RawClient client(test.server.serverPort());
    client.send(sent);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 15000);
    QVERIFY(test.requests.isEmpty());
}

void TestHttpServer::tricklingRequestClosedAtDeadline_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("header section") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    // At about ten bytes a second this body would take some 100 seconds, far beyond the 15 the
    // test waits, so it can't complete by itself.
    QTest::newRow("body") << Post(1000, RawClient::Body::Sized);
}

void TestHttpServer::tricklingRequestClosedAtDeadline()
{
    QFETCH(QByteArray, start);
    TestServer test(ShortDeadline());
    RawClient slow(test.server.serverPort());
    slow.send(start);
    Trickle trickle(slow);

    // Another connection is served meanwhile.
    RawClient other(test.server.serverPort());
    other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE(other.status(), 200);

    QTRY_VERIFY_WITH_TIMEOUT(slow.closed, 15000);
    // At the deadline the connection is closed without an answer, not even an error status. The
    // one recorded request is the other client's.
    QCOMPARE(slow.received, QByteArray());
    QCOMPARE(test.requests.size(), 1);
}

void TestHttpServer::slowSecondRequestClosedAtDeadline()
{
    // The deadline holds for later requests on a kept connection too: the first is answered in
    // time, and the second, which never ends its header section, is cut off.
    TestServer test(ShortDeadline());
    RawClient client(test.server.serverPort());
    client.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE(client.status(), 200);
    client.send("GET /second HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    Trickle trickle(client);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 15000);
    QCOMPARE(test.requests.size(), 1);
}

void TestHttpServer::idleBetweenRequestsFollowsIdleTimeout()
{
    HttpServer::Limits limits;
    limits.idleTimeoutSeconds = 1;
    TestServer test(limits);
    RawClient client(test.server.serverPort());
    client.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE(client.status(), 200);
    // The answer itself must not close the connection; it stays open for a next request until the
    // idle timeout of one second runs out.
    QVERIFY(!client.closed);
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, 15000);
    QCOMPARE(test.requests.size(), 1);
}

void TestHttpServer::heldAnswerOutlivesDeadline()
{
    // The deadline covers the arrival of a request, not the time its answer takes: a request that
    // is in completely may be held beyond it and is still answered.
    TestServer test(ShortDeadline());
    test.holdAnswers = true;
    RawClient held(test.server.serverPort());
    held.send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE(test.held.size(), 1);

    // Once a connection accepted later is past its deadline, so is the held one's.
    RawClient slow(test.server.serverPort());
    slow.send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    Trickle trickle(slow);
    QTRY_VERIFY_WITH_TIMEOUT(slow.closed, 15000);

    QVERIFY(!held.closed);
    test.held.first().reply(HttpReply());
    QTRY_COMPARE(held.status(), 200);
}

void TestHttpServer::headerSectionDeadline_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("trickle");
    QTest::addColumn<QString>("notice"); // empty: closed without one
    // Each row names the limit expected to act. A trickled header section meets the 1 s header
    // deadline. In the body row the header section is complete at once, so only the 3 s deadline
    // for the whole request is left to close it.
    QTest::newRow("header section trickled")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ") << true
        << "http: a connection from 127.0.0.1 closed: its header section was not in within 1 s";
    QTest::newRow("body trickled")
        << Post(1000, RawClient::Body::Sized) << true
        << "http: a connection from 127.0.0.1 closed: its request was not in within 3 s";
    QTest::newRow("nothing sent") << QByteArray() << false << QString();
}

// The header section has a deadline of its own, shorter than the whole request's; closing a
// connection that never began a request is no news.
void TestHttpServer::headerSectionDeadline()
{
    QFETCH(QByteArray, start);
    QFETCH(bool, trickle);
    QFETCH(QString, notice);
    HttpServer::Limits limits;
    limits.headerDeadlineSeconds = 1;
    limits.requestDeadlineSeconds = 3;
    TestServer test(limits);
    // Set up before the client connects, so no notice is missed. As the checks below read them, a
    // notice's arguments are its kind, the peer's address and the full text.
    QSignalSpy notices(&test.server, &HttpServer::noticed);
    RawClient slow(test.server.serverPort());
    slow.send(start);
    // A Trickle starts sending as soon as it is constructed, so the optional stays empty for the
    // row that must send nothing. It is declared after the client and so is destroyed before it.
    std::optional<Trickle> trickling;
    if (trickle)
        trickling.emplace(slow);
    QTRY_VERIFY_WITH_TIMEOUT(slow.closed, 15000);
    QCOMPARE(slow.received, QByteArray());
    // The library may add its own words on the connection's end.
    QList<QVariantList> closings;
    std::copy_if(notices.begin(), notices.end(), std::back_inserter(closings),
                 [](const QVariantList &each) { return each.at(0) == "connection closed"; });
    if (notice.isEmpty()) {
        QCOMPARE(closings.size(), 0);
        return;
    }
    QCOMPARE(closings.size(), 1);
    QCOMPARE(closings.first().at(1).toString(), "127.0.0.1");
    QCOMPARE(closings.first().at(2).toString(), notice);
}

void TestHttpServer::connectionCap()
{
    HttpServer::Limits limits;
    limits.maxConnections = 2;
    TestServer test(limits);
    // Held by pointer so that the test can end this connection midway and free its place.
    auto first = std::make_unique<RawClient>(test.server.serverPort());
    RawClient second(test.server.serverPort());
    // Neither request has the blank line that ends a header section, so both connections stay
    // open, unfinished, and fill the cap of two.
    first->send("GET /first HTTP/1.1\r\nHost: x\r\n");
    second.send("GET /second HTTP/1.1\r\nHost: x\r\n");
    RawClient third(test.server.serverPort());
    third.send("GET /third HTTP/1.1\r\nHost: x\r\n\r\n");

    // The second connection is served meanwhile; the third waits, unaccepted.
    second.send("\r\n");
    QTRY_COMPARE(second.status(), 200);
    QCOMPARE(test.requests.size(), 1);
    // The second client has its answer but its connection is still open and still counts, so the
    // third gets nothing yet.
    QCOMPARE(third.received, QByteArray());

    // Ending the first connection frees a place. The third client's request, sent long before, is
    // then taken up without the client doing anything more.
    first.reset();
    QTRY_COMPARE(third.status(), 200);
    QCOMPARE(test.requests.last().path, QStringLiteral("/third"));
}

// One address at its cap is refused more, at once; every other address is served meanwhile.
void TestHttpServer::connectionsPerClient()
{
    HttpServer::Limits limits;
    limits.maxConnectionsPerClient = 2;
    TestServer test(limits);
    test.holdAnswers = true;
    QSignalSpy notices(&test.server, &HttpServer::noticed);
    const quint16 port = test.server.serverPort();
    const QHostAddress greedy(QStringLiteral("127.0.0.2"));
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < limits.maxConnectionsPerClient; ++i) {
        held.push_back(std::make_unique<RawClient>(port, QHostAddress::LocalHost, greedy));
        held.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
        // Waiting for each request to reach the handler makes sure the server has counted both
        // connections before the next one is tried.
        QTRY_COMPARE(test.held.size(), i + 1);
    }
    QCOMPARE(test.requests.first().peer, greedy);

    RawClient refused(port, QHostAddress::LocalHost, greedy);
    refused.send("GET /refused HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY(refused.closed);
    // Unlike a connection over the total cap, which waits, one over the cap per address is closed
    // at once, without an HTTP answer and with a notice.
    QCOMPARE(refused.received, QByteArray());
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.first().at(0).toString(), "connection refused");
    QCOMPARE(notices.first().at(1).toString(), "127.0.0.2");
    QCOMPARE(notices.first().at(2).toString(),
             "http: a connection from 127.0.0.2 refused: 2 are open from there");

    test.holdAnswers = false;
    RawClient other(port);
    other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE(other.status(), 200);

    // Once one of its connections ends, the address may open another; until the server has
    // seen the end, a new one is still refused, so it tries again. (A connection whose answer
    // is held is not looked at meanwhile, so its end is seen only after the answer.)
    for (const HttpResponder &responder : std::as_const(test.held))
        responder.reply(HttpReply());
    QTRY_COMPARE(held.front()->status(), 200);
    held.front().reset();
    std::unique_ptr<RawClient> again;
    // QTRY_VERIFY calls this again and again with the event loop running in between. A call opens
    // a connection only if there is none or the last was closed; otherwise it just looks whether
    // the answer has come. A refused attempt is thus replaced on the next call.
    const auto servedAgain = [&] {
        if (!again || again->closed) {
            again = std::make_unique<RawClient>(port, QHostAddress::LocalHost, greedy);
            again->send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        return again->status() == 200;
    };
    QTRY_VERIFY(servedAgain());
    QCOMPARE(test.requests.last().path, QStringLiteral("/again"));
}

void TestHttpServer::stopListeningFinishesRequestsInProgress()
{
    TestServer test;
    test.holdAnswers = true;
    const quint16 port = test.server.serverPort();
    RawClient client(port);
    client.send("GET /in-progress HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE(test.held.size(), 1);
    // Stops new connections only: the late client ends up closed, while the request already with
    // the handler can still be answered on its own connection.
    test.server.stopListening();

    RawClient late(port);
    QTRY_VERIFY(late.closed);
    test.held.first().reply(HttpReply());
    QTRY_COMPARE(client.status(), 200);
}

void TestHttpServer::addressInUse()
{
    // Takes a port first, so that listening on the same one must fail. The error text has to name
    // the port, and serverPort() stays 0 after the failure.
    QTcpServer occupant;
    QVERIFY2(occupant.listen(QHostAddress::LocalHost), qPrintable(occupant.errorString()));
    HttpServer server([](const HttpRequest &, const HttpResponder &) {});
    QVERIFY(!server.listen(QHostAddress::LocalHost, occupant.serverPort(), {}));
    QVERIFY2(server.errorString().contains(QString::number(occupant.serverPort())),
             qPrintable(server.errorString()));
    QCOMPARE(server.serverPort(), quint16(0));
}

void TestHttpServer::errorBody()
{
    const HttpReply reply =
        JsonErrorReply(404, QStringLiteral("not-found"), QStringLiteral("没有"));
    QCOMPARE(reply.status, 404);
    QCOMPARE(reply.contentType, "application/json");
    QCOMPARE(reply.body, QByteArray(R"({"error":{"code":"not-found","message":"没有"}})"));
}

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
