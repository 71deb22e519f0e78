#pragma once

#include <QString>

// What every program says the same way about itself and its command line.

// The exit status of a usage error: a command line a program cannot use, or an input it
// refuses.
inline constexpr int ExitUsage = 2;

// What --version prints: "telvor 1.4.0".
QString VersionText(const char *programName);
