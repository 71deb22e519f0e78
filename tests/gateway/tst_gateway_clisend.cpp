// telvor send --gateway, the real program against a real telvor-gateway and telvor-sim on
// loopback: the exit code for each way a message ends, refusals, a gateway that cannot be
// reached, one that stops answering and one killed while telvor waits, the environment, and
// HTTPS with a private certificate authority.
#include "tests/cli/telvorprocess.h"
#include "tests/gateway/gatewaytest.h"
#include "tests/gateway/privateauthority.h"
#include "tests/gateway/sqlitewritelock.h"

#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {

// The run's lines with the last word of the one for number.
QString FinalLine(const TelvorProcess &telvor, const QString &number)
{
    // The space after the number keeps "1001" from matching a line of "10010". Later lines
    // overwrite earlier ones, so "1001 1 queued" gives way to "1001 1 sent"; with no line for the
    // number the result is a null string, which fails the caller's comparison.
    QString last;
    for (const QString &line : telvor.lines()) {
        if (line.startsWith(number + u' ')) {
            last = line;
        }
    }
    return last;
}

} // namespace

// Each test starts its own gateway, runs telvor against it as a child process and then checks
// three sides: telvor's exit code and lines, the gateway's store over HTTP, and the requests the
// simulator logged. The data functions supply the rows, and init() and cleanup() run around every
// row.
class TestGatewayCliSend : public GatewayTest
{
    Q_OBJECT
private slots:
    // The variables a shell may export for telvor would reach every telvor run here.
    void initTestCase()
    {
        qunsetenv("TELVOR_GATEWAY");
        qunsetenv("TELVOR_TOKEN_FILE");
    }
    // SQLite, not PostgreSQL: storeAway() locks the database file telvor.db itself.
    void init() { prepare(false); }
    void cleanup();
    void finalStatus_data();
    void finalStatus();
    void withoutWaitPrintsTheIds();
    void json();
    void refused_data();
    void refused();
    void unreachable_data();
    void unreachable();
    void storeAway_data();
    void storeAway();
    void timedOut();
    void retryAfterTimeoutSendsOnce();
    void killedWhileWaiting();
    void cancelledWhileWaiting();
    void environment_data();
    void environment();
    void https_data();
    void https();

private:
    QString gatewayUrl() const
    {
        // The port is that of the gateway now running, so the tests start the gateway before they
        // ask for its URL or arguments.
        return QStringLiteral("http://127.0.0.1:%1").arg(m_gateway->httpPort);
    }
    // --gateway and --token-file for the test's gateway.
    QStringList gatewayArguments()
    {
        // A token file already there is used as it stands.
        if (!QFile::exists(path("token"))) {
            static_cast<void>(WriteFile(path("token"), Token + "\n"));
        }
        // https() rewrites the element at index 1, so the URL has to stay second in this list.
        return {"--gateway", gatewayUrl(), "--token-file", path("token")};
    }
    void signalGateway(int signal)
    {
        // A failed QCOMPARE returns from this helper only, not from the test that called it, and
        // leaves m_stopped as it was.
        QCOMPARE(::kill(pid_t(m_gateway->processId()), signal), 0);
        m_stopped = signal == SIGSTOP;
    }
    // -1 while the gateway cannot list them.
    int storedMessages()
    {
        // Since -1 equals no count a test expects, QTRY_COMPARE keeps polling through it, and a
        // result of 0 proves that the gateway did answer with an empty list.
        const HttpAnswer answer = m_http.get("/v1/messages");
        return answer.status == 200 ? int(answer.json().value("messages").toArray().size()) : -1;
    }

    // True from a SIGSTOP until the SIGCONT that ends it; cleanup() relies on it.
    bool m_stopped = false;
};

void TestGatewayCliSend::cleanup()
{
    // Runs after a failed test too, and timedOut() leaves the gateway stopped even when it passes.
    // A stopped process does not handle a request to terminate until it is continued, so it is
    // resumed before clear().
    if (m_stopped) {
        signalGateway(SIGCONT);
    }
    clear();
}

void TestGatewayCliSend::finalStatus_data()
{
    // With moduleUp false nothing listens at the module's address, so simArguments go unused and
    // the message cannot leave the queue by being sent.
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<bool>("moduleUp");
    QTest::addColumn<QStringList>("telvorArguments");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("sent") << QStringList{} << true << QStringList{} << "sent" << 0;
    // The simulator's failure code selects the reason, and the reason telvor's exit code: fail=1
    // gives 1, fail=0 gives 3, fail=2 gives 4 and fail=3 gives 5.
    QTest::newRow("module failed")
        << QStringList{"--reply", "fail=1"} << true << QStringList{} << "failed module-failed" << 1;
    QTest::newRow("too long") << QStringList{"--reply", "fail=0"} << true << QStringList{}
                              << "failed too-long" << 3;
    QTest::newRow("mobile network timed out") << QStringList{"--reply", "fail=2"} << true
                                              << QStringList{} << "failed module-timeout" << 4;
    QTest::newRow("module busy") << QStringList{"--reply", "fail=3"} << true << QStringList{}
                                 << "failed module-busy" << 5;
    // The simulator takes the request and never replies, so the gateway's answer timeout of 1
    // decides the status.
    QTest::newRow("unknown") << QStringList{"--reply", "none"} << true << QStringList{} << "unknown"
                             << 9;
    // The message can only run out of its validity here, because there is no module to send it.
    // This end comes from the gateway, unlike the one in the next row.
    QTest::newRow("expired") << QStringList{} << false << QStringList{"--valid-for", "1"}
                             << "expired" << 10;
    // Only telvor's own wait ends after 1.5 s; the message stays in the gateway's queue, which the
    // line says in parentheses.
    QTest::newRow("wait timed out")
        << QStringList{} << false << QStringList{"--wait-timeout", "1.5"}
        << "wait-timeout (still queued)" << 12;
}

// A message the gateway ends ends telvor with the exit code of a direct send's same end.
void TestGatewayCliSend::finalStatus()
{
    QFETCH(QStringList, simArguments);
    QFETCH(bool, moduleUp);
    QFETCH(QStringList, telvorArguments);
    QFETCH(QString, line);
    QFETCH(int, exitCode);

    // One attempt makes the first failure final, and the short answer timeout keeps the row
    // without a reply quick.
    const QStringList gatewayOptions{"--max-attempts", "1", "--answer-timeout", "1"};
    QVERIFY(moduleUp ? startWithSim(simArguments, gatewayOptions)
                     : startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort()),
                                    gatewayOptions));
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--wait", "1001", "--text", "hi"} + gatewayArguments() +
                 telvorArguments);
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), exitCode);
    // value(0) yields an empty string when telvor printed nothing, so the comparison fails instead
    // of reading past the end of the list.
    QCOMPARE(telvor.lines().value(0), "1001 1 queued");
    // The fields are number, message id, then the end and its reason: the row "too long" expects
    // "1001 1 failed too-long".
    QCOMPARE(FinalLine(telvor, "1001"), "1001 1 " + line);
    // Exactly one request reaches the simulator even in the row that gets no reply, and none where
    // the module is down.
    QCOMPARE(m_sim->countLines("number=\"1001\""), moduleUp ? 1 : 0);
}

// Without --wait telvor ends once the gateway has queued the messages, one line each.
void TestGatewayCliSend::withoutWaitPrintsTheIds()
{
    // With no module to reach, the messages cannot be sent before the test reads them back, so the
    // status "queued" below is stable.
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    TelvorProcess telvor;
    // Without --text the message is the text handed to start(). The check below shows what becomes
    // of its line ends: the inner one is stored as CR LF and the last one is dropped.
    telvor.start(QStringList{"send", "1001", "+861002"} + gatewayArguments(), "two lines\nof it\n");
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 0);
    // Ids follow the order of the recipients, which is why message 2 is the one to +861002.
    QCOMPARE(telvor.lines(), QStringList({"1001 1 queued", "+861002 2 queued"}));
    const QJsonObject second = m_http.get("/v1/messages/2").json();
    QCOMPARE(second.value("to").toString(), "+861002");
    QCOMPARE(second.value("text").toString(), "two lines\r\nof it");
    QCOMPARE(second.value("status").toString(), "queued");
}

void TestGatewayCliSend::json()
{
    QVERIFY(startWithSim());
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--wait", "--json", "1001", "--text", "hi"} +
                 gatewayArguments());
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 0);
    // One object when the message is queued and one for its end. The count is checked first
    // because the next lines index the list directly.
    QCOMPARE(telvor.lines().size(), 2);
    const QJsonObject queued = QJsonDocument::fromJson(telvor.lines()[0].toUtf8()).object();
    const QJsonObject result = QJsonDocument::fromJson(telvor.lines()[1].toUtf8()).object();
    QCOMPARE(queued.value("kind").toString(), "queued");
    // The id must be a JSON string: toString() on a number would give an empty string.
    QCOMPARE(queued.value("id").toString(), "1");
    QCOMPARE(queued.value("number").toString(), "1001");
    QCOMPARE(queued.value("gateway").toString(), gatewayUrl());
    QCOMPARE(result.value("kind").toString(), "result");
    QCOMPARE(result.value("id").toString(), "1");
    QCOMPARE(result.value("result").toString(), "sent");
    QCOMPARE(result.value("status").toString(), "sent");
    QCOMPARE(result.value("module").toString(), "module");
    QCOMPARE(result.value("attempts").toInt(), 1);
    // isNull() is false for a missing key, so "reason" has to be present with the value null.
    QVERIFY(result.value("reason").isNull());
}

void TestGatewayCliSend::refused_data()
{
    QTest::addColumn<QStringList>("gatewayOptions");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("wrong token") << QStringList{} << QByteArray("not-the-token\n")
                                 << "401 unauthorized"
                                 << "unauthorized" << 14;
    // An empty token means that refused() passes no --token-file at all, rather than a file with
    // nothing in it.
    QTest::newRow("no token") << QStringList{} << QByteArray() << "401 unauthorized"
                              << "unauthorized" << 14;
    // The text sent is "a text", 6 characters against a limit of 5.
    QTest::newRow("text too long")
        << QStringList{"--max-text-length", "5", "--alert-max-length", "5"} << Token
        << "400 text-too-long"
        << "text-too-long" << 13;
    // Two recipients against room for one: the request is refused as a whole, so not even the
    // first message is stored.
    QTest::newRow("outbox full") << QStringList{"--max-queued", "1"} << Token << "429 outbox-full"
                                 << "outbox-full" << 15;
}

// A refusal names the gateway's code and message; nothing is queued.
void TestGatewayCliSend::refused()
{
    QFETCH(QStringList, gatewayOptions);
    QFETCH(QByteArray, token);
    QFETCH(QString, error);
    QFETCH(QString, line);
    QFETCH(int, exitCode);

    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort()), gatewayOptions));
    QStringList arguments{"send", "--gateway", gatewayUrl(), "1001", "1002", "--text", "a text"};
    if (!token.isEmpty()) {
        QVERIFY(WriteFile(path("token"), token));
        arguments << "--token-file" << path("token");
    }
    TelvorProcess telvor;
    telvor.start(arguments);
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), exitCode);
    // The text ends in ": " because the gateway's message follows the code, as in "429
    // outbox-full: " and then the message, whose wording is left open.
    QVERIFY2(telvor.errors().contains("the gateway refused POST " + gatewayUrl() +
                                      "/v1/messages: " + error + ": "),
             qPrintable(telvor.errors()));
    // Every recipient gets a line, with "-" where the id would stand, since no message was
    // created.
    QCOMPARE(telvor.lines(), QStringList({"1001 - " + line, "1002 - " + line}));
    QCOMPARE(storedMessages(), 0);
}

void TestGatewayCliSend::unreachable_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort());
    // The top-level domain .invalid is reserved and never resolves, so this row fails at the name
    // lookup and not at the connection.
    QTest::newRow("host not found") << QStringLiteral("http://no-such-gateway.invalid:8080");
}

void TestGatewayCliSend::unreachable()
{
    QFETCH(QString, url);

    TelvorProcess telvor;
    // One retry means two attempts. The first failure announces the retry with "(0 left)", and the
    // second ends in "giving up".
    telvor.start({"send", "--gateway", url, "--retries", "1", "1001", "--text", "hi"});
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 17);
    QVERIFY2(telvor.errors().contains("trying again in 1 s with the same Idempotency-Key (0 left)"),
             qPrintable(telvor.errors()));
    QVERIFY2(telvor.errors().contains("; giving up"), qPrintable(telvor.errors()));
    QCOMPARE(telvor.lines(), QStringList{"1001 - unreachable"});
}

void TestGatewayCliSend::storeAway_data()
{
    QTest::addColumn<bool>("back");
    QTest::addColumn<QString>("retries");
    QTest::addColumn<int>("exitCode");
    // Ten retries leave ample time for the lock to be released after the first 503.
    QTest::newRow("back while telvor retries") << true << "10" << 0;
    // With no retries the first 503 is final, and telvor ends with 15, the code it also uses for a
    // full outbox.
    QTest::newRow("away past the last retry") << false << "0" << 15;
}

// 503 while another program holds the database's write lock: the POST again with its key.
void TestGatewayCliSend::storeAway()
{
    QFETCH(bool, back);
    QFETCH(QString, retries);
    QFETCH(int, exitCode);

    QVERIFY(startWithSim());
    // Taken only once the gateway is up, so that the lock meets the POST and not the gateway's
    // start.
    SqliteWriteLock lock(path("telvor.db"));
    QVERIFY2(lock.held(), qPrintable(lock.errorText()));
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--retries", retries, "1001", "--text", "hi"} +
                 gatewayArguments());
    // Waiting for the reported 503 before releasing proves that a retry got through, not the first
    // POST.
    if (back) {
        QVERIFY2(telvor.waitForError("503 store-unavailable; trying again in 1 s with the same "
                                     "Idempotency-Key"),
                 qPrintable(telvor.transcript()));
        lock.release();
    }
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), exitCode);
    QCOMPARE(telvor.lines(), QStringList{back ? "1001 1 queued" : "1001 - store-unavailable"});
    // In the row that stays away the lock is still held here, and the gateway has to be able to
    // list its messages for the check that the refused POST left none behind.
    lock.release();
    QTRY_COMPARE(storedMessages(), back ? 1 : 0);
}

// A gateway that takes the connection and never answers.
void TestGatewayCliSend::timedOut()
{
    QVERIFY(startWithSim());
    // The kernel still completes connections to the listening socket of a stopped process, so
    // telvor connects and then waits: exit code 16, not the 17 of a refused connection.
    signalGateway(SIGSTOP);
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--timeout", "0.5", "--retries", "0", "1001", "--text", "hi"} +
                 gatewayArguments());
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 16);
    QVERIFY2(telvor.errors().contains("no answer within 0.5 s; giving up"),
             qPrintable(telvor.errors()));
    QCOMPARE(telvor.lines(), QStringList{"1001 - gateway-timeout"});
}

// The POST that timed out reaches the gateway after all; the retry with the same key gets
// its answer, and the SMS goes out once.
void TestGatewayCliSend::retryAfterTimeoutSendsOnce()
{
    QVERIFY(startWithSim());
    signalGateway(SIGSTOP);
    TelvorProcess telvor;
    telvor.start(
        QStringList{"send", "--wait", "--timeout", "1", "--retries", "10", "1001", "--text", "hi"} +
        gatewayArguments());
    QVERIFY2(telvor.waitForError("no answer within 1 s; trying again"),
             qPrintable(telvor.transcript()));
    // Continued only after telvor gave up on its first POST. That request is still waiting in the
    // socket, so the gateway can get to read both it and a retry.
    signalGateway(SIGCONT);
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 0);
    // Id 1 on both lines, one message in the store and one request at the simulator together show
    // that the repeated POST created nothing new.
    QCOMPARE(telvor.lines(), QStringList({"1001 1 queued", "1001 1 sent"}));
    QCOMPARE(storedMessages(), 1);
    QCOMPARE(m_sim->countLines("number=\"1001\""), 1);
}

void TestGatewayCliSend::killedWhileWaiting()
{
    // Without a reply the message has no final status yet when the gateway is killed.
    QVERIFY(startWithSim({"--reply", "none"}));
    TelvorProcess telvor;
    telvor.start(
        QStringList{"send", "--wait", "--timeout", "1", "--retries", "1", "1001", "--text", "hi"} +
        gatewayArguments());
    QVERIFY2(telvor.waitForLine("1001 1 queued"), qPrintable(telvor.transcript()));
    // Killing only after the simulator has the request puts the message past the queue, which the
    // last line reports as "still sending".
    QVERIFY(m_sim->waitForLine("number=\"1001\""));
    m_gateway->kill();
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 17);
    // Same exit code as for a gateway never reached, but the line carries the id, because the POST
    // had succeeded and only the GET for the status failed.
    QCOMPARE(FinalLine(telvor, "1001"), "1001 1 unreachable (still sending)");
    QVERIFY2(telvor.errors().contains("GET " + gatewayUrl() + "/v1/messages/1: "),
             qPrintable(telvor.errors()));
}

// A message cancelled on the gateway while telvor waits for it ends telvor with its own code.
void TestGatewayCliSend::cancelledWhileWaiting()
{
    // No module is reachable, so the message stays queued and can still be cancelled.
    QVERIFY(startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(ClosedPort())));
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--wait", "1001", "--text", "hi"} + gatewayArguments());
    // Message 1 exists for certain only once telvor has printed its id; an earlier DELETE could
    // find nothing.
    QVERIFY2(telvor.waitForLine("1001 1 queued"), qPrintable(telvor.transcript()));
    const HttpAnswer cancelled = m_http.request("DELETE", "/v1/messages/1", {}, {});
    QCOMPARE(cancelled.json().value("status").toString(), "cancelled");
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 11);
    QCOMPARE(FinalLine(telvor, "1001"), "1001 1 cancelled");
}

void TestGatewayCliSend::environment_data()
{
    QTest::addColumn<bool>("gatewayOption");
    QTest::newRow("TELVOR_GATEWAY and TELVOR_TOKEN_FILE") << false;
    // The variable names a closed port in this row, so exit code 0 is possible only if the option
    // is the one used.
    QTest::newRow("--gateway wins over TELVOR_GATEWAY") << true;
}

void TestGatewayCliSend::environment()
{
    QFETCH(bool, gatewayOption);

    QVERIFY(startWithSim());
    QVERIFY(WriteFile(path("token"), Token));
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort());
    TelvorProcess telvor;
    // $0 is the program, $1 the URL and $2 the token file for the variables. After "shift 2", "$@"
    // holds what is left: nothing in the first row, "--gateway" and the real URL in the second.
    // exec replaces the shell, so the exit code is telvor's own. The variables never enter the
    // test's environment.
    telvor.startThroughShell(
        "TELVOR_GATEWAY=\"$1\" TELVOR_TOKEN_FILE=\"$2\"; export TELVOR_GATEWAY TELVOR_TOKEN_FILE; "
        "shift 2; exec \"$0\" send --wait --retries 0 \"$@\" 1001 --text hi",
        gatewayOption ? QStringList{closed, path("token"), "--gateway", gatewayUrl()}
                      : QStringList{gatewayUrl(), path("token")});
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), 0);
    QCOMPARE(telvor.lines(), QStringList({"1001 1 queued", "1001 1 sent"}));
}

void TestGatewayCliSend::https_data()
{
    QTest::addColumn<bool>("caFile");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the private authority trusted") << true << 0;
    // A certificate that telvor cannot verify counts as an unreachable gateway, with the same code
    // 17 and no message queued.
    QTest::newRow("not trusted") << false << 17;
}

void TestGatewayCliSend::https()
{
    QFETCH(bool, caFile);
    QFETCH(int, exitCode);

    PrivateAuthority authority;
    QVERIFY2(authority.make(), qPrintable(authority.errorText()));
    // The gateway serves with the "receiver" key and certificate, found in the same directory as
    // the authority's file.
    const QString key = QFileInfo(authority.authorityFile()).dir().filePath("receiver.key");
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    const QString certificate = QFileInfo(key).dir().filePath("receiver.pem");
    QVERIFY(startWithSim({}, {"--tls-cert", certificate, "--tls-key", key}));
    QStringList arguments = gatewayArguments();
    // gatewayUrl() always says http, while this gateway was started with a certificate; index 1 is
    // the URL after "--gateway".
    arguments[1].replace("http://", "https://");
    if (caFile) {
        arguments << "--ca-file" << authority.authorityFile();
    }
    TelvorProcess telvor;
    telvor.start(QStringList{"send", "--retries", "0", "1001", "--text", "hi"} + arguments);
    QVERIFY2(telvor.waitForExit(), qPrintable(telvor.transcript()));
    QCOMPARE(telvor.exitCode(), exitCode);
    QCOMPARE(telvor.lines(), QStringList{caFile ? "1001 1 queued" : "1001 - unreachable"});
}

// Runs the tests under a QCoreApplication, so there is an event loop for processes and sockets but
// no display is needed.
QTEST_GUILESS_MAIN(TestGatewayCliSend)
#include "tst_gateway_clisend.moc"
