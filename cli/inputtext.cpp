/*
 * Checks raw bytes for well-formed UTF-8 before they become a QString, for both command-line
 * arguments and standard input. FirstInvalidUtf8Byte walks the bytes one sequence at a time, and
 * Utf8Problem turns the offset it finds into a message. Both decoders stop at that message and
 * return no value, so decoding only sees bytes that passed the check.
 */
#include "cli/inputtext.h"

#include "sms/linebreaks.h"

namespace {

bool IsContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed sequence at bytes[at], or 0 when there is none. The
// ranges of the second byte are those of the Unicode standard's table of well-formed
// UTF-8 byte sequences.
qsizetype SequenceLength(QByteArrayView bytes, qsizetype at)
{
    const uchar lead = uchar(bytes[at]);
    qsizetype length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // be a surrogate, as ED A0 80 would encode U+D800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 a second byte below 90 is overlong; after F4 one above 8F passes U+10FFFF, as
        // F4 90 80 80 would be U+110000.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Keeps the reads below inside the buffer when the input ends in mid-sequence.
    if (at + length > bytes.size()) {
        return 0;
    }
    const uchar second = uchar(bytes[at + 1]);
    if (second < low || second > high) {
        return 0;
    }
    for (qsizetype i = 2; i < length; ++i) {
        if (!IsContinuation(uchar(bytes[at + i]))) {
            return 0;
        }
    }
    return length;
}

QByteArray WithoutFinalLineBreak(const QByteArray &bytes)
{
    // CR LF is tried first; testing for LF first would leave the CR behind. A final CR alone is
    // kept.
    if (bytes.endsWith("\r\n")) {
        return bytes.chopped(2);
    }
    if (bytes.endsWith('\n')) {
        return bytes.chopped(1);
    }
    return bytes;
}

} // namespace

std::optional<qsizetype> FirstInvalidUtf8Byte(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = SequenceLength(bytes, at);
        if (length == 0) {
            // This is the offset of the lead byte, even if a later byte is at fault: 41 C3 28
            // gives 1, not 2.
            return at;
        }
        at += length;
    }
    return std::nullopt;
}

QString Utf8Problem(const QString &what, QByteArrayView bytes)
{
    const std::optional<qsizetype> invalid = FirstInvalidUtf8Byte(bytes);
    if (!invalid) {
        return QString();
    }
    return QStringLiteral("%1 is not UTF-8 text: invalid byte 0x%2 at byte offset %3 (counted "
                          "from 0); nothing was sent")
        .arg(what)
        .arg(uchar(bytes[*invalid]), 2, 16, QLatin1Char('0'))
        .arg(*invalid);
}

DecodedArguments DecodeArguments(const QList<QByteArray> &encoded)
{
    QStringList arguments;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        // Argument 0 is the program name, so the numbering matches what a user counts after it.
        const QString problem = Utf8Problem(QStringLiteral("argument %1").arg(i), encoded[i]);
        if (!problem.isEmpty()) {
            return {std::nullopt, problem};
        }
        arguments.append(QString::fromUtf8(encoded[i]));
    }
    return {arguments, QString()};
}

InputText TextFromStandardInput(const QByteArray &bytes)
{
    const QString problem = Utf8Problem(QStringLiteral("standard input"), bytes);
    if (!problem.isEmpty()) {
        return {std::nullopt, problem};
    }
    // Only one break goes: "a\n\n" keeps its first. Empty input gives an empty text, not nullopt,
    // so the caller can tell it from an error.
    return {WithCrLfLineBreaks(QString::fromUtf8(WithoutFinalLineBreak(bytes))), QString()};
}
