#include "sim/reportpacer.h"

#include <QtTest>

// The simulator's outgoing reports: one at a time, a gap apart, and never more than a
// bounded number waiting.
class TestSimReportPacer : public QObject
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
    ReportPacer::Transmit transmit()
    {
        return [this](const Outgoing &outgoing) { reports.append(outgoing.report); };
    }
};

} // namespace

void TestSimReportPacer::waitingIsBounded_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("queued for their turn") << 0;
    QTest::newRow("held back by a delay") << 60 * 1000;
}

// The first report goes out at once; then MostWaiting may wait, and the next is refused.
void TestSimReportPacer::waitingIsBounded()
{
    QFETCH(int, delayMs);

    Sent sent;
    ReportPacer pacer(sent.transmit());
    QVERIFY(pacer.post(Report("first")));
    QCOMPARE(sent.reports, QStringList{"first"});
    for (int i = 0; i < ReportPacer::MostWaiting; ++i) {
        QVERIFY2(pacer.post(Report(QString::number(i)), delayMs), qPrintable(QString::number(i)));
    }
    QVERIFY(pacer.full());
    QCOMPARE(pacer.delayed(), delayMs > 0 ? ReportPacer::MostWaiting : 0);
    QVERIFY(!pacer.post(Report("one too many")));
    QVERIFY(!pacer.post(Report("one too many, later"), delayMs));
    QCOMPARE(sent.reports, QStringList{"first"});
}

void TestSimReportPacer::roomAgainAfterTheGap()
{
    Sent sent;
    ReportPacer pacer(sent.transmit());
    for (int i = 0; i <= ReportPacer::MostWaiting; ++i) {
        QVERIFY(pacer.post(Report(QString::number(i))));
    }
    QVERIFY(!pacer.post(Report("refused")));
    QTRY_COMPARE(sent.reports.size(), 2);
    QVERIFY(pacer.post(Report("taken")));
    QVERIFY(pacer.full());
    QCOMPARE(sent.reports, QStringList({"0", "1"}));
}

// A report whose delay is over joins the queue behind those already waiting.
void TestSimReportPacer::delayedGoOutInTurn()
{
    Sent sent;
    ReportPacer pacer(sent.transmit());
    QVERIFY(pacer.post(Report("a")));
    QVERIFY(pacer.post(Report("late"), 1));
    QVERIFY(pacer.post(Report("b")));
    QTRY_COMPARE(pacer.delayed(), 0);
    QTRY_COMPARE(sent.reports, QStringList({"a", "b", "late"}));
}

QTEST_GUILESS_MAIN(TestSimReportPacer)
#include "tst_sim_reportpacer.moc"
