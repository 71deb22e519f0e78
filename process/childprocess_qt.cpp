#include "process/childprocess.h"

#include <QProcess>

#include <cstdio>

// Qt alone gives no process group: ending the child leaves what it started running. Its
// standard output is read and copied to telvor's standard error, as it arrives.
void PrepareChild(QProcess &process)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&process] {
        const QByteArray bytes = process.readAllStandardOutput();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    });
}

// On Windows a console program ignores the close message terminate() sends; the time limit
// then ends it with KillChild.
void TerminateChild(QProcess &process, qint64)
{
    process.terminate();
}

void KillChild(QProcess &process, qint64)
{
    process.kill();
}

bool ChildGroupLeft(const QProcess &process, qint64)
{
    return process.state() != QProcess::NotRunning;
}
