#pragma once

#include <QByteArray>
#include <QList>

// The whole of telvor: reads the command line (the program's arguments as the system gave
// them, its name first), runs the command in the event loop of the QCoreApplication that
// must exist, and gives the exit status.
int RunTelvor(const QList<QByteArray> &arguments);
