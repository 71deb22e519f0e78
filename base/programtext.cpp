#include "base/programtext.h"

#include "telvorversion.h"

QString VersionText(const char *programName)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(programName), QLatin1String(TelvorVersion));
}
