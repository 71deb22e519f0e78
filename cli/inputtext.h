#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The offset of the first byte that does not belong to well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF, no sequence cut short at the end), or
// nullopt when every byte does.
std::optional<qsizetype> FirstInvalidUtf8Byte(QByteArrayView bytes);

// Empty when bytes are UTF-8 text; otherwise one sentence naming what (such as "standard
// input") and the first invalid byte with its offset.
QString Utf8Problem(const QString &what, QByteArrayView bytes);

// telvor's arguments as the system gave them, decoded, or the reason one of them is not
// UTF-8: decoding alone would send U+FFFD in place of a text's bad bytes without a word.
struct DecodedArguments
{
    std::optional<QStringList> arguments;
    QString error;
};
DecodedArguments DecodeArguments(const QList<QByteArray> &encoded);

// The message text from what standard input held, or the reason it is none.
struct InputText
{
    std::optional<QString> text;
    QString error;
};

// One final line break (LF or CR LF, as echo and editors end a file) is dropped, the rest
// decoded as UTF-8 (a leading byte-order mark is dropped with it) and its line breaks made
// CR LF. Bytes that are not UTF-8 give an error that names the offset of the first one.
InputText TextFromStandardInput(const QByteArray &bytes);
