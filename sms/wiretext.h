#pragma once

#include <QByteArray>
#include <QString>

// Wire text: UTF-16LE, two bytes per UTF-16 code unit, low byte first,
// no byte-order mark, no terminator. No codec is involved, so every code unit passes
// unchanged both ways, unpaired surrogates, U+0000 and a leading U+FEFF included.

// 2 * text.size() bytes.
QByteArray EncodeWireText(const QString &text);

// Every pair of bytes becomes one code unit. An odd last byte, which cannot be a whole
// code unit, becomes one U+FFFD REPLACEMENT CHARACTER at the end, so a cut-off delivery
// stays visible; the result then has (bytes.size() + 1) / 2 code units.
QString DecodeWireText(const QByteArray &bytes);
