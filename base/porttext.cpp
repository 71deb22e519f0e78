/*
 * Checks the trimmed text's form, then its size: "+080" gives 80, "0x50" nothing.
 */
#include "base/porttext.h"

#include <QRegularExpression>

#include <limits>

std::optional<qint32> ConvertPortText(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!decimal.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    // Digits too many for 64 bits pass the pattern but leave ok false.
    if (!ok || value < std::numeric_limits<qint32>::min() ||
        value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}
