/*
 * Builds the whole line as UTF-8 first, then hands it over in one write.
 */
#include "gateway/eventlog.h"

#include <cstdio>

void LogEvent(const QString &line)
{
    const QByteArray bytes = QStringLiteral("telvor-gateway: %1\n").arg(line).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
