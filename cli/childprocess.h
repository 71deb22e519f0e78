#pragma once

class QProcess;

// How telvor listen --exec sets up and ends the program it runs: what differs between
// systems, apart from ExecRunner's queue and time limit.

// Before each start: the child's standard output goes to telvor's standard error, so that
// telvor's standard output holds only report lines, and its standard error stays telvor's.
// On Unix the child also gets a process group of its own, so that ending it reaches whatever
// it started too.
void PrepareChild(QProcess &process);

// Asks the running child to end (SIGTERM to its process group on Unix).
void TerminateChild(QProcess &process);

// Ends the running child at once (SIGKILL to its process group on Unix).
void KillChild(QProcess &process);
