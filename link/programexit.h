#pragma once

#include "link/hostresolver.h"

#include <cstdio>
#include <cstdlib>

// The last step of each program (telvor-embed, telvor, telvor-gateway): returns status, or, while a
// host lookup is still running, ends the process with it at once. By then the outcome is known and
// nothing is kept, while a normal exit would wait for Qt's resolver threads as long as the system's
// resolver takes: minutes when a name server does not answer.
inline int EndWithoutWaiting(int status)
{
    if (HostResolver::lookupsRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
