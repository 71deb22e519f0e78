/*
 * Checks DeliveryQueue, a first-in, first-out queue of datagrams bounded both by the number of
 * entries and by their bytes. An entry costs its data plus a fixed EntryOverhead, and push()
 * refuses one that would pass either bound and counts it as dropped. The tests follow size, bytes
 * and the drop count through pushing, taking and clearing.
 */
#include "link/deliveryqueue.h"

#include <QtTest>

class TestDeliveryQueue : public QObject
{
    Q_OBJECT
private slots:
    void firstInFirstOut();
    void bounds_data();
    void bounds();
    void takingMakesRoom();
    void clearKeepsTheDropCount();
};

namespace {

DeliveryQueue::Entry Entry(qsizetype bytes, quint16 port = 1000)
{
    return {QByteArray(bytes, 'x'), QHostAddress(QHostAddress::LocalHost), port};
}

constexpr qsizetype Overhead = DeliveryQueue::EntryOverhead;

} // namespace

void TestDeliveryQueue::firstInFirstOut()
{
    DeliveryQueue queue(10, 10000);
    // The port serves as both number and size, so entry 2 carries 2 bytes and port 2, and a mix-up
    // of entries shows in either field.
    for (quint16 port = 1; port <= 3; ++port)
        QVERIFY(queue.push(Entry(port, port)));
    for (quint16 port = 1; port <= 3; ++port) {
        const DeliveryQueue::Entry entry = queue.take();
        QCOMPARE(entry.port, port);
        QCOMPARE(entry.data.size(), port);
        QCOMPARE(entry.sender, QHostAddress(QHostAddress::LocalHost));
    }
    QVERIFY(queue.isEmpty());
    QCOMPARE(queue.bytes(), 0);
}

void TestDeliveryQueue::bounds_data()
{
    QTest::addColumn<qsizetype>("mostEntries");
    QTest::addColumn<qsizetype>("mostBytes");
    QTest::addColumn<qsizetype>("entryBytes");
    QTest::addColumn<int>("kept");
    QTest::newRow("count") << qsizetype(3) << qsizetype(1 << 20) << qsizetype(10) << 3;
    // The bound holds exactly four entries of 10 bytes plus overhead, so filling it to the last
    // byte is allowed.
    QTest::newRow("bytes, overhead counted")
        << qsizetype(100) << 4 * (10 + Overhead) << qsizetype(10) << 4;
    // One byte less and the fourth entry no longer fits, which leaves three.
    QTest::newRow("bytes, one short")
        << qsizetype(100) << 4 * (10 + Overhead) - 1 << qsizetype(10) << 3;
    // The data alone equals the bound and the overhead takes it over, so it is refused even by an
    // empty queue.
    QTest::newRow("an entry larger than the bound")
        << qsizetype(100) << qsizetype(1000) << qsizetype(1000) << 0;
    // Without the overhead, empty entries would cost nothing and the byte bound would never stop
    // them.
    QTest::newRow("empty entries cost their overhead")
        << qsizetype(100) << 5 * Overhead << qsizetype(0) << 5;
}

void TestDeliveryQueue::bounds()
{
    QFETCH(qsizetype, mostEntries);
    QFETCH(qsizetype, mostBytes);
    QFETCH(qsizetype, entryBytes);
    QFETCH(int, kept);
    DeliveryQueue queue(mostEntries, mostBytes);
    // Seven pushes beyond the expected number must all be refused, so dropped() ends at 7 in every
    // row.
    const int pushed = kept + 7;
    int accepted = 0;
    for (int i = 0; i < pushed; ++i)
        accepted += queue.push(Entry(entryBytes)) ? 1 : 0;
    QCOMPARE(accepted, kept);
    QCOMPARE(queue.size(), kept);
    QCOMPARE(queue.bytes(), kept * (entryBytes + Overhead));
    QCOMPARE(queue.dropped(), pushed - kept);
}

void TestDeliveryQueue::takingMakesRoom()
{
    DeliveryQueue queue(2, 1 << 20);
    QVERIFY(queue.push(Entry(1, 1)));
    QVERIFY(queue.push(Entry(1, 2)));
    // The refused entry is the new one: 1 and 2 stay, 3 is gone for good, and 4 follows 2 once a
    // take has made room.
    QVERIFY(!queue.push(Entry(1, 3)));
    QCOMPARE(queue.take().port, quint16(1));
    QVERIFY(queue.push(Entry(1, 4)));
    QCOMPARE(queue.take().port, quint16(2));
    QCOMPARE(queue.take().port, quint16(4));
    QCOMPARE(queue.dropped(), 1);
}

void TestDeliveryQueue::clearKeepsTheDropCount()
{
    DeliveryQueue queue(1, 1 << 20);
    QVERIFY(queue.push(Entry(5)));
    QVERIFY(!queue.push(Entry(5)));
    // Clearing frees the room and the bytes, but entries thrown away by it do not count as
    // dropped, and the earlier drop stays on record.
    queue.clear();
    QVERIFY(queue.isEmpty());
    QCOMPARE(queue.bytes(), 0);
    QCOMPARE(queue.dropped(), 1);
    QVERIFY(queue.push(Entry(5)));
}

QTEST_GUILESS_MAIN(TestDeliveryQueue)
#include "tst_deliveryqueue.moc"
