// The store thread in process, on a real SQLite file: its jobs run, and commit, in the order
// given, and their answers come back in that order, also when grouped jobs share a commit;
// a group whose transaction the store ended took nothing. An answer whose receiver is gone is
// dropped. A job that hangs holds up only what waits for the store: the HTTP API on a real
// server on loopback says "not-answering" in /healthz once the time limit has passed, a POST
// gets 503 store-timeout, and once the store goes on the message is stored all the same, a
// retry with the same Idempotency-Key getting the first answer.
#include "gateway/api/gatewaymetrics.h"
#include "gateway/api/routes.h"
#include "gateway/clock.h"
#include "gateway/http/httpserver.h"
#include "gateway/storethread.h"
#include "gateway/storewatch.h"
#include "tests/gateway/httpclient.h"
#include "tests/gateway/sqlitestore.h"

#include <QJsonArray>
#include <QSemaphore>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds TimeLimit = 1s;

} // namespace

class TestStoreThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void jobsAndAnswersInOrder_data();
    void jobsAndAnswersInOrder();
    void groupEndedByTheStore();
    void answerDroppedWhenItsReceiverIsGone();
    void jobThatHangs();

private:
    // Holds the store thread in a job of its own until release().
    void hold();
    void release() { m_gate->release(); }

    Clock m_clock;
    std::unique_ptr<SqliteTestStore> m_store;
    std::shared_ptr<QSemaphore> m_gate;
    QObject m_holder;
};

void TestStoreThread::init()
{
    m_store = std::make_unique<SqliteTestStore>(m_clock);
    QVERIFY2(m_store->open(), qPrintable(m_store->errorText()));
    m_gate = std::make_shared<QSemaphore>();
}

// A job still held would keep the thread from ending.
void TestStoreThread::cleanup()
{
    m_gate->release(1000);
    m_store.reset();
}

void TestStoreThread::hold()
{
    m_store->thread().run(
        &m_holder,
        [gate = m_gate](Store &) {
            gate->acquire();
            return true;
        },
        [](bool) {});
}

// Each job adds a message: the ids say the order of the commits. The jobs wait for one turn of
// the store thread, so that the grouped ones next to each other share a commit.
void TestStoreThread::jobsAndAnswersInOrder_data()
{
    QTest::addColumn<int>("groupedEvery");
    QTest::newRow("none grouped") << 0;
    QTest::newRow("all grouped") << 1;
    QTest::newRow("grouped between single ones") << 2;
}

void TestStoreThread::jobsAndAnswersInOrder()
{
    QFETCH(int, groupedEvery);
    constexpr int Jobs = 100;
    QObject receiver;
    QList<int> answered;
    QList<qint64> ids;
    hold();
    for (int i = 0; i < Jobs; ++i) {
        const auto job = [i, now = m_clock.nowMs()](Store &store) {
            const NewMessage message{QString::number(i), QStringLiteral("text"), {}, {}, {}};
            QList<qint64> added;
            store.outbox->add({message}, {}, now, [&](const QList<qint64> &given) {
                added = given;
                return QByteArray();
            });
            return std::pair{i, added.value(0)};
        };
        const auto done = [&](const std::pair<int, qint64> &result) {
            answered.append(result.first);
            ids.append(result.second);
        };
        if (groupedEvery > 0 && i % groupedEvery == 0) {
            m_store->thread().runGrouped(&receiver, job, done);
        } else {
            m_store->thread().run(&receiver, job, done);
        }
    }
    release();
    QTRY_COMPARE(answered.size(), Jobs);
    for (int i = 0; i < Jobs; ++i) {
        QCOMPARE(answered[i], i);
        QVERIFY2(ids[i] > (i == 0 ? 0 : ids[i - 1]), qPrintable(QString::number(ids[i])));
    }
}

// SQLite ends a transaction by itself on some failures (a full disk): the grouped jobs that
// shared it took nothing and are answered so, while those after it commit in one of their own.
void TestStoreThread::groupEndedByTheStore()
{
    constexpr int Jobs = 5;
    constexpr int EndsTheTransaction = 2;
    QObject receiver;
    QList<qint64> ids;
    hold();
    for (int i = 0; i < Jobs; ++i) {
        m_store->thread().runGrouped(
            &receiver,
            [i, now = m_clock.nowMs()](Store &store) {
                const NewMessage message{QString::number(i), QStringLiteral("text"), {}, {}, {}};
                QList<qint64> added;
                store.outbox->add({message}, {}, now, [&](const QList<qint64> &given) {
                    added = given;
                    return QByteArray();
                });
                if (i == EndsTheTransaction) {
                    QSqlQuery(store.database->connection()).exec(QStringLiteral("ROLLBACK"));
                }
                return added.value(0);
            },
            [&](qint64 id) { ids.append(id); });
    }
    release();
    QTRY_COMPARE(ids.size(), Jobs);
    QCOMPARE(ids.mid(0, EndsTheTransaction + 1), QList<qint64>(EndsTheTransaction + 1, 0));
    const auto stored = m_store->ask([](Store &store) {
        return store.outbox->list({}, 0, 100).value_or(QList<StoredMessage>());
    });
    QStringList numbers;
    for (const StoredMessage &message : stored) {
        numbers.append(message.to);
    }
    QCOMPARE(numbers, QStringList({"3", "4"}));
    QCOMPARE(ids.mid(EndsTheTransaction + 1), QList<qint64>({stored[0].id, stored[1].id}));
}

// The job runs all the same; the next one's answer comes.
void TestStoreThread::answerDroppedWhenItsReceiverIsGone()
{
    hold();
    auto receiver = std::make_unique<QObject>();
    std::atomic<bool> ran = false;
    bool answered = false;
    m_store->thread().run(
        receiver.get(),
        [&ran](Store &) {
            ran = true;
            return true;
        },
        [&answered](bool) { answered = true; });
    QObject next;
    bool nextAnswered = false;
    m_store->thread().run(
        &next, [](Store &) { return true; }, [&nextAnswered](bool) { nextAnswered = true; });
    receiver.reset();
    release();
    QTRY_VERIFY(nextAnswered);
    QVERIFY(ran);
    QVERIFY(!answered);
}

void TestStoreThread::jobThatHangs()
{
    StoreWatch watch(m_store->thread(), m_store->path(), TimeLimit, m_clock);
    watch.start();
    TotalsCounter totals;
    RouteServices services;
    services.clock = &m_clock;
    services.store = &m_store->thread();
    services.storeTimeout = TimeLimit;
    services.storeHealth = [&] { return watch.health(); };
    services.moduleStates = [this] { return QList<ModuleState>{{"m", true, m_clock.nowMs()}}; };
    services.knownModules = [] { return QStringList{"m"}; };
    services.wakeSenders = [] {};
    services.storeTroubled = [&] { watch.troubled(); };
    services.storeTimedOut = [&] { totals.countStoreTimeout(); };
    services.totals = &totals.totals();
    services.gatewayName = "gw";
    Routes routes(services);
    HttpServer server([&](const HttpRequest &request, const HttpResponder &responder) {
        routes.handle(request, responder);
    });
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0, HttpServer::Limits()),
             qPrintable(server.errorString()));
    HttpClient http(server.serverPort());
    QCOMPARE(http.get("/healthz").status, 200);

    hold();
    const qint64 heldAtMs = m_clock.nowMs();
    QTRY_COMPARE_WITH_TIMEOUT(http.get("/healthz").json().value("store").toString(),
                              "not-answering", int(3 * TimeLimit.count()));
    const HttpAnswer health = http.get("/healthz");
    QCOMPARE(health.status, 503);
    const QDateTime since =
        QDateTime::fromString(health.json().value("store_since").toString(), Qt::ISODateWithMs);
    QVERIFY2(since.toMSecsSinceEpoch() <= heldAtMs + 100, qPrintable(since.toString()));
    // Bounded by the limit and a second: the answer of a store that hangs.
    http.waitMs = int(TimeLimit.count()) + 1000;
    const QByteArray body = R"({"to": "1001", "text": "late"})";
    const HttpAnswer late = http.post("/v1/messages", body, {{"Idempotency-Key", "k-1"}});
    QCOMPARE(late.status, 503);
    const QJsonObject error = late.json().value("error").toObject();
    QCOMPARE(error.value("code").toString(), "store-timeout");
    QVERIFY2(error.value("message").toString().contains("Idempotency-Key"),
             qPrintable(error.value("message").toString()));

    http.waitMs = HttpClient::WaitMs;
    release();
    QTRY_COMPARE(http.get("/healthz").json().value("store").toString(), "ok");
    QTRY_COMPARE(http.get("/v1/messages").json().value("messages").toArray().size(), 1);
    const QString stored =
        http.get("/v1/messages").json().value("messages")[0].toObject().value("id").toString();
    const HttpAnswer again = http.post("/v1/messages", body, {{"Idempotency-Key", "k-1"}});
    QCOMPARE(again.status, 202);
    QCOMPARE(again.json().value("messages")[0].toObject().value("id").toString(), stored);
    QCOMPARE(http.get("/v1/messages").json().value("messages").toArray().size(), 1);
    QVERIFY(http.get("/metrics").body.contains("telvor_gateway_store_timeouts_total 1"));
}

QTEST_GUILESS_MAIN(TestStoreThread)
#include "tst_storethread.moc"
