#include "cli/commandline.h"
#include "cli/telvorcli.h"
#include "telvorversion.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(TelvorCommandLine::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(TelvorVersion));
    return RunTelvor(QCoreApplication::arguments());
}
