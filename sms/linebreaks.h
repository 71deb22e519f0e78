#pragma once

#include <QString>
#include <QStringView>

// The program's line break, in the requests it sends and in every text it reads back from a
// box or a file: CR LF, as the module expects.
inline constexpr QStringView CrLf = u"\r\n";

// text with every line break as lineBreak: a CR LF, a lone CR, a lone LF, U+2028 and U+2029
// each become one lineBreak; nothing else changes.
QString WithLineBreaks(const QString &text, QStringView lineBreak);

// WithLineBreaks(text, CrLf).
QString WithCrLfLineBreaks(const QString &text);
