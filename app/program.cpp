/*
 * Returns normally unless lookups are unanswered; std::_Exit need not flush stdio, so fflush comes
 * first.
 */
#include "app/program.h"

#include "link/hostresolver.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int ExecProgram(QApplication &app)
{
    const int status = app.exec();
    if (HostResolver::lookupsUnanswered()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
