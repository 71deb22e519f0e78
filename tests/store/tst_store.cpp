#include "store/database.h"
#include "store/inbox.h"
#include "store/outbox.h"
#include "store/ownerlock.h"
#include "store/statusevents.h"
#include "tests/common/postgresserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const Claimer One{"gw-1", "module", 60000};
// Another module of another gateway on the same database.
const Claimer Two{"gw-2", "b", 60000};

QByteArray IdsAnswer(const QList<qint64> &ids)
{
    QByteArray answer;
    for (qint64 id : ids) {
        answer += QByteArray::number(id) + ' ';
    }
    return answer;
}

// A read of the store; false when it failed or found nothing.
using Reader = std::function<bool(Outbox &, Inbox &)>;

} // namespace

Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(MessageFilter)

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void reopensWhatItWrote();
    void refusesWithoutChanging_data();
    void refusesWithoutChanging();
    void repeatedKeyAddsNothing();
    void shortLivedKey();
    void boundedOutbox();
    void claimsInOrderAndOnlyWhenDue();
    void releasedAttemptDoesNotCount();
    void claimNotCommittedIsNoClaim();
    void inFlightBecomesUnknown();
    void expiresOnlyQueued();
    void waitsForItsSendAt();
    void cancelsOnlyQueued();
    void listsPages();
    void readsLeaveTheConnectionIdle_data();
    void listsReadFromAnIndex_data();
    void listsReadFromAnIndex();
    void looksReadTheirIndex_data();
    void looksReadTheirIndex();
    void readsLeaveTheConnectionIdle();
    void listsByRecipient_data();
    void listsByRecipient();
    void keepsPushesUntilDelivered();
    void claimsForItsModule();
    void dueAndHandedOutForItsModule();
    void modulesSeenWithinTheLease();
    void leasesThatRunOut();
    void renewedLeaseHolds();
    void moduleIsTheLastThatTookIt();
    void startTouchesOnlyItsOwnClaims();
    void pushClaimedByOneGateway();
    void statusEventsOnlyWhileOn();
    void statusEventsInTheOrderOfTheirMessage();
    void migratesFromVersion1();
    void oneHolderAtATime();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("telvor.db")); }
    Outbox outbox(qint64 limit = 100) const { return Outbox(*m_store, limit); }
    qint64 addOne(const QString &to, std::optional<qint64> expiresAt = std::nullopt,
                  const QString &via = {});
    QString statusOf(qint64 id) const;
    QString moduleOf(qint64 id) const;
    // Writes the message's status as the gateway would, at the time.
    bool changeStatus(qint64 id, const QString &status, qint64 atMs) const;
    // The statuses of the status events claimed by the gateway at the time, one at a time,
    // each delivered before the next is claimed.
    QStringList claimAndDeliver(StatusEvents &events, const QString &gateway, qint64 nowMs);
    // Makes the claim of message id one not marked going out. No claim of this program is
    // one, but a database may hold it: a program that marked its requests going out in a
    // commit after the claim left it.
    bool unmarkGoingOut(qint64 id) const;
    // Opens the store of this test (again); false when it cannot.
    bool openStore();

    bool onPostgresql() const;
    // Whether another connection sees this store's hold nothing open: no SQLite reader in the
    // way of a full checkpoint of the WAL, no PostgreSQL session in a statement or transaction.
    bool othersSeeItIdle() const;
    // How the database reads a statement, its values written in: a line for each step.
    QStringList planOf(const char *statement, const QList<Binding> &values) const;

    PostgresServer m_server;
    int m_databases = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    StoreLocation m_where;
    std::unique_ptr<StoreDatabase> m_store;
};

// Every test runs on each store.
void TestStore::initTestCase_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestStore::initTestCase()
{
    QVERIFY2(m_server.init(), qPrintable(m_server.errorText()));
}

bool TestStore::onPostgresql() const
{
    QFETCH_GLOBAL(bool, postgresql);
    return postgresql;
}

// Each test its own SQLite file or its own PostgreSQL database.
void TestStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_where = StoreLocation::sqlite(path());
    if (onPostgresql()) {
        const QString name = QStringLiteral("store%1").arg(++m_databases);
        QVERIFY2(m_server.createDatabase(name), qPrintable(m_server.errorText()));
        QString error;
        const std::optional<StoreLocation> where = ParseStoreLocation(m_server.url(name), &error);
        QVERIFY2(where, qPrintable(error));
        m_where = *where;
        QVERIFY2(ReadStorePassword(m_server.passwordFile(), &m_where, &error), qPrintable(error));
    }
    QVERIFY(openStore());
}

bool TestStore::openStore()
{
    m_store.reset();
    QString error;
    m_store = StoreDatabase::open(m_where, &error);
    if (!m_store) {
        qWarning("the store cannot be opened: %s", qPrintable(error));
    }
    return m_store != nullptr;
}

void TestStore::cleanup()
{
    m_store.reset();
    m_dir.reset();
}

QString TestStore::statusOf(qint64 id) const
{
    std::optional<StoredMessage> found;
    return outbox().find(id, &found) && found ? found->status : QString();
}

QString TestStore::moduleOf(qint64 id) const
{
    std::optional<StoredMessage> found;
    return outbox().find(id, &found) && found ? found->module : QString();
}

bool TestStore::unmarkGoingOut(qint64 id) const
{
    QSqlQuery query(m_store->connection());
    query.prepare("UPDATE messages SET going_out_at = NULL WHERE id = :id");
    query.bindValue(":id", id);
    return query.exec() && query.numRowsAffected() == 1;
}

qint64 TestStore::addOne(const QString &to, std::optional<qint64> expiresAt, const QString &via)
{
    QList<qint64> added;
    const Outbox::AddResult result = outbox().add({NewMessage{to, "hello", {}, expiresAt, via}}, {},
                                                  1000, [&](const QList<qint64> &ids) {
                                                      added = ids;
                                                      return QByteArray("ok");
                                                  });
    return result.status == Outbox::AddStatus::Added ? added.value(0) : -1;
}

void TestStore::reopensWhatItWrote()
{
    const qint64 id = addOne("13912345678");
    QVERIFY(openStore());
    std::optional<StoredMessage> found;
    QVERIFY(outbox().find(id, &found));
    QVERIFY(found);
    QCOMPARE(found->to, "13912345678");
    QCOMPARE(found->status, "queued");
    if (onPostgresql()) {
        return;
    }
    QSqlQuery query(m_store->connection());
    QVERIFY(query.exec("PRAGMA journal_mode") && query.next());
    QCOMPARE(query.value(0).toString(), "wal");
}

void TestStore::refusesWithoutChanging_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("newerSchema");
    QTest::newRow("not a database") << QByteArray(4096, 'x') << false;
    QTest::newRow("a newer schema") << QByteArray() << true;
}

void TestStore::refusesWithoutChanging()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, newerSchema);
    if (onPostgresql()) {
        if (!newerSchema) {
            QSKIP("only a SQLite file can be something other than a database");
        }
        QSqlQuery query(m_store->connection());
        QVERIFY(query.exec("UPDATE schema_version SET version = 99"));
        QString error;
        QVERIFY(!StoreDatabase::open(m_where, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(query.exec("SELECT version FROM schema_version") && query.next());
        QCOMPARE(query.value(0).toInt(), 99);
        return;
    }
    const QString other = m_dir->filePath("other.db");
    if (newerSchema) {
        QString error;
        std::unique_ptr<StoreDatabase> store =
            StoreDatabase::open(StoreLocation::sqlite(other), &error);
        QVERIFY2(store, qPrintable(error));
        QSqlQuery query(store->connection());
        QVERIFY(query.exec("UPDATE schema_version SET version = 99"));
        QVERIFY(query.exec("PRAGMA journal_mode = DELETE"));
    } else {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    }
    const QByteArray before = FileBytes(other);
    QString error;
    QVERIFY(!StoreDatabase::open(StoreLocation::sqlite(other), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(FileBytes(other), before);
}

void TestStore::repeatedKeyAddsNothing()
{
    Outbox box = outbox();
    const QList<NewMessage> two{{"1", "a", {}, {}, {}}, {"2", "a", {}, {}, {}}};
    const Outbox::RequestKey key{"key", Outbox::MostRequestKeyLifeMs, "f-1"};
    const Outbox::AddResult first = box.add(two, key, 1000, IdsAnswer);
    QCOMPARE(first.status, Outbox::AddStatus::Added);
    const Outbox::AddResult again = box.add(two, key, 2000, IdsAnswer);
    QCOMPARE(again.status, Outbox::AddStatus::Repeated);
    QCOMPARE(again.answer, first.answer);
    const Outbox::AddResult otherRequest =
        box.add(two, {key.key, key.lifeMs, "f-2"}, 2000, IdsAnswer);
    QCOMPARE(otherRequest.status, Outbox::AddStatus::Reused);
    QCOMPARE(box.list({}, 0, 10)->size(), 2);
    const Outbox::AddResult dayLater = box.add(two, key, 1000 + key.lifeMs, IdsAnswer);
    QCOMPARE(dayLater.status, Outbox::AddStatus::Added);
}

// A key of a shorter life is forgotten sooner, and may then be used again.
void TestStore::shortLivedKey()
{
    Outbox box = outbox();
    const Outbox::RequestKey key{"alert", 60000, {}};
    QCOMPARE(box.add({{"1", "a", {}, {}, {}}}, key, 1000, IdsAnswer).status,
             Outbox::AddStatus::Added);
    QCOMPARE(box.add({{"1", "a", {}, {}, {}}}, key, 60999, IdsAnswer).status,
             Outbox::AddStatus::Repeated);
    QCOMPARE(box.add({{"1", "a", {}, {}, {}}}, key, 61000, IdsAnswer).status,
             Outbox::AddStatus::Added);
    QCOMPARE(box.add({{"1", "a", {}, {}, {}}}, key, 62000, IdsAnswer).status,
             Outbox::AddStatus::Repeated);
}

void TestStore::boundedOutbox()
{
    Outbox box = outbox(2);
    QCOMPARE(box.add({{"1", "a", {}, {}, {}}}, {}, 1, IdsAnswer).status, Outbox::AddStatus::Added);
    QCOMPARE(box.add({{"1", "a", {}, {}, {}}, {"2", "a", {}, {}, {}}}, {}, 1, IdsAnswer).status,
             Outbox::AddStatus::Full);
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 10, &claimed) && claimed);
    QVERIFY(box.finish(claimed->id, One, MessageStatus::Sent, {}, 10));
    QCOMPARE(box.add({{"1", "a", {}, {}, {}}, {"2", "a", {}, {}, {}}}, {}, 1, IdsAnswer).status,
             Outbox::AddStatus::Added);
}

void TestStore::claimsInOrderAndOnlyWhenDue()
{
    const qint64 first = addOne("1");
    const qint64 second = addOne("2");
    Outbox box = outbox();
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 999, &claimed));
    QVERIFY(!claimed);
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QCOMPARE(claimed->id, first);
    QCOMPARE(claimed->attempts, 1);
    QVERIFY(box.retryAt(first, One, "module-busy", 5000, 1000));
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QCOMPARE(claimed->id, second);
    QVERIFY(box.claimNext(One, 4999, &claimed) && !claimed);
    QCOMPARE(*box.nextTimes().dueMs, 5000);
    QVERIFY(box.claimNext(One, 5000, &claimed) && claimed);
    QCOMPARE(claimed->id, first);
    QCOMPARE(claimed->attempts, 2);
}

void TestStore::releasedAttemptDoesNotCount()
{
    const qint64 id = addOne("1");
    Outbox box = outbox();
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QVERIFY(box.release(id, One, 1000));
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QCOMPARE(claimed->attempts, 1);
}

// A claim whose commit fails (here a deferred constraint, checked only at the commit, that
// every claim breaks) claims nothing, and the row stays queued: sending it would send it again
// later.
void TestStore::claimNotCommittedIsNoClaim()
{
    const qint64 id = addOne("1");
    QSqlQuery query(m_store->connection());
    const QList<const char *> sqlite = {
        "CREATE TABLE owners (id INTEGER PRIMARY KEY)",
        "CREATE TABLE claims (id INTEGER REFERENCES owners (id) DEFERRABLE INITIALLY DEFERRED)",
        "CREATE TRIGGER claimed AFTER UPDATE OF status ON messages"
        " WHEN new.status = 'sending' BEGIN INSERT INTO claims VALUES (new.id); END",
        "PRAGMA foreign_keys = ON"};
    const QList<const char *> postgresql = {
        "CREATE TABLE owners (id BIGINT PRIMARY KEY)",
        "CREATE TABLE claims (id BIGINT REFERENCES owners (id) DEFERRABLE INITIALLY DEFERRED)",
        "CREATE FUNCTION note_claim() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN INSERT INTO claims VALUES (NEW.id); RETURN NEW; END$$",
        "CREATE TRIGGER claimed AFTER UPDATE OF status ON messages FOR EACH ROW"
        " WHEN (NEW.status = 'sending') EXECUTE FUNCTION note_claim()"};
    for (const char *statement : onPostgresql() ? postgresql : sqlite) {
        QVERIFY2(query.exec(QString::fromLatin1(statement)), qPrintable(query.lastError().text()));
    }
    Outbox box = outbox();
    std::optional<ClaimedMessage> claimed;
    QVERIFY(!box.claimNext(One, 1000, &claimed));
    QVERIFY(!claimed);
    std::optional<StoredMessage> found;
    QVERIFY(box.find(id, &found) && found);
    QCOMPARE(found->status, "queued");
    QCOMPARE(found->attempts, 0);
}

void TestStore::inFlightBecomesUnknown()
{
    const qint64 sending = addOne("1");
    const qint64 queued = addOne("2");
    Outbox box = outbox();
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed->id == sending);
    QCOMPARE(box.markInFlightUnknown(One.gateway, 2000), std::optional<int>(1));
    std::optional<StoredMessage> found;
    QVERIFY(box.find(sending, &found));
    QCOMPARE(found->status, "unknown");
    QVERIFY(box.find(queued, &found));
    QCOMPARE(found->status, "queued");
    // An answer that comes after the row left sending changes nothing.
    QVERIFY(box.finish(sending, One, MessageStatus::Sent, {}, 3000));
    QVERIFY(box.find(sending, &found));
    QCOMPARE(found->status, "unknown");
}

void TestStore::expiresOnlyQueued()
{
    const qint64 late = addOne("1", 1500);
    const qint64 timeless = addOne("2");
    Outbox box = outbox();
    QCOMPARE(*box.nextTimes().expiryMs, 1500);
    QCOMPARE(box.expireDue(1500), std::optional<int>(1));
    std::optional<StoredMessage> found;
    QVERIFY(box.find(late, &found));
    QCOMPARE(found->status, "expired");
    QVERIFY(box.find(timeless, &found));
    QCOMPARE(found->status, "queued");
}

// A message is due at its send_at, or at once when that has passed.
void TestStore::waitsForItsSendAt()
{
    Outbox box = outbox();
    NewMessage later{"1", "later", {}, {}, {}};
    later.sendAtMs = 5000;
    NewMessage past{"2", "past", {}, {}, {}};
    past.sendAtMs = 500;
    QCOMPARE(box.add({later, past}, {}, 1000, IdsAnswer).status, Outbox::AddStatus::Added);
    QCOMPARE(*box.nextTimes().dueMs, 1000);
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QCOMPARE(claimed->text, "past");
    QVERIFY(box.claimNext(One, 4999, &claimed) && !claimed);
    QCOMPARE(*box.nextTimes().dueMs, 5000);
    QVERIFY(box.claimNext(One, 5000, &claimed) && claimed);
    QCOMPARE(claimed->text, "later");
    std::optional<StoredMessage> found;
    QVERIFY(box.find(claimed->id, &found) && found);
    QCOMPARE(found->sendAtMs, std::optional<qint64>(5000));
    QVERIFY(box.find(addOne("3"), &found) && found);
    QVERIFY(!found->sendAtMs);
}

// Only a queued message is cancelled; one in flight or ended stays as it is, and a cancelled
// one is never claimed and no longer counts against the outbox's bound.
void TestStore::cancelsOnlyQueued()
{
    const qint64 inFlight = addOne("1");
    const qint64 waiting = addOne("2");
    Outbox box = outbox(2);
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QCOMPARE(claimed->id, inFlight);
    const Outbox::CancelResult cancelled = box.cancel(waiting, 1500);
    QCOMPARE(cancelled.status, Outbox::CancelStatus::Cancelled);
    QCOMPARE(cancelled.message->status, "cancelled");
    QCOMPARE(cancelled.message->updatedAtMs, 1500);
    QCOMPARE(box.cancel(waiting, 1600).status, Outbox::CancelStatus::NotCancellable);
    const Outbox::CancelResult sending = box.cancel(inFlight, 1600);
    QCOMPARE(sending.status, Outbox::CancelStatus::NotCancellable);
    QCOMPARE(sending.message->status, "sending");
    QCOMPARE(box.cancel(waiting + 100, 1600).status, Outbox::CancelStatus::Missing);
    QVERIFY(box.claimNext(One, 2000, &claimed) && !claimed);
    QCOMPARE(box.add({{"3", "a", {}, {}, {}}}, {}, 2000, IdsAnswer).status,
             Outbox::AddStatus::Added);
    QVERIFY(box.finish(inFlight, One, MessageStatus::Sent, {}, 2000));
    QCOMPARE(box.cancel(inFlight, 2100).status, Outbox::CancelStatus::NotCancellable);
    QCOMPARE(statusOf(inFlight), "sent");
}

void TestStore::listsPages()
{
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) {
        ids.append(addOne(QString::number(i)));
    }
    Outbox box = outbox();
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed));
    const QList<StoredMessage> page = *box.list({}, ids[1], 2);
    QCOMPARE(page.size(), 2);
    QCOMPARE(page[0].id, ids[2]);
    QCOMPARE(page[1].id, ids[3]);
    const QList<StoredMessage> sending = *box.list({"sending"}, 0, 10);
    QCOMPARE(sending.size(), 1);
    QCOMPARE(sending[0].id, ids[0]);
    // Each status counted only up to the limit asked for: four queued read as three.
    const QList<StatusCount> counts = *box.countEach({"queued", "sending", "sent"}, 3);
    QCOMPARE(counts.size(), 3);
    QCOMPARE(counts[0].status, "queued");
    QCOMPARE(counts[0].count, 3);
    QCOMPARE(counts[1].status, "sending");
    QCOMPARE(counts[1].count, 1);
    QCOMPARE(counts[2].status, "sent");
    QCOMPARE(counts[2].count, 0);
}

// Statements are kept and run again; each read lets its rows go, the last one read or not.
void TestStore::readsLeaveTheConnectionIdle_data()
{
    QTest::addColumn<Reader>("read");
    QTest::newRow("find") << Reader([](Outbox &box, Inbox &) {
        std::optional<StoredMessage> found;
        return box.find(1, &found) && found;
    });
    QTest::newRow("list, one of two read") << Reader([](Outbox &box, Inbox &) {
        return box.list({}, 0, 1) && box.list({"queued"}, 0, 1)->size() == 1;
    });
    QTest::newRow("newest") << Reader([](Outbox &box, Inbox &) {
        return box.listNewest({}, 1) && box.listNewest({"queued"}, 1)->size() == 1;
    });
    QTest::newRow("counts") << Reader([](Outbox &box, Inbox &) {
        return box.countEach({"queued", "sent"}, 10) && box.countWaiting();
    });
    QTest::newRow("next times") << Reader(
        [](Outbox &box, Inbox &) { return bool(box.nextTimes().dueMs); });
    QTest::newRow("inbox") << Reader([](Outbox &, Inbox &inbox) {
        return inbox.list(0, 1) && inbox.listNewest(1) && inbox.nextPushDueMs();
    });
}

void TestStore::readsLeaveTheConnectionIdle()
{
    QFETCH(Reader, read);
    addOne("1");
    addOne("2");
    Inbox inbox(*m_store);
    QVERIFY(inbox.add({0, "5550001", "t", "a", 0}, 100000) &&
            inbox.add({0, "5550002", "t", "b", 0}, 100000));
    Outbox box = outbox();
    for (int round = 0; round < 2; ++round) {
        QVERIFY(read(box, inbox));
        QVERIFY(othersSeeItIdle());
    }
}

bool TestStore::othersSeeItIdle() const
{
    const QString name = QStringLiteral("tst_store-other");
    bool idle = false;
    {
        QSqlDatabase other = QSqlDatabase::cloneDatabase(m_store->connection(), name);
        QSqlQuery query(other);
        const char *look =
            onPostgresql() ? "SELECT COUNT(*) FROM pg_stat_activity WHERE datname ="
                             " current_database() AND pid <> pg_backend_pid() AND state <> 'idle'"
                           : "PRAGMA wal_checkpoint(TRUNCATE)";
        idle = other.open() && query.exec(QString::fromLatin1(look)) && query.next() &&
               query.value(0).toInt() == 0;
        if (!idle) {
            qWarning("%s", qPrintable(query.lastError().text() + " " + query.value(0).toString()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return idle;
}

// Each list, filtered or not, on a table of thousands of rows, nearly all sent: none reads the
// table (or an index) whole, and the rows of a rare status are read from an index of the
// status, not found among all the others in the order of the ids.
void TestStore::listsReadFromAnIndex_data()
{
    QTest::addColumn<MessageFilter>("filter");
    // Those the rows are searched by in an index.
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<bool>("newestFirst");
    for (const bool newestFirst : {false, true}) {
        const char *order = newestFirst ? ", newest first" : ", oldest first";
        QTest::addRow("all%s", order) << MessageFilter{} << QStringList() << newestFirst;
        QTest::addRow("queued%s", order)
            << MessageFilter{"queued"} << QStringList{"status"} << newestFirst;
        // Read in the order of the ids, a row in a hundred passed over, is as good.
        QTest::addRow("sent%s", order) << MessageFilter{"sent"} << QStringList() << newestFirst;
        QTest::addRow("client%s", order)
            << MessageFilter{{}, "ops"} << QStringList{"client"} << newestFirst;
        QTest::addRow("one number%s", order)
            << MessageFilter{{}, {}, "7"} << QStringList{"recipient"} << newestFirst;
        // Either index will do, as long as neither is read whole.
        QTest::addRow("queued of a client%s", order)
            << MessageFilter{"queued", "ops"} << QStringList() << newestFirst;
    }
}

void TestStore::listsReadFromAnIndex()
{
    QFETCH(MessageFilter, filter);
    QFETCH(QStringList, columns);
    QFETCH(bool, newestFirst);
    QSqlQuery query(m_store->connection());
    for (const char *statement :
         {"WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
          " INSERT INTO messages (recipient, body, status, client, next_attempt_at, created_at,"
          " updated_at) SELECT CAST(i % 500 AS TEXT), 'a',"
          " CASE WHEN i % 100 = 0 THEN 'queued' ELSE 'sent' END,"
          " CASE WHEN i % 100 = 7 THEN 'ops' ELSE 'shop-' || (i % 50) END, 0, 0, 0 FROM n",
          "ANALYZE"}) {
        QVERIFY2(query.exec(QString::fromLatin1(statement)), qPrintable(query.lastError().text()));
    }
    const Outbox::ListStatement list = Outbox::listStatement(filter, 100, 1000, newestFirst);
    const QStringList plan = planOf(list.text, list.values);
    const QString shown = plan.join(u'\n');
    // SQLite: "SCAN messages" (USING INDEX: the index whole); a sort of every row found.
    static const QRegularExpression whole(
        QStringLiteral("^SCAN messages|TEMP B-TREE|Seq Scan on messages"),
        QRegularExpression::MultilineOption);
    QVERIFY2(!shown.contains(whole), qPrintable(shown));
    for (const QString &column : columns) {
        // SQLite: "SEARCH messages USING INDEX … (status=? AND rowid>?)"; PostgreSQL: a line
        // "Index Cond: ((status = 'queued'::text) AND (id > 100))" (or Recheck Cond, above a
        // bitmap of the index).
        const QRegularExpression searched(
            onPostgresql() ? QStringLiteral("(Index|Recheck) Cond: .*\\b%1 = ").arg(column)
                           : QStringLiteral("^SEARCH .*\\b%1=\\?").arg(column));
        QVERIFY2(std::any_of(plan.begin(), plan.end(),
                             [&](const QString &line) { return line.contains(searched); }),
                 qPrintable(shown));
    }
}

// The plan the store's run of the statement gets: SQLite plans it with its values bound, never
// looking at them; PostgreSQL plans it for the values of each run.
QStringList TestStore::planOf(const char *statement, const QList<Binding> &values) const
{
    QSqlQuery query(m_store->connection());
    bool explained = false;
    if (onPostgresql()) {
        QList<Binding> longestFirst = values;
        std::sort(longestFirst.begin(), longestFirst.end(), [](const Binding &a, const Binding &b) {
            return qstrlen(a.first) > qstrlen(b.first);
        });
        QString text = QString::fromLatin1(statement);
        for (const Binding &value : longestFirst) {
            QSqlField field(QString(), value.second.metaType());
            field.setValue(value.second);
            text.replace(QString::fromLatin1(value.first), m_store->driver()->formatValue(field));
        }
        explained = query.exec("EXPLAIN " + text);
    } else if (query.prepare("EXPLAIN QUERY PLAN " + QString::fromLatin1(statement))) {
        for (const Binding &value : values) {
            query.bindValue(QString::fromLatin1(value.first), value.second);
        }
        explained = query.exec();
    }
    if (!explained) {
        return {query.lastError().text()};
    }
    QStringList plan;
    while (query.next()) {
        plan.append(query.value(onPostgresql() ? 0 : 3).toString().trimmed());
    }
    return plan;
}

void TestStore::looksReadTheirIndex_data()
{
    const Sql::Dialect dialect = onPostgresql() ? Sql::Dialect::Postgresql : Sql::Dialect::Sqlite;
    QTest::addColumn<QByteArray>("statement");
    QTest::addColumn<QString>("index");
    QTest::newRow("the claim") << QByteArray(Sql::TextFor(dialect, Sql::ClaimNextMessage))
                               << "messages_queued_by_due";
    QTest::newRow("the next due") << QByteArray(Sql::NextMessageDue) << "messages_queued_by_due";
    QTest::newRow("the next expiry")
        << QByteArray(Sql::NextMessageExpiry) << "messages_queued_by_expiry";
    QTest::newRow("the expiry") << QByteArray(Sql::ExpireMessages) << "messages_queued_by_expiry";
    QTest::newRow("the renewal") << QByteArray(Sql::RenewLeases) << "messages_sending_by_lease";
    QTest::newRow("the leases run out")
        << QByteArray(Sql::UnknownAfterExpiredLeases) << "messages_sending_by_lease";
    QTest::newRow("a limit's count")
        << QByteArray(Sql::NthHandedOut) << "messages_by_module_going_out";
}

// With thousands of messages, half of them queued, each look the sender makes reads the index
// of the one status it looks for, in its order: nothing sorted, no other rows read.
void TestStore::looksReadTheirIndex()
{
    QFETCH(QByteArray, statement);
    QFETCH(QString, index);
    QSqlQuery query(m_store->connection());
    for (const char *fill :
         {"WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
          " INSERT INTO messages (recipient, body, status, next_attempt_at, expires_at,"
          " lease_until, module, going_out_at, created_at, updated_at) SELECT '1', 'a',"
          " CASE WHEN i % 2 = 0 THEN 'queued' WHEN i % 100 = 1 THEN 'sending' ELSE 'sent' END, 0,"
          " CASE WHEN i % 200 = 0 THEN i END, CASE WHEN i % 100 = 1 THEN i END,"
          " CASE WHEN i % 2 = 1 THEN 'module' END, CASE WHEN i % 2 = 1 THEN i END, 0, 0 FROM n",
          // SQLite plans as the gateway's database has it, with no statistics; PostgreSQL's
          // server gathers its own.
          onPostgresql() ? "ANALYZE" : "SELECT 1"}) {
        QVERIFY2(query.exec(QString::fromLatin1(fill)), qPrintable(query.lastError().text()));
    }
    // Every value a time, but the names, and the switches on (any urgency, any module).
    static const QRegularExpression placeholder(QStringLiteral(":[a-z_0-9]+"));
    QList<QByteArray> names;
    for (const QRegularExpressionMatch &match :
         placeholder.globalMatch(QString::fromLatin1(statement))) {
        names.append(match.captured().toLatin1());
    }
    QList<Binding> values;
    for (const QByteArray &name : names) {
        values.append({name.constData(), name.startsWith(":gateway")  ? QVariant(One.gateway)
                                         : name.startsWith(":module") ? QVariant(One.module)
                                         : name.startsWith(":any")    ? QVariant(1)
                                                                      : QVariant(1000)});
    }
    const QString shown = planOf(statement.constData(), values).join(u'\n');
    // SQLite scans an index of one status to its first row in order ("SCAN messages USING
    // INDEX messages_queued_by_due"): that reads no row of another status.
    const QRegularExpression wholeOrSorted(
        QStringLiteral("^SCAN messages(?! USING INDEX %1$)|TEMP B-TREE|Seq Scan on messages|Sort")
            .arg(index),
        QRegularExpression::MultilineOption);
    QVERIFY2(!shown.contains(wholeOrSorted), qPrintable(shown));
    QVERIFY2(shown.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(index))),
             qPrintable(shown));
}

void TestStore::listsByRecipient_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("client");
    // The indexes, into the messages added, of those listed.
    QTest::addColumn<QList<int>>("listed");
    QTest::newRow("one number") << "+8613800000001" << QString() << QString()
                                << QList<int>{0, 2, 3};
    QTest::newRow("another") << "13800000001" << QString() << QString() << QList<int>{1};
    QTest::newRow("a number of none") << "+86138" << QString() << QString() << QList<int>{};
    QTest::newRow("and a status") << "+8613800000001"
                                  << "sending" << QString() << QList<int>{0};
    QTest::newRow("and a client") << "+8613800000001" << QString() << "ops" << QList<int>{2};
    QTest::newRow("all three") << "+8613800000001"
                               << "queued"
                               << "ops" << QList<int>{2};
}

// to= lists one number exactly, with the other filters, either way round.
void TestStore::listsByRecipient()
{
    QFETCH(QString, to);
    QFETCH(QString, status);
    QFETCH(QString, client);
    QFETCH(QList<int>, listed);
    Outbox box = outbox();
    QList<qint64> ids;
    const QList<NewMessage> messages{{"+8613800000001", "a", {}, {}, {}},
                                     {"13800000001", "b", {}, {}, {}},
                                     {"+8613800000001", "c", {}, {}, {}, "ops"},
                                     {"+8613800000001", "d", {}, {}, {}, "billing"}};
    QCOMPARE(box.add(messages, {}, 1000,
                     [&](const QList<qint64> &added) {
                         ids = added;
                         return QByteArray("ok");
                     })
                 .status,
             Outbox::AddStatus::Added);
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QCOMPARE(claimed->id, ids[0]);
    QList<qint64> wanted;
    for (const int index : listed) {
        wanted.append(ids[index]);
    }
    const auto idsOf = [](const QList<StoredMessage> &rows) {
        QList<qint64> found;
        for (const StoredMessage &row : rows) {
            found.append(row.id);
        }
        return found;
    };
    QCOMPARE(idsOf(*box.list({status, client, to}, 0, 10)), wanted);
    std::reverse(wanted.begin(), wanted.end());
    QCOMPARE(idsOf(*box.listNewest({status, client, to}, 10)), wanted);
}

void TestStore::keepsPushesUntilDelivered()
{
    Inbox inbox(*m_store);
    const qint64 id = *inbox.add({0, "12345", "18/08/01,10:20:30", "你好", 1000}, 5000);
    QCOMPARE(*inbox.add({0, "678", "t", "no push", 1000}, std::nullopt), id + 1);
    std::optional<PendingPush> due;
    QVERIFY(inbox.claimDuePush(One.gateway, 1000, 60000, &due) && due);
    QCOMPARE(due->message.text, "你好");
    QVERIFY(inbox.postponePush(id, 3000));
    QVERIFY(inbox.claimDuePush(One.gateway, 2999, 60000, &due) && !due);
    QCOMPARE(*inbox.nextPushDueMs(), 3000);
    QVERIFY(inbox.claimDuePush(One.gateway, 3000, 60000, &due) && due && due->attempts == 1);
    QCOMPARE(inbox.dropLatePushes(5000), std::optional<int>(1));
    QVERIFY(inbox.claimDuePush(One.gateway, 100000, 60000, &due) && !due);
    QCOMPARE(inbox.list(0, 10)->size(), 2);
}

// A message that names its module is taken only by that one; the row says which took it.
void TestStore::claimsForItsModule()
{
    const qint64 forB = addOne("1", std::nullopt, "b");
    const qint64 any = addOne("2");
    Outbox box = outbox();
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QCOMPARE(claimed->id, any);
    QVERIFY(box.claimNext(One, 1000, &claimed) && !claimed);
    QVERIFY(box.claimNext(Two, 1000, &claimed) && claimed);
    QCOMPARE(claimed->id, forB);
    std::optional<StoredMessage> found;
    QVERIFY(box.find(forB, &found) && found);
    QCOMPARE(found->module, "b");
    QVERIFY(box.find(any, &found) && found);
    QCOMPARE(found->module, "module");
}

// What the limits and send windows of module "module" read: when the first message it may take
// is due (one via another module is not), the first urgent one, what it was handed newest
// first, and the queued messages by via and urgency; outside its window only the urgent one
// is claimed.
void TestStore::dueAndHandedOutForItsModule()
{
    Outbox box = outbox();
    const auto add = [&](const QString &via, bool urgent, qint64 nowMs) {
        NewMessage message{"1", "hello", {}, {}, via};
        message.urgent = urgent;
        return box.add({message}, {}, nowMs,
                       [](const QList<qint64> &) { return QByteArray("ok"); });
    };
    QCOMPARE(add("b", false, 1000).status, Outbox::AddStatus::Added);
    QCOMPARE(add({}, false, 2000).status, Outbox::AddStatus::Added);
    QCOMPARE(add({}, true, 3000).status, Outbox::AddStatus::Added);
    QCOMPARE(box.nextTimes().dueMs, 1000);
    QCOMPARE(box.nextTimes("b").dueMs, 1000);
    QCOMPARE(box.nextTimes("module").dueMs, 2000);
    QCOMPARE(box.nextUrgentDue("module"), 3000);
    // When the module was handed the newest-th newest since a time; -1: fewer were.
    const auto handed = [&](const QString &module, int newest, qint64 sinceMs) {
        const std::optional<std::optional<qint64>> at = box.handedOutAt(module, newest, sinceMs);
        return at ? at->value_or(-1) : -2;
    };
    QCOMPARE(handed("module", 1, 0), -1);

    Claimer outsideWindow = One;
    outsideWindow.urgentOnly = true;
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(outsideWindow, 5000, &claimed) && claimed);
    std::optional<StoredMessage> found;
    QVERIFY(box.find(claimed->id, &found) && found && found->urgent);
    QVERIFY(box.claimNext(outsideWindow, 5000, &claimed) && !claimed);
    QVERIFY(box.claimNext(One, 6000, &claimed) && claimed);
    QCOMPARE(handed("module", 1, 0), 6000);
    QCOMPARE(handed("module", 2, 0), 5000);
    QCOMPARE(handed("module", 2, 5000), -1);
    QCOMPARE(handed("module", 3, 0), -1);
    QCOMPARE(handed("b", 1, 0), -1);
    const std::optional<QList<RouteCount>> routes = box.countQueuedByRoute();
    QVERIFY(routes);
    QCOMPARE(routes->size(), 1);
    QCOMPARE(routes->first().via, "b");
    QCOMPARE(routes->first().urgent, false);
    QCOMPARE(routes->first().count, 1);
}

// Each gateway writes the modules it runs; those written within the lease are known to all.
// SQLite has one gateway, which knows its own.
void TestStore::modulesSeenWithinTheLease()
{
    Outbox box = outbox();
    const QStringList first{"module", "a"};
    QCOMPARE(box.recordModules(One.gateway, first, 1000, 3000), QStringList({"a", "module"}));
    if (!onPostgresql()) {
        QCOMPARE(box.recordModules(Two.gateway, {"b"}, 2000, 3000), QStringList{"b"});
        return;
    }
    QCOMPARE(box.recordModules(Two.gateway, {"b", "a"}, 2000, 3000),
             QStringList({"a", "b", "module"}));
    QCOMPARE(box.recordModules(Two.gateway, {"b"}, 3999, 3000), QStringList({"a", "b", "module"}));
    // One said nothing for a lease, and no gateway said "a": only "b" is known.
    QCOMPARE(box.recordModules(Two.gateway, {"b"}, 5001, 3000), QStringList{"b"});
    QCOMPARE(box.recordModules(One.gateway, first, 5002, 3000), QStringList({"a", "b", "module"}));
}

// A claim whose lease ran out after its request went out becomes unknown, never sent again,
// and only its own claimer's answer may still say what became of it; one not marked going out
// is queued again for any claimer.
void TestStore::leasesThatRunOut()
{
    const qint64 held = addOne("1");
    const qint64 gone = addOne("2");
    Outbox box = outbox();
    const Claimer shortLease{One.gateway, One.module, 1000};
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(shortLease, 1000, &claimed) && claimed->id == held);
    QVERIFY(box.claimNext(shortLease, 1000, &claimed) && claimed->id == gone);
    QVERIFY(unmarkGoingOut(held));
    QCOMPARE(box.endExpiredLeases(1999)->queued + box.endExpiredLeases(1999)->unknown, 0);
    const std::optional<Outbox::LeaseEnds> ended = box.endExpiredLeases(2000);
    QVERIFY(ended);
    QCOMPARE(ended->queued, 1);
    QCOMPARE(ended->unknown, 1);
    QCOMPARE(statusOf(held), "queued");
    QCOMPARE(statusOf(gone), "unknown");
    QVERIFY(box.claimNext(Two, 2000, &claimed) && claimed);
    QCOMPARE(claimed->id, held);
    QCOMPARE(claimed->attempts, 1);
    QVERIFY(box.claimNext(Two, 2000, &claimed) && !claimed);
    QVERIFY(box.finish(gone, Two, MessageStatus::Sent, {}, 2100));
    QCOMPARE(statusOf(gone), "unknown");
    QVERIFY(box.finish(gone, shortLease, MessageStatus::Sent, {}, 2100));
    QCOMPARE(statusOf(gone), "sent");
}

void TestStore::renewedLeaseHolds()
{
    const qint64 id = addOne("1");
    Outbox box = outbox();
    const Claimer shortLease{One.gateway, One.module, 1000};
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(shortLease, 1000, &claimed) && claimed);
    QCOMPARE(box.renewLeases(Two.gateway, 1500, 1000), std::optional<int>(0));
    QCOMPARE(box.renewLeases(One.gateway, 1500, 1000), std::optional<int>(1));
    QCOMPARE(box.endExpiredLeases(2000)->unknown, 0);
    QCOMPARE(statusOf(id), "sending");
    QCOMPARE(box.renewLeases(One.gateway, 2600, 1000), std::optional<int>(0));
    QCOMPARE(box.endExpiredLeases(2600)->unknown, 1);
}

// The row names the module that took the message last, also once it is queued again: for a
// retry, because the link did not take the request, or when a claim not marked going out ends.
void TestStore::moduleIsTheLastThatTookIt()
{
    const qint64 id = addOne("1");
    Outbox box = outbox();
    QCOMPARE(moduleOf(id), QString());
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed->id == id);
    QVERIFY(box.retryAt(id, One, MessageReason::ModuleBusy, 1000, 1000));
    QCOMPARE(statusOf(id), "queued");
    QCOMPARE(moduleOf(id), "module");
    QVERIFY(box.claimNext(Two, 1000, &claimed) && claimed->id == id);
    QVERIFY(box.release(id, Two, 1000));
    QCOMPARE(statusOf(id), "queued");
    QCOMPARE(moduleOf(id), "b");
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed->id == id);
    QVERIFY(unmarkGoingOut(id));
    QCOMPARE(box.endExpiredLeases(1000 + One.leaseMs)->queued, 1);
    QCOMPARE(statusOf(id), "queued");
    QCOMPARE(moduleOf(id), "module");
}

// At its start a gateway ends only its own claims: the request that went out is unknown, the
// claim not marked going out is queued again; another gateway's claim stays its own.
void TestStore::startTouchesOnlyItsOwnClaims()
{
    const qint64 wentOut = addOne("1");
    const qint64 neverLeft = addOne("2");
    const qint64 others = addOne("3");
    Outbox box = outbox();
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed->id == wentOut);
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed->id == neverLeft);
    QVERIFY(unmarkGoingOut(neverLeft));
    QVERIFY(box.claimNext(Two, 1000, &claimed) && claimed->id == others);
    QCOMPARE(box.markInFlightUnknown(One.gateway, 2000), std::optional<int>(1));
    QCOMPARE(statusOf(wentOut), "unknown");
    QCOMPARE(statusOf(neverLeft), "queued");
    QCOMPARE(statusOf(others), "sending");
    QVERIFY(box.finish(others, Two, MessageStatus::Sent, {}, 2000));
    QCOMPARE(statusOf(others), "sent");
}

void TestStore::pushClaimedByOneGateway()
{
    Inbox inbox(*m_store);
    const qint64 id = *inbox.add({0, "12345", "t", "hi", 1000}, 100000);
    std::optional<PendingPush> due;
    QVERIFY(inbox.claimDuePush(One.gateway, 1000, 5000, &due) && due);
    QCOMPARE(due->message.id, id);
    QCOMPARE(due->message.text, "hi");
    QVERIFY(inbox.claimDuePush(Two.gateway, 1000, 5000, &due) && !due);
    QVERIFY(inbox.claimDuePush(One.gateway, 5999, 5000, &due) && !due);
    QCOMPARE(*inbox.nextPushDueMs(), 6000);
    // The holder's lease ran out (it died, say): another gateway makes the push.
    QVERIFY(inbox.claimDuePush(Two.gateway, 6000, 5000, &due) && due);
    QVERIFY(inbox.postponePush(id, 7000));
    QVERIFY(inbox.claimDuePush(One.gateway, 7000, 5000, &due) && due);
    QCOMPARE(due->attempts, 1);
    QVERIFY(inbox.pushDelivered(id));
    QVERIFY(inbox.claimDuePush(Two.gateway, 20000, 5000, &due) && !due);
}

// A status changed by an UPDATE of the row, as the outbox changes it, so that the trigger sees it.
bool TestStore::changeStatus(qint64 id, const QString &status, qint64 atMs) const
{
    return bool(
        m_store->run("UPDATE messages SET status = :status, updated_at = :at WHERE id = :id",
                     {{":status", status}, {":at", atMs}, {":id", id}}));
}

QStringList TestStore::claimAndDeliver(StatusEvents &events, const QString &gateway, qint64 nowMs)
{
    QStringList statuses;
    std::optional<PendingStatusEvent> due;
    for (int i = 0; i < 10 && events.claimDue(gateway, nowMs, 5000, &due) && due; ++i) {
        statuses.append(QString::number(due->event.messageId) + ' ' + due->event.status);
        if (!events.delivered(due->event.id)) {
            break;
        }
    }
    return statuses;
}

// Events are made by the change itself: none while callbacks are off, none for a status that
// stays or is not final, none for a change rolled back. A gateway's start turns them on or
// off, and gives up what its last run had claimed.
void TestStore::statusEventsOnlyWhileOn()
{
    StatusEvents events(*m_store);
    const qint64 id = addOne("12345");
    QVERIFY(changeStatus(id, "unknown", 2000));
    QCOMPARE(events.count(), 0);
    QVERIFY(events.setEnabled(true));
    QVERIFY(changeStatus(id, "sent", 3000));
    QVERIFY(changeStatus(id, "sent", 4000));
    QCOMPARE(events.count(), 1);
    {
        Transaction undone(m_store->connection());
        QVERIFY(undone.started() && changeStatus(id, "failed", 5000));
    }
    QVERIFY(changeStatus(addOne("12346"), "sending", 5000));
    QCOMPARE(events.count(), 1);
    std::optional<PendingStatusEvent> due;
    QVERIFY(events.claimDue("gw", 3000, 5000, &due) && due);
    QCOMPARE(due->event.messageId, id);
    QCOMPARE(due->event.status, "sent");
    QCOMPARE(due->event.to, "12345");
    QCOMPARE(due->event.changedAtMs, 3000);
    QVERIFY(events.claimDue("other", 3000, 5000, &due) && !due);
    QVERIFY(events.start("gw", false));
    QVERIFY(events.claimDue("other", 3000, 5000, &due) && due);
    QVERIFY(changeStatus(id, "failed", 6000));
    QCOMPARE(events.count(), 1);
}

// A message's later event waits while its earlier one is still to post, postponed or claimed
// by another gateway; other messages' events go meanwhile.
void TestStore::statusEventsInTheOrderOfTheirMessage()
{
    StatusEvents events(*m_store);
    QVERIFY(events.setEnabled(true));
    const qint64 first = addOne("1");
    const qint64 second = addOne("2");
    QVERIFY(changeStatus(first, "unknown", 1000));
    QVERIFY(changeStatus(second, "failed", 1500));
    QVERIFY(changeStatus(first, "sent", 2000));
    std::optional<PendingStatusEvent> due;
    QVERIFY(events.claimDue("g1", 3000, 5000, &due) && due);
    QCOMPARE(due->event.status, "unknown");
    const qint64 unknownEvent = due->event.id;
    QCOMPARE(claimAndDeliver(events, "g2", 3000), QStringList{QString::number(second) + " failed"});
    QVERIFY(events.postpone(unknownEvent, 9000));
    QCOMPARE(claimAndDeliver(events, "g2", 8999), QStringList());
    QCOMPARE(events.nextDueMs(), 9000);
    QCOMPARE(claimAndDeliver(events, "g2", 9000),
             (QStringList{QString::number(first) + " unknown", QString::number(first) + " sent"}));
    QCOMPARE(events.count(), 0);
}

// A database of the first schema keeps its messages; the one in flight then had gone out. Its
// request keys were kept without the request they came with: any request with one is a retry.
void TestStore::migratesFromVersion1()
{
    const Sql::Dialect dialect = m_store->dialect();
    QSqlQuery query(m_store->connection());
    for (const char *statement :
         {"DROP TABLE pushes", "DROP TABLE inbox", "DROP TABLE request_keys", "DROP TABLE messages",
          "DROP TABLE IF EXISTS modules", "DROP TABLE IF EXISTS gateways",
          "DROP TABLE status_events", "DROP TABLE status_callbacks",
          "UPDATE schema_version SET version = 1"}) {
        QVERIFY2(query.exec(QString::fromLatin1(statement)), qPrintable(query.lastError().text()));
    }
    for (const Sql::Differing &statement : Sql::MigrationTo1) {
        QVERIFY2(query.exec(QString::fromLatin1(Sql::TextFor(dialect, statement))),
                 qPrintable(query.lastError().text()));
    }
    for (const char *statement :
         {"INSERT INTO messages (recipient, body, status, next_attempt_at, sending_at,"
          " created_at, updated_at) VALUES ('1', 'a', 'sending', 0, 500, 0, 500)",
          "INSERT INTO messages (recipient, body, status, next_attempt_at, created_at,"
          " updated_at) VALUES ('2', 'b', 'queued', 0, 0, 0)",
          "INSERT INTO request_keys (request_key, answer, created_at) VALUES ('old', '2 ', 0)"}) {
        QVERIFY2(query.exec(QString::fromLatin1(statement)), qPrintable(query.lastError().text()));
    }
    query = QSqlQuery();
    QVERIFY(openStore());
    Outbox box = outbox();
    QCOMPARE(box.markInFlightUnknown(One.gateway, 1000), std::optional<int>(1));
    std::optional<ClaimedMessage> claimed;
    QVERIFY(box.claimNext(One, 1000, &claimed) && claimed);
    QCOMPARE(claimed->to, "2");
    const Outbox::AddResult retried = box.add(
        {{"2", "b", {}, {}, {}}}, {"old", Outbox::MostRequestKeyLifeMs, "f-1"}, 1000, IdsAnswer);
    QCOMPARE(retried.status, Outbox::AddStatus::Repeated);
    QCOMPARE(retried.answer, "2 ");
    QSqlQuery version(m_store->connection());
    QVERIFY(version.exec("SELECT version FROM schema_version") && version.next());
    QCOMPARE(version.value(0).toInt(), Sql::SchemaVersion);
}

// One holder of the store at a time. SQLite: the lock of the file, refused to another while
// it is held, naming the lock file and the holder's PID, and free as soon as it is let go.
// PostgreSQL: a gateway's name, refused to another run while its heartbeat runs, taken over once
// it ran out (the run before then finds it lost), and free as soon as its holder lets it go;
// another name is another holder's.
void TestStore::oneHolderAtATime()
{
    const QString pid = QStringLiteral("PID %1 ").arg(QCoreApplication::applicationPid());
    QString error;
    if (!onPostgresql()) {
        auto first = StoreFileLock::take(path(), &error);
        QVERIFY2(first, qPrintable(error));
        QVERIFY(!StoreFileLock::take(path(), &error));
        QVERIFY2(error.contains(pid), qPrintable(error));
        QVERIFY2(error.contains(StoreFileLock::PathFor(path())), qPrintable(error));
        first.reset();
        QVERIFY2(StoreFileLock::take(path(), &error), qPrintable(error));
        return;
    }
    const auto take = [&](const char *name, qint64 nowMs) {
        return GatewayNameHold::take(*m_store, QString::fromLatin1(name), nowMs, 3000, &error);
    };
    auto first = take("gw-1", 1000);
    QVERIFY2(first, qPrintable(error));
    QVERIFY(!take("gw-1", 3999));
    QVERIFY2(error.contains("\"gw-1\""), qPrintable(error));
    QVERIFY2(error.contains(pid), qPrintable(error));
    QVERIFY2(take("gw-2", 2000), qPrintable(error));
    QCOMPARE(first->renew(2000, 3000), GatewayNameHold::Renewal::Held);
    QVERIFY(!take("gw-1", 4999));
    auto second = take("gw-1", 5000);
    QVERIFY2(second, qPrintable(error));
    QCOMPARE(first->renew(5001, 3000), GatewayNameHold::Renewal::Lost);
    first.reset();
    QVERIFY(!take("gw-1", 5002));
    second.reset();
    QVERIFY2(take("gw-1", 5003), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
