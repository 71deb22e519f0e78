#pragma once

#include "process/console.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQueue>
#include <QStringList>
#include <QTimer>

#include <chrono>

// An incoming message as the program run by --exec gets it.
struct IncomingSms
{
    QString number;
    QString time;
    QString text;
};

// Runs the --exec program once per incoming message, one at a time, with the message in its
// environment and never through a shell: the text comes from the network and must not be
// able to run anything. Messages wait in a bounded queue; the program's end, its exit
// status, a kill after the time limit and every message dropped are said on standard error.
class ExecRunner : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype DefaultQueueLimit = 100;
    static constexpr int StopGraceMs = 5000;
    // The longest TELVOR_TEXT in UTF-8 bytes: the system takes no environment string longer
    // than 128 KiB, "TELVOR_TEXT=" and the final NUL included. The whole text is on the
    // program's standard input.
    static constexpr qsizetype MostEnvironmentTextBytes = 128 * 1024 - 13;

    ExecRunner(const QString &program, const QStringList &arguments,
               std::chrono::milliseconds timeout, const Console &console,
               qsizetype queueLimit = DefaultQueueLimit, QObject *parent = nullptr);

    void enqueue(const IncomingSms &message);

    // Drops the waiting messages and ends a running program's whole process group
    // (TerminateChild, KillChild after StopGraceMs); stopped() follows once the group is gone,
    // or was killed.
    void stop();

signals:
    void stopped();

private:
    void startNext();
    void childFinished(int exitCode, QProcess::ExitStatus status);
    void childFailed(QProcess::ProcessError error);
    void timedOut();
    void endRun(const QString &what);
    void stopWhenGroupGone();

    QString m_program;
    QStringList m_arguments;
    std::chrono::milliseconds m_timeout;
    Console m_console;
    qsizetype m_queueLimit;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QProcess m_process;
    QTimer m_deadline;
    QTimer m_stopGrace;
    // While stopping: looks whether the group still has members, which raise no event.
    QTimer m_groupWatch;
    // The running program's process group; it outlives the program while processes the
    // program started live on.
    qint64 m_group = 0;
    QQueue<IncomingSms> m_queue;
    QString m_runningFor;
    bool m_running = false;
    bool m_killedForTime = false;
    bool m_stopping = false;
    bool m_groupKilled = false;
};
