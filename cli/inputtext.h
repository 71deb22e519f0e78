#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The offset of the first byte that does not belong to well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF, no sequence cut short at the end), or
// nullopt when every byte does.
std::optional<qsizetype> FirstInvalidUtf8Byte(QByteArrayView bytes);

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
