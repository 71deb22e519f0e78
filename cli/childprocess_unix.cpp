#include "cli/childprocess.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace {

void SignalGroup(const QProcess &process, int signal)
{
    const qint64 pid = process.processId();
    if (pid <= 0) {
        return;
    }
    // The group exists once the child has made it; until then, the child alone.
    if (::kill(-pid_t(pid), signal) != 0) {
        ::kill(pid_t(pid), signal);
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

void TerminateChild(QProcess &process)
{
    SignalGroup(process, SIGTERM);
}

void KillChild(QProcess &process)
{
    SignalGroup(process, SIGKILL);
}
