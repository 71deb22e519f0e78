// The summary of repeated log lines, on a clock the test moves.
#include "gateway/logsummary.h"
#include "tests/gateway/testclock.h"

#include <QtTest>

// Time moves only when a test calls pass(), and flush() runs only where a test calls it, so each
// expected line is tied to an exact moment.
class TestLogSummary : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void firstAtOnceThenCountedOnceAMinute();
    void countWrittenByTheNextEventWhenLate();
    void quietMinuteMakesTheNextEventAFirst();
    void subjectsCountedApart();
    void newSubjectsPastTheBoundShareTheirKind();

private:
    // The callback captures this and appends to m_lines, so the returned summary must not outlive
    // the test object.
    LogSummary summary()
    {
        return LogSummary(m_clock, [this](const QString &line) { m_lines.append(line); });
    }

    // Lets ms go by on the test's clock.
    void pass(qint64 ms) { m_clock.advance(std::chrono::milliseconds(ms)); }

    TestClock m_clock;
    QStringList m_lines;
};

void TestLogSummary::init()
{
    // Qt Test runs every test on the same object, so lines from an earlier test would remain. The
    // clock is not reset, so tests rely only on elapsed time.
    m_lines.clear();
}

void TestLogSummary::firstAtOnceThenCountedOnceAMinute()
{
    LogSummary log(summary());
    log.note("push", "HTTP 503", "push 1 refused");
    QCOMPARE(m_lines, QStringList{"push 1 refused"});
    // Seconds 1 to 59 add 59 repeats, "push 2" to "push 60". At 59 s the flush still writes
    // nothing.
    for (int second = 1; second < 60; ++second) {
        pass(1000);
        log.note("push", "HTTP 503", QStringLiteral("push %1 refused").arg(second + 1));
        log.flush();
    }
    QCOMPARE(m_lines.size(), 1);
    pass(1000);
    log.flush();
    QCOMPARE(m_lines,
             QStringList({"push 1 refused",
                          "push 60 refused; 59 times in the 60 s since the last such line"}));
    // The next minute counts from that line.
    pass(30000);
    log.note("push", "HTTP 503", "push 61 refused");
    log.flush();
    QCOMPARE(m_lines.size(), 2);
    pass(30000);
    log.flush();
    QCOMPARE(m_lines.last(), "push 61 refused; once in the 60 s since the last such line");
}

void TestLogSummary::countWrittenByTheNextEventWhenLate()
{
    LogSummary log(summary());
    log.note("push", "", "a");
    pass(10000);
    log.note("push", "", "b");
    // No flush comes in between, so "c" itself finds the minute over: 10 s + 80 s = 90 s, counting
    // "b" and "c".
    pass(80000);
    log.note("push", "", "c");
    QCOMPARE(m_lines, QStringList({"a", "c; 2 times in the 90 s since the last such line"}));
}

void TestLogSummary::quietMinuteMakesTheNextEventAFirst()
{
    LogSummary log(summary());
    log.note("push", "", "a");
    pass(60000);
    // Nothing was repeated, so this flush writes no line, and "b" at 65 s appears without a count.
    log.flush();
    pass(5000);
    log.note("push", "", "b");
    QCOMPARE(m_lines, QStringList({"a", "b"}));
}

void TestLogSummary::subjectsCountedApart()
{
    LogSummary log(summary());
    log.note("connection refused", "127.0.0.2", "from 2");
    log.note("connection refused", "127.0.0.3", "from 3");
    log.note("connection closed", "127.0.0.2", "closed 2");
    // Kind and subject together repeat the first note, so this one is only counted.
    log.note("connection refused", "127.0.0.2", "from 2 again");
    QCOMPARE(m_lines, QStringList({"from 2", "from 3", "closed 2"}));
}

void TestLogSummary::newSubjectsPastTheBoundShareTheirKind()
{
    LogSummary log(summary());
    // The first MaxSubjects clients get their own tallies. The other 9 * MaxSubjects share one,
    // whose first event is written and the rest counted.
    for (int client = 0; client < 10 * LogSummary::MaxSubjects; ++client)
        log.note("connection refused", QString::number(client), QString::number(client));
    // The bound's subjects each have their first line, the shared tally one more.
    QCOMPARE(m_lines.size(), LogSummary::MaxSubjects + 1);
    pass(LogSummary::IntervalMs);
    log.flush();
    QCOMPARE(m_lines.size(), LogSummary::MaxSubjects + 2);
    QCOMPARE(m_lines.last(), QStringLiteral("%1; %2 times in the 60 s since the last such line")
                                 .arg(10 * LogSummary::MaxSubjects - 1)
                                 .arg(9 * LogSummary::MaxSubjects - 1));
}

QTEST_GUILESS_MAIN(TestLogSummary)
#include "tst_logsummary.moc"
