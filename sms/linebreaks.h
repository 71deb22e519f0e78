#pragma once

#include <QString>

// The program's line break, in the requests it sends and in every text it reads back from a
// box or a file: CR LF, as the module expects.
inline const QString CrLf = QStringLiteral("\r\n");

// text with every line break as lineBreak: a CR LF, a lone CR, a lone LF, U+2028 and U+2029
// each become one lineBreak; nothing else changes.
QString WithLineBreaks(const QString &text, const QString &lineBreak);

// WithLineBreaks(text, CrLf).
QString WithCrLfLineBreaks(const QString &text);
