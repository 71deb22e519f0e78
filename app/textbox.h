#pragma once

#include <QString>

class QPlainTextEdit;

// The program reads and writes its multi-line boxes with every line break as CR LF, while
// QPlainTextEdit keeps a break as a paragraph separator (Enter, or any CR LF, lone CR or
// lone LF inserted or pasted) or a line separator (Shift+Enter).

// The box's text exactly as held, except that each paragraph or line separator is CR LF.
QString TextWithCrLf(const QPlainTextEdit *box);

// text with each line break (those of WithLineBreaks) turned into one paragraph separator,
// ready for QTextCursor::insertText; reading it back with TextWithCrLf gives CR LF for each.
QString WithEditorLineBreaks(const QString &text);
