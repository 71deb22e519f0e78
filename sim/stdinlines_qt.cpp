#include "sim/stdinlines.h"

// No console commands without the Unix code: see stdinlines.h.
StdinLines::StdinLines(QObject *parent) : QObject(parent) {}
