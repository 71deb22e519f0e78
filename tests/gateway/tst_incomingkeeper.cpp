// The incoming SMS that the store cannot take (another connection holds the write lock of its
// real SQLite file) wait in memory, in their order, up to a bound, and are written once it can.
#include "gateway/clock.h"
#include "gateway/incoming/incomingkeeper.h"
#include "tests/gateway/sqlitestore.h"
#include "tests/gateway/sqlitewritelock.h"

#include <QSignalSpy>
#include <QtTest>

class TestIncomingKeeper : public QObject
{
    Q_OBJECT

private slots:
    void keptInOrderUpToTheBound();
};

void TestIncomingKeeper::keptInOrderUpToTheBound()
{
    const Clock clock;
    SqliteTestStore store(clock);
    QVERIFY2(store.open(), qPrintable(store.errorText()));
    IncomingKeeper keeper(store.thread(), 3);
    QSignalSpy stored(&keeper, &IncomingKeeper::stored);
    QSignalSpy failed(&keeper, &IncomingKeeper::storeFailed);
    {
        const SqliteWriteLock lock(store.path());
        QVERIFY2(lock.held(), qPrintable(lock.errorText()));
        for (int i = 1; i <= 5; ++i) {
            keeper.keep({0, QString::number(i), "t", QStringLiteral("text %1").arg(i), i}, {});
        }
        QCOMPARE(keeper.waiting(), 3);
        QCOMPARE(keeper.dropped(), 2);
        QVERIFY(failed.wait());
        QCOMPARE(keeper.waiting(), 3);
        QCOMPARE(stored.size(), 0);
    }
    keeper.retry();
    QTRY_COMPARE(stored.size(), 3);
    QCOMPARE(keeper.waiting(), 0);
    const std::optional<QList<IncomingMessage>> kept =
        store.ask([](Store &store) { return store.inbox->list(0, 10); });
    QVERIFY(kept);
    QCOMPARE(kept->size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(kept->at(i).from, QString::number(i + 1));
    }
    keeper.keep({0, "6", "t", "after", 6}, {});
    QTRY_COMPARE(stored.size(), 4);
    QCOMPARE(keeper.waiting(), 0);
    QCOMPARE(failed.size(), 1);
}

QTEST_GUILESS_MAIN(TestIncomingKeeper)
#include "tst_incomingkeeper.moc"
