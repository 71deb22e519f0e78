/*
 * Runs a program for queued SMS messages through one QProcess, which gets its message in
 * environment variables. enqueue starts a run when none is under way, and otherwise the message
 * waits. Every run ends in endRun, whether the program exits, is killed at the deadline or cannot
 * be started; it reports the result and queues the next start. After stop, waiting messages are
 * discarded and stopped() is emitted once no run is left.
 */
#include "cli/execrunner.h"

#include "base/optionvalues.h"
#include "cli/childprocess.h"

ExecRunner::ExecRunner(const QString &program, const QStringList &arguments,
                       std::chrono::milliseconds timeout, const Console &console,
                       qsizetype queueLimit, QObject *parent)
    : QObject(parent), m_program(program), m_arguments(arguments), m_timeout(timeout),
      m_console(console), m_queueLimit(queueLimit)
{
    m_process.setProgram(m_program);
    m_process.setArguments(m_arguments);
    // A program that reads standard input meets its end at once.
    m_process.setStandardInputFile(QProcess::nullDevice());
    PrepareChild(m_process);
    m_deadline.setSingleShot(true);
    m_stopGrace.setSingleShot(true);
    m_stopGrace.setInterval(StopGraceMs);
    connect(&m_process, &QProcess::finished, this, &ExecRunner::childFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &ExecRunner::childFailed);
    connect(&m_deadline, &QTimer::timeout, this, &ExecRunner::timedOut);
    connect(&m_stopGrace, &QTimer::timeout, this, [this] { KillChild(m_process); });
}

void ExecRunner::enqueue(const IncomingSms &message)
{
    if (m_stopping) {
        return;
    }
    // The running message has already left the queue, so a limit of 2 allows one running and two
    // waiting; the next one is dropped.
    if (m_queue.size() >= m_queueLimit) {
        m_console.err(QStringLiteral("the message from %1 is dropped: %2 messages already wait "
                                     "for %3")
                          .arg(VisibleText(message.number))
                          .arg(m_queue.size())
                          .arg(m_program));
        return;
    }
    m_queue.enqueue(message);
    if (!m_running) {
        startNext();
    }
}

void ExecRunner::stop()
{
    // Set first, because endRun may already have queued a startNext, which then does nothing.
    m_stopping = true;
    if (!m_queue.isEmpty()) {
        m_console.err(
            QStringLiteral("messages never handed to %1: %2").arg(m_program).arg(m_queue.size()));
        m_queue.clear();
    }
    if (!m_running) {
        // No run is left whose end would emit stopped(). Queuing the signal lets the caller return
        // from stop() first.
        QMetaObject::invokeMethod(this, &ExecRunner::stopped, Qt::QueuedConnection);
        return;
    }
    TerminateChild(m_process);
    m_stopGrace.start();
}

void ExecRunner::startNext()
{
    if (m_queue.isEmpty() || m_stopping) {
        return;
    }
    const IncomingSms message = m_queue.dequeue();
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("TELVOR_NUMBER"), message.number);
    environment.insert(QStringLiteral("TELVOR_TIME"), message.time);
    environment.insert(QStringLiteral("TELVOR_TEXT"), message.text);
    m_process.setProcessEnvironment(environment);
    m_runningFor = VisibleText(message.number);
    m_running = true;
    m_killedForTime = false;
    // The deadline and m_running are set before start(), since a failure reported from within
    // start() reaches endRun, which must be the one to clear them last.
    m_deadline.start(m_timeout);
    m_process.start();
}

void ExecRunner::childFinished(int exitCode, QProcess::ExitStatus status)
{
    // Tested before the crash status, because a killed child may also count as crashed and the
    // time limit is the more useful reason.
    if (m_killedForTime) {
        endRun(QStringLiteral("killed after %1 s").arg(SecondsText(m_timeout)));
    } else if (status == QProcess::CrashExit) {
        endRun(QStringLiteral("ended by a signal"));
    } else {
        endRun(QStringLiteral("exit status %1").arg(exitCode));
    }
}

void ExecRunner::childFailed(QProcess::ProcessError error)
{
    // QProcess emits no finished() for a program that failed to start, so the run ends here. A
    // crash is followed by finished(), and ending it here too would report it twice.
    if (error == QProcess::FailedToStart) {
        endRun(QStringLiteral("cannot be started: ") + m_process.errorString());
    }
}

void ExecRunner::timedOut()
{
    m_killedForTime = true;
    KillChild(m_process);
}

// The next message starts from the event loop, so that a program that cannot be started
// does not recurse through the whole queue.
void ExecRunner::endRun(const QString &what)
{
    m_deadline.stop();
    m_stopGrace.stop();
    m_running = false;
    m_console.err(
        QStringLiteral("%1 for the message from %2: %3").arg(m_program, m_runningFor, what));
    if (m_stopping) {
        emit stopped();
        return;
    }
    QMetaObject::invokeMethod(this, &ExecRunner::startNext, Qt::QueuedConnection);
}
