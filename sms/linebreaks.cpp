/*
 * Walks the text once, copying ordinary characters and putting the given string where a break
 * stands.
 */
#include "sms/linebreaks.h"

QString WithLineBreaks(const QString &text, const QString &lineBreak)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The pair is tested before the lone CR, and ++i skips its LF; otherwise "a\r\nb" would
        // get two breaks.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
            result += lineBreak;
        } else if (c == u'\r' || c == u'\n' || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator) {
            result += lineBreak;
        } else {
            result += c;
        }
    }
    return result;
}

QString WithCrLfLineBreaks(const QString &text)
{
    return WithLineBreaks(text, CrLf);
}
