#include "sim/outbox.h"

#include <QtTest>

// The simulator's outgoing reports: one at a time, a gap apart, and never more than a
// bounded number waiting.
class TestSimOutbox : public QObject
{
    Q_OBJECT
private slots:
    void waitingIsBounded_data();
    void waitingIsBounded();
    void roomAgainAfterTheGap();
    void delayedGoOutInTurn();
};

namespace {

Outgoing Report(const QString &text)
{
    return Outgoing{Peer{LinkKind::Udp, QHostAddress(QHostAddress::LocalHost), 5000}, text, true};
}

struct Sent
{
    QStringList reports;
    Outbox::Transmit transmit()
    {
        return [this](const Outgoing &outgoing) { reports.append(outgoing.report); };
    }
};

} // namespace

void TestSimOutbox::waitingIsBounded_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("queued for their turn") << 0;
    QTest::newRow("held back by a delay") << 60 * 1000;
}

// The first report goes out at once; then MostWaiting may wait, and the next is refused.
void TestSimOutbox::waitingIsBounded()
{
    QFETCH(int, delayMs);

    Sent sent;
    Outbox outbox(sent.transmit());
    QVERIFY(outbox.post(Report("first")));
    QCOMPARE(sent.reports, QStringList{"first"});
    for (int i = 0; i < Outbox::MostWaiting; ++i) {
        QVERIFY2(outbox.post(Report(QString::number(i)), delayMs), qPrintable(QString::number(i)));
    }
    QVERIFY(outbox.full());
    QCOMPARE(outbox.delayed(), delayMs > 0 ? Outbox::MostWaiting : 0);
    QVERIFY(!outbox.post(Report("one too many")));
    QVERIFY(!outbox.post(Report("one too many, later"), delayMs));
    QCOMPARE(sent.reports, QStringList{"first"});
}

void TestSimOutbox::roomAgainAfterTheGap()
{
    Sent sent;
    Outbox outbox(sent.transmit());
    for (int i = 0; i <= Outbox::MostWaiting; ++i) {
        QVERIFY(outbox.post(Report(QString::number(i))));
    }
    QVERIFY(!outbox.post(Report("refused")));
    QTRY_COMPARE(sent.reports.size(), 2);
    QVERIFY(outbox.post(Report("taken")));
    QVERIFY(outbox.full());
    QCOMPARE(sent.reports, QStringList({"0", "1"}));
}

// A report whose delay is over joins the queue behind those already waiting.
void TestSimOutbox::delayedGoOutInTurn()
{
    Sent sent;
    Outbox outbox(sent.transmit());
    QVERIFY(outbox.post(Report("a")));
    QVERIFY(outbox.post(Report("late"), 1));
    QVERIFY(outbox.post(Report("b")));
    QTRY_COMPARE(outbox.delayed(), 0);
    QTRY_COMPARE(sent.reports, QStringList({"a", "b", "late"}));
}

QTEST_GUILESS_MAIN(TestSimOutbox)
#include "tst_sim_outbox.moc"
