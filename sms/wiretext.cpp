/*
 * Splits and joins code units by arithmetic, so the result does not depend on the machine's byte
 * order.
 */
#include "sms/wiretext.h"

QByteArray EncodeWireText(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar unit : text) {
        const char16_t value = unit.unicode();
        bytes.append(char(value & 0xFF));
        bytes.append(char(value >> 8));
    }
    return bytes;
}

QString DecodeWireText(const QByteArray &bytes)
{
    const qsizetype units = bytes.size() / 2;
    // Three bytes give two places: the loop overwrites the first, and the second keeps the
    // replacement character.
    QString text(units + bytes.size() % 2, QChar::ReplacementCharacter);
    for (qsizetype i = 0; i < units; ++i) {
        const auto low = uchar(bytes[2 * i]);
        const auto high = uchar(bytes[2 * i + 1]);
        text[i] = QChar(char16_t(low | (high << 8)));
    }
    return text;
}
