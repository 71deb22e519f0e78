// The real telvor-gateway on a SQLite file, where only the file shows what it does, against
// the real telvor-sim over TCP: the settings it refuses before it makes the file, a file that is
// no database left as it was, another program holding the file's write lock, the file deleted
// under the gateway, and the disk it is on full.
#include "tests/gateway/gatewaytest.h"
#include "tests/gateway/simulatorset.h"
#include "tests/gateway/sqlitewritelock.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

class TestGatewaySqlite : public GatewayTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusedSettings_data();
    void refusedSettings();
    void unusableDatabaseLeftAlone();
    void storeNotAnswering();
    void incomingKeptWhileStoreAway();
    void fileLostWhileRunning_data();
    void fileLostWhileRunning();
    void diskFull();
};

void TestGatewaySqlite::init()
{
    prepare(false);
}

void TestGatewaySqlite::cleanup()
{
    clear();
}

void TestGatewaySqlite::refusedSettings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");

    const QString module = "tcp://127.0.0.1:1";
    QTest::newRow("no module") << QStringList() << "--module";
    QTest::newRow("unknown option") << QStringList{"--colour", "blue"} << "colour";
    QTest::newRow("module not a URL") << QStringList{"--module", "127.0.0.1:1234"} << "--module";
    QTest::newRow("UDP without local port")
        << QStringList{"--module", "udp://127.0.0.1:1234"} << "--module";
    QTest::newRow("two modules of one name")
        << QStringList{"--module", "a=" + module, "--module", "a=tcp://127.0.0.1:2"} << "\"a\"";
    QTest::newRow("two modules without a name")
        << QStringList{"--module", module, "--module", "tcp://127.0.0.1:2"} << "\"module\"";
    QTest::newRow("a gateway name with a blank")
        << QStringList{"--module", module, "--name", "gate way"} << "--name";
    QTest::newRow("a password in the database URL")
        << QStringList{"--module", module, "--db", "postgresql://u:s3cret@127.0.0.1:5432/d"}
        << "--db";
    QTest::newRow("a database URL not of the form")
        << QStringList{"--module", module, "--db", "postgresql://127.0.0.1/d"} << "--db";
    QTest::newRow("a password file for SQLite")
        << QStringList{"--module", module, "--db-password-file", "tokens"} << "--db-password-file";
    QTest::newRow("a lease too short")
        << QStringList{"--module", module, "--lease", "2"} << "--lease";
    QTest::newRow("listen not an address")
        << QStringList{"--module", module, "--listen", "localhost:80"} << "--listen";
    QTest::newRow("LAN address without tokens")
        << QStringList{"--module", module, "--listen", "0.0.0.0:8080"} << "--tokens";
    QTest::newRow("db not sqlite") << QStringList{"--module", module, "--db", "pg://x"} << "--db";
    QTest::newRow("zero attempts")
        << QStringList{"--module", module, "--max-attempts", "0"} << "--max-attempts";
    QTest::newRow("answer timeout a word")
        << QStringList{"--module", module, "--answer-timeout", "long"} << "--answer-timeout";
    QTest::newRow("a token on two lines")
        << QStringList{"--module", module, "--tokens", "twice-tokens"}
        << "twice-tokens: line 2 has the token of line 1";
    QTest::newRow("tokens readable by others")
        << QStringList{"--module", module, "--tokens", "open-tokens"} << "--tokens";
    // Every file that holds a secret is refused alike, naming the file and its mode.
    const QString readableByOthers =
        "open-tokens: it is readable by others than its owner (mode 0604; chmod 600 it)";
    QTest::newRow("push secret readable by others") << QStringList{"--module",
                                                                   module,
                                                                   "--incoming-url",
                                                                   "http://127.0.0.1:1/",
                                                                   "--incoming-secret-file",
                                                                   "open-tokens"}
                                                    << readableByOthers;
    QTest::newRow("status secret readable by others") << QStringList{"--module",
                                                                     module,
                                                                     "--status-url",
                                                                     "http://127.0.0.1:1/",
                                                                     "--status-secret-file",
                                                                     "open-tokens"}
                                                      << readableByOthers;
    QTest::newRow("database password readable by others")
        << QStringList{"--module",
                       module,
                       "--db",
                       "postgresql://u@127.0.0.1:5432/d",
                       "--db-password-file",
                       "open-tokens"}
        << readableByOthers;
    QTest::newRow("push secret whsec_ and no base64")
        << QStringList{"--module",
                       module,
                       "--incoming-url",
                       "http://127.0.0.1:1/",
                       "--incoming-secret-file",
                       "bad-whsec"}
        << "bad-whsec starts with whsec_, but what follows is no key in base64";
    QTest::newRow("push certificate authorities not PEM") << QStringList{"--module",
                                                                         module,
                                                                         "--incoming-url",
                                                                         "https://127.0.0.1:1/",
                                                                         "--incoming-secret-file",
                                                                         "whsec",
                                                                         "--incoming-ca-file",
                                                                         "bad.conf"}
                                                          << "bad.conf holds no PEM certificate";
    QTest::newRow("push without secret")
        << QStringList{"--module", module, "--incoming-url", "http://127.0.0.1:1/"}
        << "--incoming-secret-file";
    QTest::newRow("exec timeout zero")
        << QStringList{"--module", module, "--exec-timeout", "0", "--exec", "/bin/true"}
        << "--exec-timeout";
    QTest::newRow("exec timeout over a day")
        << QStringList{"--module", module, "--exec-timeout", "86401", "--exec", "/bin/true"}
        << "--exec-timeout";
    QTest::newRow("exec timeout without exec")
        << QStringList{"--module", module, "--exec-timeout", "5"} << "--exec-timeout";
    QTest::newRow("unknown setting in the file")
        << QStringList{"--module", module, "--config", "bad.conf"} << "colour";
    QTest::newRow("more connections per client than in all")
        << QStringList{"--module", module, "--max-connections-per-client", "257"}
        << "--max-connections-per-client";
    QTest::newRow("no module in the file")
        << QStringList{"--config", "empty.conf"} << "\"module=tcp://HOST:PORT\" to /";
}

void TestGatewaySqlite::refusedSettings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    QVERIFY(WriteFile(path("open-tokens"), Token + '\n',
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QVERIFY(WriteFile(path("twice-tokens"), "ops " + Token + "\nbilling " + Token + '\n'));
    QVERIFY(WriteFile(path("bad.conf"), "colour=blue\n"));
    QVERIFY(WriteFile(path("empty.conf"), ";module=tcp://127.0.0.1:1234\n"));
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(WriteFile(path("bad-whsec"), "whsec_s3cret!\n", ownerOnly));
    QVERIFY(WriteFile(path("whsec"), "whsec_czNjcmV0\n", ownerOnly));
    const QStringList files = {"open-tokens", "twice-tokens", "bad.conf",
                               "empty.conf",  "bad-whsec",    "whsec"};
    for (QString &argument : arguments) {
        if (files.contains(argument)) {
            argument = path(argument);
        }
    }
    QCOMPARE(m_gateway->run(QStringList{"--db", "sqlite:" + path("t.db")} + arguments), 2);
    const QStringList lines = m_gateway->log().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(named), qPrintable(lines[0]));
    QVERIFY2(!lines[0].endsWith('.'), qPrintable(lines[0]));
    QVERIFY(!lines[0].contains(Token));
    QVERIFY(!lines[0].contains("s3cret"));
    QVERIFY(!QFile::exists(path("t.db")));
}

void TestGatewaySqlite::unusableDatabaseLeftAlone()
{
    const QByteArray junk(8192, 'j');
    QVERIFY(WriteFile(path("junk.db"), junk));
    QCOMPARE(m_gateway->run({"--module", "tcp://127.0.0.1:1", "--db", "sqlite:" + path("junk.db")}),
             1);
    QCOMPARE(m_gateway->log().trimmed().count('\n'), 0);
    QFile file(path("junk.db"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), junk);
}

// Another program holding the database's write lock: the gateway answers 503 and takes
// nothing, /healthz says the store is failing, and both recover once the lock is gone.
void TestGatewaySqlite::storeNotAnswering()
{
    QVERIFY(startWithSim());
    QVERIFY(!postOne("1", "before").isEmpty());
    SqliteWriteLock lock(path("telvor.db"));
    QVERIFY2(lock.held(), qPrintable(lock.errorText()));
    const HttpAnswer answer = m_http.post("/v1/messages", R"({"to": "2", "text": "x"})");
    QCOMPARE(answer.status, 503);
    QCOMPARE(answer.json().value("error").toObject().value("code").toString(), "store-unavailable");
    const HttpAnswer health = m_http.get("/healthz");
    QCOMPARE(health.status, 503);
    QCOMPARE(health.json().value("store").toString(), "failing");
    lock.release();
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").json().value("store").toString(), "ok",
                              GatewayProcess::WaitMs);
    QVERIFY(!postOne("3", "after").isEmpty());
    QCOMPARE(m_http.get("/v1/messages").json().value("messages").toArray().size(), 2);
}

// An incoming SMS that the store does not take waits in memory and is stored once it can be.
void TestGatewaySqlite::incomingKeptWhileStoreAway()
{
    QVERIFY(startWithSim());
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 200, GatewayProcess::WaitMs);
    SqliteWriteLock lock(path("telvor.db"));
    QVERIFY2(lock.held(), qPrintable(lock.errorText()));
    m_sim->type("in 12345 while away");
    QVERIFY2(m_gateway->waitForLog("waits in memory (1 waiting)"), qPrintable(m_gateway->log()));
    lock.release();
    QVERIFY2(m_gateway->waitForLog("stored after the store came back"),
             qPrintable(m_gateway->log()));
    const QJsonArray inbox = m_http.get("/v1/inbox").json().value("messages").toArray();
    QCOMPARE(inbox.size(), 1);
    QCOMPARE(inbox[0].toObject().value("text").toString(), "while away");
    QVERIFY(m_http.get("/metrics").body.contains("telvor_gateway_incoming_dropped_total 0"));
}

// Deleted under the running gateway, or another file put in its place, the file is failing at
// once, said in one line that names it, and nothing is taken from then on, rather than written
// where nobody would find it; nor is a new file made, or the other one touched.
void TestGatewaySqlite::fileLostWhileRunning_data()
{
    QTest::addColumn<QByteArray>("putInItsPlace");
    QTest::newRow("deleted") << QByteArray();
    QTest::newRow("replaced") << QByteArray("another file");
}

void TestGatewaySqlite::fileLostWhileRunning()
{
    QFETCH(QByteArray, putInItsPlace);
    QVERIFY(startWithSim());
    QVERIFY(!postOne("1", "before").isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 200, GatewayProcess::WaitMs);
    const QString file = path("telvor.db");
    if (putInItsPlace.isEmpty()) {
        QVERIFY(QFile::remove(file));
    } else {
        QVERIFY(WriteFile(path("other"), putInItsPlace));
        QVERIFY(std::rename(qPrintable(path("other")), qPrintable(file)) == 0);
    }
    // At once: the gateway looks at its store every second.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").json().value("store").toString(), "failing",
                              3000);
    QCOMPARE(m_gateway->countLog("deleted or replaced"), 1);
    QVERIFY2(m_gateway->countLog(file) >= 1, qPrintable(m_gateway->log()));
    QCOMPARE(m_http.post("/v1/messages", R"({"to": "2", "text": "after"})").status, 503);
    // Asked again since, it still writes nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").json().value("writes").toString(), "failing",
                              GatewayProcess::WaitMs);
    QCOMPARE(m_http.get("/healthz").status, 503);
    QCOMPARE(m_http.post("/v1/messages", R"({"to": "3", "text": "later"})").status, 503);
    QCOMPARE(m_gateway->countLog("deleted or replaced"), 1);
    QFile left(file);
    QCOMPARE(left.exists(), !putInItsPlace.isEmpty());
    if (left.open(QIODevice::ReadOnly)) {
        QCOMPARE(left.readAll(), putInItsPlace);
    }
}

// The database on a small file system (a tmpfs mounted in a mount namespace of the gateway's
// own, which only it sees), filled up by another file: reads still work, writes do not. The
// gateway says failing, with writes failing, and refuses a POST rather than accept it unstored;
// with the room back it recovers by itself, and every message it accepted is sent, once.
void TestGatewaySqlite::diskFull()
{
    if (::geteuid() != 0) {
        QSKIP("a file system of the test's own needs root (unshare -m and mount)");
    }
    if (QProcess::execute(QStringLiteral("unshare"), {"-m", "true"}) != 0) {
        QSKIP("unshare -m does not work here");
    }
    const QString small = path("small");
    QVERIFY(QDir().mkpath(small));
    const QStringList wrapper{
        "unshare", "-m", "sh", "-c", R"(mount -t tmpfs -o size=1m tmpfs "$0" && exec "$@")", small};
    QVERIFY(m_sim->start({"--gap", "0"}));
    QVERIFY(m_gateway->start({"--module", QStringLiteral("tcp://127.0.0.1:%1").arg(m_sim->tcpPort),
                              "--db", "sqlite:" + small + "/telvor.db", "--tokens", path("tokens")},
                             wrapper));
    m_http.port = m_gateway->httpPort;
    // The folder as the gateway sees it.
    const QString inside = QStringLiteral("/proc/%1/root%2").arg(m_gateway->processId()).arg(small);
    QVERIFY(QFile::exists(inside + "/telvor.db"));
    QVERIFY(!QFile::exists(small + "/telvor.db"));
    QFile filler(inside + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    // Bounded: far more blocks than 1 MiB holds.
    for (int i = 0; i < 1024 && filler.write(block) == block.size(); ++i) {
    }
    filler.close();

    // What room the database's log still has may take a few.
    QStringList accepted;
    HttpAnswer refused;
    for (int i = 0; i < 100 && refused.status == 0; ++i) {
        const QByteArray body = Json({{"to", QString::number(5550000 + i)}, {"text", "disk full"}});
        const HttpAnswer answer = m_http.post("/v1/messages", body);
        if (answer.status == 202) {
            accepted.append(answer.json().value("messages")[0].toObject().value("id").toString());
        } else {
            refused = answer;
        }
    }
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.json().value("error").toObject().value("code").toString(),
             "store-unavailable");
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").json().value("writes").toString(), "failing",
                              GatewayProcess::WaitMs);
    const HttpAnswer health = m_http.get("/healthz");
    QCOMPARE(health.status, 503);
    QCOMPARE(health.json().value("store").toString(), "failing");

    QVERIFY(QFile::remove(inside + "/filler"));
    QTRY_COMPARE_WITH_TIMEOUT(m_http.get("/healthz").status, 200, GatewayProcess::WaitMs);
    QCOMPARE(m_http.get("/healthz").json().value("writes").toString(), "ok");
    const QString after = postOne("5559999", "room again");
    QVERIFY(!after.isEmpty());
    accepted.append(after);
    for (const QString &id : std::as_const(accepted)) {
        QVERIFY2(waitForStatus(id, "sent"), qPrintable(id));
    }
    const QHash<QString, int> requests = SimulatorSet::RequestsByNumber(m_sim->lines());
    QCOMPARE(requests.size(), accepted.size());
    for (auto request = requests.cbegin(); request != requests.cend(); ++request) {
        QCOMPARE(request.value(), 1);
    }
}

QTEST_GUILESS_MAIN(TestGatewaySqlite)
#include "tst_gateway_sqlite.moc"
