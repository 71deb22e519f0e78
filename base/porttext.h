#pragma once

#include <QString>

#include <optional>

// A port text as the operator types it: ASCII decimal digits with an optional "+" or "-",
// blanks around it allowed. Anything else, or a value outside the 32-bit range, gives
// nothing. Whether the value is a usable port is the endpoint's call.
std::optional<qint32> ConvertPortText(const QString &text);
