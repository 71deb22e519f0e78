#pragma once

#include <QtGlobal>

class QProcess;

// How telvor listen --exec sets up and ends the program it runs: what differs between
// systems, apart from ExecRunner's queue and time limit.

// Before each start: the child's standard output goes to telvor's standard error, so that
// telvor's standard output holds only report lines, and its standard error stays telvor's.
// On Unix the child also gets a process group of its own, so that ending it reaches whatever
// it started too.
void PrepareChild(QProcess &process);

// group is the child's process id, taken when it started: on Unix its process group,
// which outlives it while what it started lives on.

// Asks the child to end (SIGTERM to its process group on Unix, also after the child itself
// has ended).
void TerminateChild(QProcess &process, qint64 group);

// Ends the child at once (SIGKILL to its process group on Unix).
void KillChild(QProcess &process, qint64 group);

// Whether the child runs, or on Unix anything is left of its process group.
bool ChildGroupLeft(const QProcess &process, qint64 group);
