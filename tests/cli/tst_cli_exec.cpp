/*
 * Each test drives an ExecRunner through real child programs and judges it by the text it reports.
 * Errors supplies the Console that collects those reports, and Message builds the incoming SMS
 * whose sender number identifies each run in them. The runner works asynchronously, so tests
 * enqueue first and then let the Qt event loop spin in a QTRY macro or a signal spy until the
 * expected reports arrive. Process checks read /proc, and the programs come from /bin.
 */
#include "process/execrunner.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The --exec runner in process, with real child programs: one at a time, a bounded queue,
// the time limit, the stop on a signal, and every end said on standard error.
class TestCliExec : public QObject
{
    Q_OBJECT
private slots:
    void endOfRunReported_data();
    void endOfRunReported();
    void overflowAndTimeLimitReported();
    void killReachesTheProcessGroup();
    void stopEndsTheRunningProgram();
};

namespace {

// An upper bound, not a delay: the QTRY macros return as soon as their condition holds. It is far
// below the 600 s sleeps, so a child that merely finishes by itself cannot make a test pass.
constexpr int WaitMs = 10000;

// Collects what the runner says on standard error.
struct Errors
{
    QStringList messages;

    Console console()
    {
        // The error callback captures this, so an Errors object must stay in place and outlive the
        // runner; tests declare it first so that it is destroyed last.
        return Console{[](const QString &) {}, [this](const QString &m) { messages.append(m); }};
    }

    bool has(const QString &needle) const
    {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const QString &m) { return m.contains(needle); });
    }
};

IncomingSms Message(const QString &number)
{
    return IncomingSms{number, QStringLiteral("24/05/01,09:30:00"), QStringLiteral("hello")};
}

// Dead or a zombie waiting to be reaped: in either case no longer running.
bool HasEnded(const QByteArray &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    // The state letter follows the parenthesised program name, which may itself contain
    // parentheses, hence the search for the last one. In "42 (sleep) Z 1" it is at index 9, and
    // index 11 holds Z.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

void TestCliExec::endOfRunReported_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("report");

    QTest::newRow("exit status 0") << "/bin/sh" << QStringList{"-c", "exit 0"}
                                   << "/bin/sh for the message from 111: exit status 0";
    QTest::newRow("exit status 3") << "/bin/sh" << QStringList{"-c", "exit 3"}
                                   << "/bin/sh for the message from 111: exit status 3";
    // The shell expands $$ to its own process id, so it kills itself and leaves no exit status.
    QTest::newRow("killed by a signal") << "/bin/sh" << QStringList{"-c", "kill -9 $$"}
                                        << "/bin/sh for the message from 111: ended by a signal";
    QTest::newRow("not there") << "/nonexistent/notify" << QStringList{}
                               << "/nonexistent/notify for the message from 111: cannot be started";
}

void TestCliExec::endOfRunReported()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, report);

    Errors errors;
    ExecRunner runner(program, arguments, std::chrono::seconds(30), errors.console());
    runner.enqueue(Message("111"));
    runner.enqueue(Message("222"));
    // The second message runs after the first has ended, whatever its end.
    QTRY_VERIFY_WITH_TIMEOUT(errors.has(QString(report).replace("111", "222")), WaitMs);
    // Exactly one report per message, with the one for 111 first, shows that the runs kept their
    // order.
    QCOMPARE(errors.messages.size(), 2);
    QVERIFY2(errors.messages.at(0).contains(report), qPrintable(errors.messages.join('\n')));
}

void TestCliExec::overflowAndTimeLimitReported()
{
    Errors errors;
    // With room for 2 waiting messages, 1 runs, 2 and 3 wait and 4 is dropped. The drop is
    // reported at once, at index 0, so the kill of message i lands at index i.
    ExecRunner runner("/bin/sleep", {"600"}, std::chrono::milliseconds(300), errors.console(), 2);
    for (const char *number : {"1", "2", "3", "4"}) {
        runner.enqueue(Message(number));
    }
    QVERIFY2(errors.has("the message from 4 is dropped: 2 messages already wait for /bin/sleep"),
             qPrintable(errors.messages.join('\n')));
    QTRY_COMPARE_WITH_TIMEOUT(errors.messages.size(), 4, WaitMs);
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(errors.messages.at(i),
                 QStringLiteral("/bin/sleep for the message from %1: killed after 0.3 s").arg(i));
    }
}

// A program killed for its time takes what it started with it.
void TestCliExec::killReachesTheProcessGroup()
{
#ifndef TELVOR_UNIX_CODE
    QSKIP("Only the Unix code gives the program a process group of its own; on Qt alone "
          "what it started outlives it.");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath("pid");
    Errors errors;
    // The argument after the script becomes $0 and pidFile becomes $1. The wait keeps the shell
    // alive until the time limit, while the background sleep's id is already in the file.
    ExecRunner runner("/bin/sh", {"-c", "sleep 600 & echo $! > \"$1\"; wait", "sh", pidFile},
                      std::chrono::milliseconds(500), errors.console());
    runner.enqueue(Message("111"));
    QTRY_VERIFY_WITH_TIMEOUT(errors.has("killed after 0.5 s"), WaitMs);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pid = file.readAll().trimmed();
    QVERIFY(!pid.isEmpty());
    // Polled, because the sleep may vanish slightly later than the shell whose end was reported.
    QTRY_VERIFY_WITH_TIMEOUT(HasEnded(pid), WaitMs);
}

void TestCliExec::stopEndsTheRunningProgram()
{
    Errors errors;
    ExecRunner runner("/bin/sleep", {"600"}, std::chrono::seconds(600), errors.console());
    QSignalSpy stopped(&runner, &ExecRunner::stopped);
    runner.enqueue(Message("1"));
    runner.enqueue(Message("2"));
    runner.stop();
    // The wait only notices a signal emitted while it runs, so stopped must come from the event
    // loop, not from within stop().
    QVERIFY(stopped.wait(WaitMs));
    // The final 1 in the first report is a count: message 2 was still waiting. It precedes the
    // report on the running program's end.
    QCOMPARE(errors.messages,
             QStringList({"messages never handed to /bin/sleep: 1",
                          "/bin/sleep for the message from 1: ended by a signal"}));
    // Nothing more runs once stopped.
    runner.enqueue(Message("3"));
    QVERIFY(!stopped.wait(300));
    QCOMPARE(errors.messages.size(), 2);
}

QTEST_GUILESS_MAIN(TestCliExec)
#include "tst_cli_exec.moc"
