/*
 * Runs an external program for each incoming message, with the text on its standard input and the
 * number, time and text in its environment. enqueue fills a bounded queue and startNext takes from
 * it; childFinished or childFailed leads to endRun, which reports the outcome and schedules the
 * next start. stop discards the queue and asks a running child to end. stopped follows once the
 * child and its group are gone, or have been killed after the grace period.
 */
#include "process/execrunner.h"

#include "base/escaping.h"
#include "base/optionvalues.h"
#include "process/childprocess.h"

namespace {

constexpr int GroupWatchIntervalMs = 100;

// text's beginning, at most limit bytes of UTF-8, cut between two characters.
QString Utf8Beginning(const QString &text, qsizetype limit)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= limit) {
        return text;
    }
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a character's
    // first byte. With "aé" (61 C3 A9) and a limit of 2, bytes[2] is A9, the cut moves to 1 and
    // "a" is left.
    qsizetype cut = limit;
    while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return QString::fromUtf8(bytes.left(cut));
}

} // namespace

ExecRunner::ExecRunner(const QString &program, const QStringList &arguments,
                       std::chrono::milliseconds timeout, const Console &console,
                       qsizetype queueLimit, QObject *parent)
    : QObject(parent), m_program(program), m_arguments(arguments), m_timeout(timeout),
      m_console(console), m_queueLimit(queueLimit)
{
    m_process.setProgram(m_program);
    m_process.setArguments(m_arguments);
    PrepareChild(m_process);
    m_deadline.setSingleShot(true);
    // --exec-timeout is the operator's: it never ends early, as a coarse timer may.
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_stopGrace.setSingleShot(true);
    m_stopGrace.setInterval(StopGraceMs);
    m_groupWatch.setInterval(GroupWatchIntervalMs);
    connect(&m_process, &QProcess::finished, this, &ExecRunner::childFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &ExecRunner::childFailed);
    connect(&m_deadline, &QTimer::timeout, this, &ExecRunner::timedOut);
    // Kept because processId() gives 0 once the child has ended, while its group may live on and
    // still need a signal.
    connect(&m_process, &QProcess::started, this, [this] { m_group = m_process.processId(); });
    connect(&m_stopGrace, &QTimer::timeout, this, [this] {
        KillChild(m_process, m_group);
        // Set before the check, which from here on waits only for the child itself to be reported
        // as ended.
        m_groupKilled = true;
        stopWhenGroupGone();
    });
    connect(&m_groupWatch, &QTimer::timeout, this, &ExecRunner::stopWhenGroupGone);
}

void ExecRunner::enqueue(const IncomingSms &message)
{
    if (m_stopping) {
        return;
    }
    // The message being handled has left the queue and does not count: with a limit of 2, one may
    // run and two wait, and the next is dropped.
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
    m_stopping = true;
    if (!m_queue.isEmpty()) {
        m_console.err(
            QStringLiteral("messages never handed to %1: %2").arg(m_program).arg(m_queue.size()));
        m_queue.clear();
    }
    if (!m_running) {
        // Queued, so that stopped is not emitted from inside the caller's own call to stop().
        QMetaObject::invokeMethod(this, &ExecRunner::stopped, Qt::QueuedConnection);
        return;
    }
    TerminateChild(m_process, m_group);
    m_stopGrace.start();
    // QProcess reports the end of the child only, so what the child started has to be polled for.
    m_groupWatch.start();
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
    // Systems limit the size of an environment and refuse to start a program beyond it, so this
    // copy may be cut; the pipe carries the whole text.
    environment.insert(QStringLiteral("TELVOR_TEXT"),
                       Utf8Beginning(message.text, MostEnvironmentTextBytes));
    m_process.setProcessEnvironment(environment);
    m_runningFor = VisibleText(message.number);
    m_running = true;
    m_killedForTime = false;
    // Forgets the previous run's group, so that a signal sent before started arrives cannot hit
    // it.
    m_group = 0;
    m_deadline.start(m_timeout);
    m_process.start();
    // Handed over as the pipe takes it; a program that does not read it is run all the same.
    m_process.write(message.text.toUtf8());
    // Gives the program its end of input once the text is written; one that reads to the end would
    // otherwise wait until the deadline.
    m_process.closeWriteChannel();
}

void ExecRunner::childFinished(int exitCode, QProcess::ExitStatus status)
{
    // Checked first, since a killed child may also be reported as a crash.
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
    // Only a failed start comes without finished. After a crash finished follows, and ending the
    // run here too would report it twice.
    if (error == QProcess::FailedToStart) {
        endRun(QStringLiteral("cannot be started: ") + m_process.errorString());
    }
}

void ExecRunner::timedOut()
{
    // The run is not ended here: childFinished follows the kill and reads this flag to name the
    // cause.
    m_killedForTime = true;
    KillChild(m_process, m_group);
}

// The next message starts from the event loop, so that a program that cannot be started
// does not recurse through the whole queue.
void ExecRunner::endRun(const QString &what)
{
    m_deadline.stop();
    m_running = false;
    m_console.err(
        QStringLiteral("%1 for the message from %2: %3").arg(m_program, m_runningFor, what));
    if (m_stopping) {
        stopWhenGroupGone();
        return;
    }
    QMetaObject::invokeMethod(this, &ExecRunner::startNext, Qt::QueuedConnection);
}

// After KillChild nothing of the group can go on, whether or not its last members have been
// reaped yet.
void ExecRunner::stopWhenGroupGone()
{
    // Reached from endRun, the group poll and the grace timer, whichever comes last; a child still
    // running holds stopped back even after the kill.
    if (m_running || (!m_groupKilled && ChildGroupLeft(m_process, m_group))) {
        return;
    }
    m_stopGrace.stop();
    m_groupWatch.stop();
    emit stopped();
}
