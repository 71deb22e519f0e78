// The incoming SMS that the store cannot take (another connection holds the write lock of its
// real SQLite file) wait in memory, in their order, up to a bound, and are written once it can.
#include "gateway/incoming/incomingkeeper.h"
#include "store/database.h"
#include "store/inbox.h"
#include "tests/gateway/sqlitewritelock.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestIncomingKeeper : public QObject
{
    Q_OBJECT

private slots:
    void keptInOrderUpToTheBound();
};

void TestIncomingKeeper::keptInOrderUpToTheBound()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    const std::unique_ptr<StoreDatabase> database =
        StoreDatabase::open(StoreLocation::sqlite(dir.filePath("telvor.db")), &error);
    QVERIFY2(database, qPrintable(error));
    Inbox inbox(database->connection());
    IncomingKeeper keeper(inbox, 3);
    QSignalSpy stored(&keeper, &IncomingKeeper::stored);
    QSignalSpy failed(&keeper, &IncomingKeeper::storeFailed);
    {
        const SqliteWriteLock lock(dir.filePath("telvor.db"));
        QVERIFY2(lock.held(), qPrintable(lock.errorText()));
        for (int i = 1; i <= 5; ++i) {
            keeper.keep({0, QString::number(i), "t", QStringLiteral("text %1").arg(i), i}, {});
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(keeper.waiting(), 3);
        QCOMPARE(keeper.dropped(), 2);
    }
    keeper.retry();
    QTRY_COMPARE(stored.size(), 3);
    QCOMPARE(keeper.waiting(), 0);
    const std::optional<QList<IncomingMessage>> kept = inbox.list(0, 10);
    QVERIFY(kept);
    QCOMPARE(kept->size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(kept->at(i).from, QString::number(i + 1));
    }
    keeper.keep({0, "6", "t", "after", 6}, {});
    QCOMPARE(stored.size(), 4);
    QCOMPARE(keeper.waiting(), 0);
}

QTEST_GUILESS_MAIN(TestIncomingKeeper)
#include "tst_incomingkeeper.moc"
