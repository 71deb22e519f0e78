#include "cli/commandline.h"
#include "cli/telvorcli.h"
#include "programexit.h"
#include "telvorversion.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(TelvorCommandLine::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(TelvorVersion));
    // The outcome is known: a host lookup still running is not waited for.
    return EndWithoutWaiting(RunTelvor(QCoreApplication::arguments()));
}
