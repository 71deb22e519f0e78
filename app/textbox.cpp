#include "app/textbox.h"

#include "sms/linebreaks.h"

#include <QPlainTextEdit>
#include <QTextDocument>

QString TextWithCrLf(const QPlainTextEdit *box)
{
    // The raw text, unlike toPlainText(), keeps no-break spaces as they were typed.
    return WithCrLfLineBreaks(box->document()->toRawText());
}

QString WithEditorLineBreaks(const QString &text)
{
    return WithLineBreaks(text, QString(QChar::ParagraphSeparator));
}
