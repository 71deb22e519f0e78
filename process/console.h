#pragma once

#include <QString>

#include <functional>

// Where a program writes: result lines, and messages about what went on (to standard error,
// or to a log).
struct Console
{
    std::function<void(const QString &line)> out;
    std::function<void(const QString &message)> err;
};
