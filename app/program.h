#pragma once

class QApplication;

// Runs the event loop until the window closes and ends the program with its status. It
// ends at once: nothing is kept, so a host lookup still running in Qt's resolver threads,
// which the process would otherwise wait for as long as the system's resolver takes, is
// not waited for.
int ExecProgram(QApplication &app);
