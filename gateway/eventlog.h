#pragma once

#include <QString>

// One line per event on standard error, "telvor-gateway: " first, flushed at once so that
// the journal gets it as it happens. Never given a token or a secret.
void LogEvent(const QString &line);
