#include "process/terminationsignals.h"

// Qt alone cannot catch SIGINT, SIGTERM or a console's Ctrl+C, so without the Unix code the
// object stays inactive and they end telvor at once, as telvor then says. A Windows build
// would install a console control handler here.
TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::alsoCatch(int)
{
    return false;
}
