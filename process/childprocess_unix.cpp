#include "process/childprocess.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace {

void SignalGroup(const QProcess &process, qint64 group, int signal)
{
    if (group <= 0) {
        return;
    }
    // The group exists once the child has made it; until then, the child alone.
    if (::kill(-pid_t(group), signal) != 0 && process.state() != QProcess::NotRunning) {
        ::kill(pid_t(group), signal);
    }
}

} // namespace

void PrepareChild(QProcess &process)
{
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // In the child, before the program starts.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    });
}

void TerminateChild(QProcess &process, qint64 group)
{
    SignalGroup(process, group, SIGTERM);
}

void KillChild(QProcess &process, qint64 group)
{
    SignalGroup(process, group, SIGKILL);
}

bool ChildGroupLeft(const QProcess &process, qint64 group)
{
    return process.state() != QProcess::NotRunning || (group > 0 && ::kill(-pid_t(group), 0) == 0);
}
