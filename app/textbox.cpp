#include "app/textbox.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace {

const QString CrLf = QStringLiteral("\r\n");

} // namespace

QString TextWithCrLf(const QPlainTextEdit *box)
{
    // The raw text, unlike toPlainText(), keeps no-break spaces as they were typed.
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, CrLf);
    text.replace(QChar::LineSeparator, CrLf);
    return text;
}

QString WithEditorLineBreaks(const QString &text)
{
    QString result = text;
    result.replace(CrLf, QString(QChar::ParagraphSeparator));
    result.replace(u'\r', QChar::ParagraphSeparator);
    result.replace(u'\n', QChar::ParagraphSeparator);
    return result;
}
