#pragma once

#include <QStringList>

// The whole of telvor: reads the command line, runs the command in the event loop of the
// QCoreApplication that must exist, and gives the exit status.
int RunTelvor(const QStringList &arguments);
