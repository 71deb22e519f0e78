/*
 * Drives the outbox and inbox from several connections and processes on one PostgreSQL server, and
 * checks what they see of each other's work. The server is set up once and every test gets a
 * database of its own on it; the store is then opened in this process, in child claimers, or in
 * both. Children talk by lines: each writes "ready", blocks on its input until all are up, then
 * writes the ids it took, which the tests parse. Tests that stop the server must start it again
 * before they end, as later ones share it.
 */
#include "store/database.h"
#include "store/inbox.h"
#include "store/outbox.h"
#include "tests/common/childprocess.h"
#include "tests/common/postgresserver.h"

#include <QDateTime>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// An upper bound for each wait on a child or a notification, not a delay: a wait ends as soon as
// what it waits for happens.
constexpr int WaitMs = 60000;
// The claimer used inside this process. Its lease of 60000 ms equals the one the child program
// gives its own claims, and leasesOfAKilledClaimerRunOut() relies on that to work out when a
// child's leases have ended.
const Claimer One{"gw-1", "module", 60000};

QByteArray IdsAnswer(const QList<qint64> &ids)
{
    // The answer is only the count, since no request here has a key and none reads the answer
    // back.
    return QByteArray::number(ids.size());
}

} // namespace

// What can go wrong when several gateways share one PostgreSQL: claimers at once, programs
// migrating at once, the server going away under an open store.
class TestClaimers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void eightClaimersNeverShareARow();
    void storesMigrateAtOnce();
    void leasesOfAKilledClaimerRunOut();
    void serverRestartsUnderAnOpenStore();
    void waitingCountSeesOtherWriters();
    void passwordFromPgpassFile();
    void otherGatewaysHearOfNewWork();
    void wrongPasswordIsRefused();

private:
    std::unique_ptr<StoreDatabase> open() const;
    // Claimers started on the test's database, each told to begin once all are ready.
    std::vector<std::unique_ptr<ChildProcess>> startClaimers(int count, int most,
                                                             const QString &mode = "take") const;

    // One server for the whole run; a test left early between stop() and start() would leave the
    // next init() without a server.
    PostgresServer m_server;
    // Never reset, so each test's database name is new: "claims1", then "claims2" and so on.
    int m_databases = 0;
    QString m_url;
};

void TestClaimers::initTestCase()
{
    QVERIFY2(m_server.init(), qPrintable(m_server.errorText()));
}

// Qt Test calls this before each test function, so ids, waiting counts and leases of one test
// cannot reach the next.
void TestClaimers::init()
{
    const QString name = QStringLiteral("claims%1").arg(++m_databases);
    QVERIFY2(m_server.createDatabase(name), qPrintable(m_server.errorText()));
    m_url = m_server.url(name);
}

// Reports by qWarning and a null pointer because QVERIFY returns without a value and cannot be
// used here; callers check the pointer. Every call makes a separate store, so two calls stand for
// two gateways.
std::unique_ptr<StoreDatabase> TestClaimers::open() const
{
    QString error;
    std::optional<StoreLocation> where = ParseStoreLocation(m_url, &error);
    if (!where || !ReadStorePassword(m_server.passwordFile(), &*where, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    std::unique_ptr<StoreDatabase> store = StoreDatabase::open(*where, &error);
    if (!store) {
        qWarning("the store cannot be opened: %s", qPrintable(error));
    }
    return store;
}

// Returns an empty vector when any claimer fails to start, so callers compare the size with the
// count they asked for before they use an element. The gateways are named from "gw-0" up, one for
// each child.
std::vector<std::unique_ptr<ChildProcess>> TestClaimers::startClaimers(int count, int most,
                                                                       const QString &mode) const
{
    std::vector<std::unique_ptr<ChildProcess>> claimers;
    // All are started before any is waited for, so that they open the store, and migrate it if it
    // is new, at the same time.
    for (int i = 0; i < count; ++i) {
        claimers.push_back(std::make_unique<ChildProcess>(WaitMs));
        claimers.back()->start(STORE_CLAIMER_PATH,
                               {m_url, m_server.passwordFile(), QStringLiteral("gw-%1").arg(i),
                                QStringLiteral("module"), QString::number(most), mode});
    }
    for (const std::unique_ptr<ChildProcess> &claimer : claimers) {
        if (!claimer->waitForFirstLine() || claimer->lines().constFirst() != u"ready") {
            qWarning("a claimer did not start: %s", qPrintable(claimer->errors()));
            return {};
        }
    }
    // Sent only after every child has said it is ready; otherwise the first could empty the outbox
    // while the others were still connecting.
    for (const std::unique_ptr<ChildProcess> &claimer : claimers) {
        claimer->write("go\n");
    }
    return claimers;
}

// Eight claimers on their own connections, all at once: every message is taken by exactly one.
void TestClaimers::eightClaimersNeverShareARow()
{
    constexpr int Messages = 800;
    std::unique_ptr<StoreDatabase> store = open();
    QVERIFY(store);
    // The bound equals the number added, so the 800 messages just fit.
    Outbox outbox(*store, Messages);
    const QList<NewMessage> messages(Messages, NewMessage{"1", "a", {}, {}, {}});
    QCOMPARE(outbox.add(messages, {}, 0, IdsAnswer).status, Outbox::AddStatus::Added);
    // Each child may take all 800, so it stops only when nothing is left to claim, not at a share
    // of its own.
    const std::vector<std::unique_ptr<ChildProcess>> claimers = startClaimers(8, Messages);
    QCOMPARE(int(claimers.size()), 8);
    QSet<qint64> taken;
    int count = 0;
    for (const std::unique_ptr<ChildProcess> &claimer : claimers) {
        QVERIFY2(claimer->waitForExit() && claimer->exitCode() == 0, qPrintable(claimer->errors()));
        for (const QString &line : claimer->lines()) {
            // Only the id lines are whole numbers; "ready" and the closing "took N in MS ms" fail
            // to convert and are passed over.
            bool number = false;
            const qint64 id = line.toLongLong(&number);
            if (number) {
                taken.insert(id);
                ++count;
            }
        }
    }
    // Both numbers are needed: a message taken twice gives a count of 801 with 800 different ids,
    // and a lost one gives 799 for both.
    QCOMPARE(count, Messages);
    QCOMPARE(int(taken.size()), Messages);
    // One more than expected is asked for, so that a surplus row would show in the size.
    const QList<StoredMessage> sent = *outbox.list(MessageStatus::Sent, 0, Messages + 1);
    QCOMPARE(int(sent.size()), Messages);
}

// Programs that start at once on a new database migrate one after the other under the lock.
void TestClaimers::storesMigrateAtOnce()
{
    // With a maximum of 0 the children open the store, claim nothing and exit. This test opens its
    // own store only afterwards, so that the migration is left to them.
    const std::vector<std::unique_ptr<ChildProcess>> claimers = startClaimers(4, 0);
    QCOMPARE(int(claimers.size()), 4);
    for (const std::unique_ptr<ChildProcess> &claimer : claimers) {
        QVERIFY2(claimer->waitForExit() && claimer->exitCode() == 0, qPrintable(claimer->errors()));
    }
    std::unique_ptr<StoreDatabase> store = open();
    QVERIFY(store);
    QSqlQuery query(store->connection());
    QVERIFY(query.exec("SELECT version FROM schema_version"));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), Sql::SchemaVersion);
    // Exactly one version row: programs that each ran the migration could have left more.
    QVERIFY(!query.next());
}

// A claimer killed with messages in hand (its connection dropped by the server, its row locks
// with it): once its leases run out, what it held is unknown, since its requests may have
// gone out, and nothing else waits for it.
void TestClaimers::leasesOfAKilledClaimerRunOut()
{
    std::unique_ptr<StoreDatabase> store = open();
    QVERIFY(store);
    Outbox outbox(*store, 10);
    const QList<NewMessage> messages(5, NewMessage{"1", "a", {}, {}, {}});
    QCOMPARE(outbox.add(messages, {}, 0, IdsAnswer).status, Outbox::AddStatus::Added);
    std::vector<std::unique_ptr<ChildProcess>> claimers = startClaimers(1, 4, "hold");
    QCOMPARE(int(claimers.size()), 1);
    // "holding" is written after the last claim, so by then all four "ID claimed" lines have been
    // read.
    QVERIFY2(claimers[0]->waitForLine("holding"), qPrintable(claimers[0]->errors()));
    QSet<qint64> held;
    for (const QString &line : claimers[0]->lines()) {
        const QStringList parts = line.split(' ');
        // Lines of one word, "ready" and "holding", are left out by the size.
        if (parts.size() == 2 && parts[1] == "claimed") {
            held.insert(parts[0].toLongLong());
        }
    }
    QCOMPARE(int(held.size()), 4);
    claimers[0]->kill();
    QVERIFY(QTest::qWaitFor([&] { return claimers[0]->exited(); }, WaitMs));

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(outbox.endExpiredLeases(now)->unknown, 0);
    // The child claimed before now was read, on the same clock. A claim made at T runs out at T +
    // 60000, which is before now + 61000.
    const qint64 afterLease = now + One.leaseMs + 1000;
    const std::optional<Outbox::LeaseEnds> ended = outbox.endExpiredLeases(afterLease);
    QVERIFY(ended);
    QCOMPARE(ended->queued, 0);
    QCOMPARE(ended->unknown, 4);
    for (qint64 id : held) {
        std::optional<StoredMessage> found;
        QVERIFY(outbox.find(id, &found) && found);
        QCOMPARE(found->status, "unknown");
    }
    // Five were added and four held, so exactly one is left: the first claim gets it, and the
    // second succeeds but finds nothing.
    std::optional<ClaimedMessage> next;
    QVERIFY(outbox.claimNext(One, afterLease, &next) && next);
    QVERIFY(!held.contains(next->id));
    QVERIFY(outbox.claimNext(One, afterLease, &next) && !next);
}

// The server stops under an open store: its statements fail and say the connection is lost;
// once the server is back the store reopens, and everything committed is still there.
void TestClaimers::serverRestartsUnderAnOpenStore()
{
    std::unique_ptr<StoreDatabase> store = open();
    QVERIFY(store);
    Outbox outbox(*store, 10);
    QCOMPARE(outbox.add({{"1", "a", {}, {}, {}}, {"2", "b", {}, {}, {}}}, {}, 0, IdsAnswer).status,
             Outbox::AddStatus::Added);
    std::optional<ClaimedMessage> claimed;
    QVERIFY(outbox.claimNext(One, 1000, &claimed) && claimed);
    const qint64 held = claimed->id;
    QVERIFY(!store->connectionLost());

    QVERIFY2(m_server.stop(), qPrintable(m_server.errorText()));
    QCOMPARE(outbox.add({{"3", "c", {}, {}, {}}}, {}, 0, IdsAnswer).status,
             Outbox::AddStatus::Failed);
    QVERIFY(!outbox.claimNext(One, 1000, &claimed));
    // The variable still held the first message, so this also checks that a failed claim clears
    // it.
    QVERIFY(!claimed);
    QVERIFY(store->connectionLost());
    QString error;
    QVERIFY(!store->reopen(&error));
    QVERIFY(!error.isEmpty());

    QVERIFY2(m_server.start(), qPrintable(m_server.errorText()));
    QVERIFY2(store->reopen(&error), qPrintable(error));
    QVERIFY(!store->connectionLost());
    QVERIFY(store->answers());
    // The outbox is the same object as before the stop, working on the reopened store. The one
    // lease renewed shows that the claim made before the stop is still held by this gateway.
    QCOMPARE(outbox.renewLeases(One.gateway, 1500, One.leaseMs), std::optional<int>(1));
    QVERIFY(outbox.finish(held, One, MessageStatus::Sent, {}, 2000));
    QVERIFY(outbox.claimNext(One, 2000, &claimed) && claimed);
    QVERIFY(claimed->id != held);
    const QList<StoredMessage> all = *outbox.list({}, 0, 10);
    // Two rows, not three: the add that failed while the server was down left nothing behind.
    QCOMPARE(int(all.size()), 2);
    QCOMPARE(all[0].status, "sent");
    QCOMPARE(all[1].status, "sending");
}

// The bound on waiting messages holds for the outbox as a whole, whichever gateway adds.
void TestClaimers::waitingCountSeesOtherWriters()
{
    std::unique_ptr<StoreDatabase> first = open();
    std::unique_ptr<StoreDatabase> second = open();
    QVERIFY(first && second);
    Outbox one(*first, 3);
    Outbox two(*second, 3);
    const NewMessage message{"1", "a", {}, {}, {}};
    // With a bound of 3, one and then two messages fill the outbox across both connections, so a
    // fourth is refused. Finishing one leaves two waiting and makes room for a single add,
    // whichever side makes it.
    QCOMPARE(one.add({message}, {}, 0, IdsAnswer).status, Outbox::AddStatus::Added);
    QCOMPARE(two.add({message, message}, {}, 0, IdsAnswer).status, Outbox::AddStatus::Added);
    QCOMPARE(one.add({message}, {}, 0, IdsAnswer).status, Outbox::AddStatus::Full);
    std::optional<ClaimedMessage> claimed;
    QVERIFY(two.claimNext(One, 0, &claimed) && claimed);
    QVERIFY(two.finish(claimed->id, One, MessageStatus::Sent, {}, 0));
    QCOMPARE(one.add({message}, {}, 0, IdsAnswer).status, Outbox::AddStatus::Added);
    QCOMPARE(two.add({message}, {}, 0, IdsAnswer).status, Outbox::AddStatus::Full);
}

// A gateway listening hears of the messages and pushes another adds, also after its
// connection was reopened; a SQLite store has nobody to tell.
void TestClaimers::otherGatewaysHearOfNewWork()
{
    std::unique_ptr<StoreDatabase> adder = open();
    std::unique_ptr<StoreDatabase> listener = open();
    QVERIFY(adder && listener);
    QVERIFY(listener->listen(Sql::OutboxChannel));
    QVERIFY(listener->listen(Sql::PushesChannel));
    // The spy stays on this driver object through the reopen below, and listen() is not called
    // again, so reopen() has to keep the driver and renew the listening itself.
    QSignalSpy heard(listener->driver(), &QSqlDriver::notification);
    Outbox outbox(*adder, 10);
    QCOMPARE(outbox.add({{"1", "a", {}, {}, {}}}, {}, 0, IdsAnswer).status,
             Outbox::AddStatus::Added);
    // wait() runs the event loop, through which the driver's notification arrives; takeFirst()
    // then removes it, so that the next check reads a new one.
    QVERIFY(heard.wait(WaitMs));
    QCOMPARE(heard.takeFirst().at(0).toString(), Sql::OutboxChannel);
    Inbox inbox(*adder);
    // The second argument gives the message a push with a time limit; with std::nullopt it would
    // have none to announce.
    QVERIFY(inbox.add({0, "12345", "t", "hi", 1000}, 100000));
    QVERIFY(heard.wait(WaitMs));
    QCOMPARE(heard.takeFirst().at(0).toString(), Sql::PushesChannel);

    QVERIFY2(m_server.stop(), qPrintable(m_server.errorText()));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorText()));
    QString error;
    QVERIFY2(adder->reopen(&error), qPrintable(error));
    QVERIFY2(listener->reopen(&error), qPrintable(error));
    QCOMPARE(outbox.add({{"2", "b", {}, {}, {}}}, {}, 0, IdsAnswer).status,
             Outbox::AddStatus::Added);
    QVERIFY(heard.wait(WaitMs));
    QCOMPARE(heard.takeFirst().at(0).toString(), Sql::OutboxChannel);

    // Declared before the store so that it is destroyed after it: the database is closed before
    // its directory is removed.
    QTemporaryDir dir;
    const std::unique_ptr<StoreDatabase> sqlite =
        StoreDatabase::open(StoreLocation::sqlite(dir.filePath("telvor.db")), &error);
    QVERIFY2(sqlite, qPrintable(error));
    QVERIFY(!sqlite->listen(Sql::OutboxChannel));
}

// With no password file the driver's libpq finds the password through PGPASSFILE itself.
void TestClaimers::passwordFromPgpassFile()
{
    QString error;
    const std::optional<StoreLocation> where = ParseStoreLocation(m_url, &error);
    QVERIFY2(where, qPrintable(error));
    QVERIFY(where->password.isEmpty());
    // libpq looks at this variable when it connects, and only if it was given no password, hence
    // the check above that the location has none.
    qputenv("PGPASSFILE", QFile::encodeName(m_server.pgpassFile()));
    std::unique_ptr<StoreDatabase> store = StoreDatabase::open(*where, &error);
    // Unset before the result is checked, because a failing QVERIFY2 returns at once and would
    // leave the variable to later tests and child processes.
    qunsetenv("PGPASSFILE");
    QVERIFY2(store, qPrintable(error));
    QVERIFY(store->answers());
}

// A wrong password opens nothing, and the error does not repeat it.
void TestClaimers::wrongPasswordIsRefused()
{
    QString error;
    std::optional<StoreLocation> where = ParseStoreLocation(m_url, &error);
    QVERIFY2(where, qPrintable(error));
    where->password = QStringLiteral("not-the-password");
    QVERIFY(!StoreDatabase::open(*where, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(!error.contains(where->password), qPrintable(error));
}

// Runs the tests under a QCoreApplication: there is an event loop for the notifications, but no
// display is needed.
QTEST_GUILESS_MAIN(TestClaimers)
#include "tst_claimers.moc"
