#include "cli/commandline.h"
#include "cli/telvorcli.h"
#include "link/hostresolver.h"
#include "telvorversion.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(TelvorCommandLine::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(TelvorVersion));
    const int status = RunTelvor(QCoreApplication::arguments());
    // The outcome is known: a host lookup still running in Qt's resolver threads, which the
    // process would wait for as long as the system's resolver takes, is not waited for.
    if (HostResolver::lookupsUnanswered()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
