// The pushes of incoming SMS in process, on a clock of the test's own: a real SQLite store in a
// temporary folder and a receiver on loopback that refuses as the test says. A refused push
// is tried again after the growing delay, and given up once its day is over; a taken one is
// made once, whatever the store does with the news.
#include "gateway/incoming/pushscheduler.h"
#include "gateway/incoming/webhookposter.h"
#include "gateway/sending/messagelife.h"
#include "tests/gateway/pushreceiver.h"
#include "tests/gateway/sqlitestore.h"
#include "tests/gateway/sqlitewritelock.h"
#include "tests/gateway/testclock.h"

#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

class TestPushScheduler : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void triedAgainAfterGrowingDelays();
    void givenUpAfterADay();
    void deliveredOnceThoughNotWritten();

private:
    // An incoming SMS stored with its push, to be given up a day from now, as the gateway
    // stores each.
    void receive(const QString &text);
    // The clock's time that far from now.
    std::optional<qint64> after(std::chrono::milliseconds wait) const
    {
        return m_clock.nowMs() + wait.count();
    }

    // When the next push is due, as the store says.
    std::optional<qint64> nextPushDueMs()
    {
        return m_store->ask([](Store &store) { return store.inbox->nextPushDueMs(); });
    }

    TestClock m_clock;
    std::unique_ptr<SqliteTestStore> m_store;
    std::unique_ptr<PushReceiver> m_receiver;
    QNetworkAccessManager m_network;
    std::unique_ptr<WebhookPoster> m_poster;
    std::unique_ptr<PushScheduler> m_pushes;
};

void TestPushScheduler::init()
{
    m_store = std::make_unique<SqliteTestStore>(m_clock);
    QVERIFY2(m_store->open(), qPrintable(m_store->errorText()));
    m_receiver = std::make_unique<PushReceiver>();
    QVERIFY(m_receiver->listen());
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/incoming").arg(m_receiver->port()));
    m_poster = std::make_unique<WebhookPoster>(
        &m_network, WebhookPoster::Settings{url, {"secret", "secret"}, 10000, {}}, m_clock);
    m_pushes = std::make_unique<PushScheduler>(
        m_store->thread(), *m_poster,
        IncomingPushes([](const IncomingMessage &message) { return message.text.toUtf8(); }),
        QStringLiteral("gw"), m_clock);
}

void TestPushScheduler::cleanup()
{
    m_pushes.reset();
    m_poster.reset();
    m_receiver.reset();
    m_store.reset();
}

void TestPushScheduler::receive(const QString &text)
{
    const qint64 now = m_clock.nowMs();
    QVERIFY(m_store->ask([text, now](Store &store) {
        return store.inbox->add({0, "555", "t", text, now}, now + PushScheduler::PushLifeMs);
    }));
    m_pushes->wake();
}

// 2 s after the first refusal, 4 s after the second, 8 s after the third, then taken: each
// wait on the clock, and not a millisecond less.
void TestPushScheduler::triedAgainAfterGrowingDelays()
{
    m_receiver->refuseFirst = 3;
    receive("hello");
    const RetryDelays delays;
    for (int refused = 1; refused <= m_receiver->refuseFirst; ++refused) {
        QTRY_COMPARE(m_receiver->requests.size(), refused);
        QTRY_COMPARE(nextPushDueMs(), after(delays.after(refused)));
        m_clock.advance(delays.after(refused) - 1ms);
        RunWhatIsDue(m_store->thread());
        QCOMPARE(m_receiver->requests.size(), refused);
        m_clock.advance(1ms);
    }
    QTRY_COMPARE(m_receiver->requests.size(), 4);
    QTRY_COMPARE(nextPushDueMs(), std::nullopt);
    for (const PushReceiver::Request &request : m_receiver->requests) {
        QCOMPARE(request.body, "hello");
    }
}

// A push refused all day is still tried at the end of its day, and after it no more.
void TestPushScheduler::givenUpAfterADay()
{
    m_receiver->refuseFirst = 1000;
    receive("never taken");
    const RetryDelays delays;
    QTRY_COMPARE(m_receiver->requests.size(), 1);
    QTRY_COMPARE(nextPushDueMs(), after(delays.after(1)));
    m_clock.advance(std::chrono::milliseconds(PushScheduler::PushLifeMs) - 1ms);
    QTRY_COMPARE(m_receiver->requests.size(), 2);
    QTRY_COMPARE(nextPushDueMs(), after(delays.after(2)));
    m_clock.advance(delays.after(2));
    QTRY_COMPARE(nextPushDueMs(), std::nullopt);
    RunWhatIsDue(m_store->thread());
    QCOMPARE(m_receiver->requests.size(), 2);
    const std::optional<QList<IncomingMessage>> kept =
        m_store->ask([](Store &store) { return store.inbox->list(0, 10); });
    QVERIFY(kept);
    QCOMPARE(kept->size(), 1);
}

// The receiver took the push, but the store was locked when that was to be written: the push is
// not made again, not even once its claim has run out, and the store has it written as soon as
// it takes writes again.
void TestPushScheduler::deliveredOnceThoughNotWritten()
{
    std::optional<SqliteWriteLock> lock;
    m_receiver->arrived = [&] { lock.emplace(m_store->path()); };
    QSignalSpy storeFailed(m_pushes.get(), &PushScheduler::storeFailed);
    receive("taken");
    QVERIFY(storeFailed.wait(10000));
    QCOMPARE(m_receiver->requests.size(), 1);
    QVERIFY2(lock->held(), qPrintable(lock->errorText()));
    m_receiver->arrived = nullptr;

    m_clock.advance(std::chrono::milliseconds(PushScheduler::PushLeaseMs));
    m_pushes->wake();
    QVERIFY(storeFailed.wait(10000));
    lock.reset();
    m_pushes->wake();
    QTRY_COMPARE(nextPushDueMs(), std::nullopt);
    RunWhatIsDue(m_store->thread());
    QCOMPARE(m_receiver->requests.size(), 1);
}

QTEST_GUILESS_MAIN(TestPushScheduler)
#include "tst_pushscheduler.moc"
