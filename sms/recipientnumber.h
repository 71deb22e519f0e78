#pragma once

#include <QString>

// The numbers that programs sending on someone else's behalf (telvor, the gateway) accept:
// an optional "+" and 1 to 20 ASCII digits. The send request's length field is "0" and the
// length with no separator, so from 100 code units on a receiver cannot tell where the
// length ends and the number begins; a number of letters, or none, is no number at all.
// The window sends whatever is typed and does not use this.

constexpr qsizetype MaxRecipientDigits = 20;

// Empty when number is acceptable; otherwise one sentence (English, no final full stop)
// saying why not, for an error line or an HTTP error body.
QString RecipientNumberProblem(const QString &number);
