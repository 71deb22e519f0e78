/*
 * Checks for emptiness, then characters, then length, and returns the first problem found.
 */
#include "sms/recipientnumber.h"

QString RecipientNumberProblem(const QString &number)
{
    // One leading + is dropped, so "+" alone counts as empty and "++1" fails on its second +.
    const QStringView digits = QStringView(number).mid(number.startsWith(u'+') ? 1 : 0);
    if (digits.isEmpty()) {
        return QStringLiteral("the number is empty");
    }
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return QStringLiteral("the number may hold only an optional + and the digits 0-9");
        }
    }
    if (digits.size() > MaxRecipientDigits) {
        return QStringLiteral("the number has more than %1 digits").arg(MaxRecipientDigits);
    }
    return QString();
}
