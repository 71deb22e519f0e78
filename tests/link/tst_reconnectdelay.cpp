#include "link/reconnectdelay.h"

#include <QTest>

class TestReconnectDelay : public QObject
{
    Q_OBJECT

private slots:
    // A module that turns every connection away: the delay doubles up to its cap.
    void growsToItsCap()
    {
        ReconnectDelay delay;
        const QList<int> expected{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
        QList<int> delays;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            delay.connected();
            delays << delay.next();
        }
        QCOMPARE(delays, expected);
    }

    // A connection that brought a report was a good one: the next wait is short again.
    void startsAgainAfterAReport()
    {
        ReconnectDelay delay;
        delay.next();
        delay.next();
        QCOMPARE(delay.next(), 2000);
        delay.connected();
        QVERIFY(!delay.wasSteady());
        delay.heard();
        QVERIFY(delay.wasSteady());
        QCOMPARE(delay.next(), 500);
        // The report counted for that connection only.
        QVERIFY(!delay.wasSteady());
        QCOMPARE(delay.next(), 1000);
    }
};

QTEST_GUILESS_MAIN(TestReconnectDelay)
#include "tst_reconnectdelay.moc"
