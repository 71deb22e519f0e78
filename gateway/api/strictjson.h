#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Why a body is refused before it is parsed: one of the API's error codes and a sentence
// naming where.
struct JsonFault
{
    QString code;
    QString message;
};

// Nullopt when the UTF-8 bytes are one JSON text as RFC 8259 writes it, nested at most 64
// deep, that every reader would take the same way: no control character raw in a string, no
// escape that leaves half of a surrogate pair (invalid-text), no name twice in one object
// (duplicate-field); anything else is invalid-json. QJsonDocument takes all of these and more
// (a byte-order mark, "1.", ".5", "\x"), each a change of the sender's meaning that nobody
// would see. Where it names a place, it writes the path to it: "to[1]",
// "alerts[0].labels.alertname".
std::optional<JsonFault> StrictJsonFault(const QByteArray &utf8);
