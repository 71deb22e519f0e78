#include "cli/commandline.h"
#include "cli/stdinreader.h"
#include "cli/telvorcli.h"
#include "link/programexit.h"
#include "telvorversion.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    GuardClosedStandardInput();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(TelvorCommandLine::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(TelvorVersion));
    // The outcome is known: a host lookup still running is not waited for.
    // The arguments as the system gave them: telvor checks that they are UTF-8 itself.
    const QList<QByteArray> arguments(argv, argv + argc);
    return EndWithoutWaiting(RunTelvor(arguments));
}
